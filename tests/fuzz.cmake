# Fuzz targets: the loader's line, tab and cut rules, and the store's operations, each checked
# against a model of its own. Every build replays the committed seed corpora as ordinary tests;
# with QUILBY_FUZZ (clang only) the libFuzzer targets themselves are built, and the code under test
# is instrumented for coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUILBY_FUZZ=ON     (tests/fuzz/run does this)
option(QUILBY_FUZZ "Build the libFuzzer targets (clang only)" OFF)

set(QuilbyFuzzDir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(QuilbyFuzzTargets loader_fuzz store_fuzz)
set(loader_fuzz_libs lister_core)
set(store_fuzz_libs varray)

foreach(target IN LISTS QuilbyFuzzTargets)
  string(REPLACE "_fuzz" "" seeds ${target})
  add_executable(${target}_corpus_test ${QuilbyFuzzDir}/${target}.cc ${QuilbyFuzzDir}/corpus_test.cc)
  target_link_libraries(${target}_corpus_test PRIVATE ${${target}_libs} GTest::gtest_main)
  target_compile_definitions(${target}_corpus_test PRIVATE
    QUILBY_FUZZ_CORPUS="${QuilbyFuzzDir}/corpus/${seeds}")
  gtest_discover_tests(${target}_corpus_test TEST_PREFIX "${target}.")
endforeach()

if(QUILBY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILBY_FUZZ needs clang: CC=clang CXX=clang++ cmake ... -DQUILBY_FUZZ=ON")
  endif()
  set(QuilbyFuzzSanitizers "")
  if(NOT QUILBY_SANITIZE)
    set(QuilbyFuzzSanitizers ",address,undefined")
  endif()
  # The libraries under test get coverage instrumentation (and the sanitizers); whatever links them,
  # the program and the other tests included, links the matching run-time support.
  foreach(lib platform_base platform_memory platform_services platform_graph varray lister_core)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link${QuilbyFuzzSanitizers}
                                            -fno-omit-frame-pointer)
      target_link_options(${lib} INTERFACE -fsanitize=fuzzer-no-link${QuilbyFuzzSanitizers})
    endif()
  endforeach()
  foreach(target IN LISTS QuilbyFuzzTargets)
    add_executable(${target} ${QuilbyFuzzDir}/${target}.cc)
    target_link_libraries(${target} PRIVATE ${${target}_libs})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer${QuilbyFuzzSanitizers})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer${QuilbyFuzzSanitizers})
  endforeach()
endif()
