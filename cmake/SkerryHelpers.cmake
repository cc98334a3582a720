# skerry_add_test(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>] [TIMEOUT <s>])
#
# Adds a GoogleTest executable registered with CTest. Tests labelled
# "concurrency" are also collected into the target "concurrency_tests" so that
# the ThreadSanitizer build compiles only what it runs.
function(skerry_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE skerry_test_support ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if("concurrency" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY SKERRY_CONCURRENCY_TESTS ${name})
  endif()
endfunction()
