# Download dispatch and the registry of open article lists (included from src/CMakeLists.txt).
target_sources(skerry_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArtListList.cpp
)
