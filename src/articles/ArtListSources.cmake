# The article list, header retrieval, cache and result operations (included from src/CMakeLists.txt).
target_sources(skerry_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ArtList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArtListServers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Results.cpp
)
