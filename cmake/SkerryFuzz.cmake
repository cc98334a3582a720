# Fuzzing build (-DSKERRY_FUZZ=ON, clang only): the core and every harness are
# compiled with libFuzzer's coverage hooks and AddressSanitizer + UBSan; the
# harness executables link libFuzzer's main.
#
# skerry_add_fuzzer(<name> [SOURCES <files...>] [LIBS <libs...>])
#
# Adds the harness fuzz_<name> (sources default to fuzz_<name>.cpp). Its seed
# corpus is tests/fuzz/corpus/<name>/; `./skerry.sh fuzz` runs every harness.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SKERRY_FUZZ needs clang (CXX=clang++); found ${CMAKE_CXX_COMPILER_ID}")
endif()
set(SKERRY_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -gline-tables-only)
add_compile_options(${SKERRY_FUZZ_FLAGS})
add_link_options(-fsanitize=address,undefined)

function(skerry_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SOURCES)
    set(F_SOURCES fuzz_${name}.cpp)
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE skerry_fuzz_support ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY SKERRY_FUZZERS ${name})
endfunction()
