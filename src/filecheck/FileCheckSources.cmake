# Sources of the existence database and the file check, included by filecheck/CMakeLists.txt.
include_guard(GLOBAL)
target_sources(skerry_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CsvReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriveDb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileList.cpp)
