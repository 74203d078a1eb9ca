# FMI call sequences made from arbitrary bytes (call_sequence.h).
#
# Every build: fmi_calls_replay_test replays the seed corpus and the inputs
# that once broke an invariant, under that build's compiler and sanitizers.
# A VTFMU_FUZZ build (the `fuzz` preset: clang, libFuzzer, address and
# undefined-behaviour sanitizers, the library instrumented for coverage) adds
# the fuzz target fmi_calls_fuzzer and the CTest entry fmi_calls_fuzz, which
# fuzzes for VTFMU_FUZZ_SECONDS.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(VTFMU_FUZZ_SECONDS 60 CACHE STRING "Seconds the fmi_calls_fuzz test fuzzes")

# The table of the library's string constants, which every logger format
# must be one of.
add_executable(vtfmu_collect_literals ${_fuzz_dir}/collect_literals.cpp)
file(GLOB_RECURSE _vtfmu_library_sources CONFIGURE_DEPENDS
  ${_vtfmu_src_dir}/*.cpp ${_vtfmu_src_dir}/*.h)
set(_vtfmu_literals ${CMAKE_CURRENT_BINARY_DIR}/library_literals.cpp)
add_custom_command(OUTPUT ${_vtfmu_literals}
  COMMAND vtfmu_collect_literals ${_vtfmu_literals} vtfmuLibraryLiterals ${_vtfmu_library_sources}
  DEPENDS vtfmu_collect_literals ${_vtfmu_library_sources}
  COMMENT "Collecting the library's string constants")

add_library(vtfmu_fuzz_calls STATIC ${_fuzz_dir}/call_sequence.cpp ${_vtfmu_literals})
target_include_directories(vtfmu_fuzz_calls PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vtfmu_fuzz_calls PUBLIC vtfmu_test_support PRIVATE vtfmu_warnings)
if(VTFMU_SANITIZE MATCHES "undefined")
  # The harness passes out-of-range enum values on purpose, as a C host may.
  target_compile_options(vtfmu_fuzz_calls PRIVATE -fno-sanitize=enum)
endif()

if(NOT VTFMU_FUZZ)
  vtfmu_add_test_program(NAME fmi_calls_replay_test
    SOURCES ${_fuzz_dir}/fmi_calls_replay_test.cpp CLASSPATH scripted
    LIBRARIES vtfmu_fuzz_calls)
  target_compile_definitions(fmi_calls_replay_test PRIVATE
    VTFMU_FUZZ_CORPUS="${_fuzz_dir}/corpus" VTFMU_FUZZ_REGRESSIONS="${_fuzz_dir}/regressions")
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VTFMU_FUZZ needs clang (libFuzzer); use the fuzz preset")
endif()

# Coverage of the library guides the fuzzer; its counters and comparison
# hooks are resolved against the fuzz target when the library is loaded.
foreach(_layer IN ITEMS vtfmu_platform vtfmu_diag vtfmu_javabridge vtfmu_fmi)
  target_compile_options(${_layer} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
target_link_options(vtfmu PRIVATE LINKER:-z,undefs)

add_executable(fmi_calls_fuzzer ${_fuzz_dir}/fmi_calls_fuzzer.cpp)
set_target_properties(fmi_calls_fuzzer PROPERTIES ENABLE_EXPORTS ON)
target_compile_options(fmi_calls_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(fmi_calls_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_libraries(fmi_calls_fuzzer PRIVATE vtfmu_fuzz_calls vtfmu_warnings)
add_dependencies(fmi_calls_fuzzer vtfmu vtfmu_scripted_session)

# The VM uses SIGSEGV, SIGBUS, SIGFPE and SIGILL itself, and SIGUSR2 to
# suspend threads: neither libFuzzer nor the sanitizers may take them. Leak checking would report the VM's own
# memory; the harness counts the host blocks itself.
set(VTFMU_FUZZ_ASAN_OPTIONS
  "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:detect_leaks=0:allocator_may_return_null=1")
set(VTFMU_FUZZ_FLAGS
  -handle_segv=0 -handle_bus=0 -handle_fpe=0 -handle_ill=0 -handle_usr1=0 -handle_usr2=0
  -detect_leaks=0
  -rss_limit_mb=4096 -timeout=30 -max_len=1024)
get_target_property(_fuzz_classpath vtfmu_scripted_session JAR_FILE)
set(_fuzz_env
  "VTFMU_LIBRARY=$<TARGET_FILE:vtfmu>"
  "VTFMU_TEST_CLASSPATH=${_fuzz_classpath}"
  "ASAN_OPTIONS=${VTFMU_FUZZ_ASAN_OPTIONS}"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# New inputs go to a corpus folder in the build tree, seeded from the
# committed corpus, which stays as it is.
set(_fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus)
add_test(NAME fmi_calls_fuzz
  COMMAND ${CMAKE_COMMAND} -E env ${_fuzz_env}
          $<TARGET_FILE:fmi_calls_fuzzer> ${VTFMU_FUZZ_FLAGS}
          -max_total_time=${VTFMU_FUZZ_SECONDS} -print_final_stats=1
          -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
          ${_fuzz_work} ${_fuzz_dir}/corpus)
add_test(NAME fmi_calls_fuzz_regressions
  COMMAND ${CMAKE_COMMAND} -E env ${_fuzz_env}
          $<TARGET_FILE:fmi_calls_fuzzer> ${VTFMU_FUZZ_FLAGS} -runs=0
          ${_fuzz_dir}/regressions ${_fuzz_dir}/corpus)
add_test(NAME fmi_calls_fuzz_workdir COMMAND ${CMAKE_COMMAND} -E make_directory ${_fuzz_work})
set_tests_properties(fmi_calls_fuzz_workdir PROPERTIES FIXTURES_SETUP fuzz_workdir)
set_tests_properties(fmi_calls_fuzz PROPERTIES FIXTURES_REQUIRED fuzz_workdir)
math(EXPR _fuzz_timeout "${VTFMU_FUZZ_SECONDS} + 300")
set_tests_properties(fmi_calls_fuzz fmi_calls_fuzz_regressions PROPERTIES
  FAIL_REGULAR_EXPRESSION "${VTFMU_JNI_WARNINGS}"
  TIMEOUT ${_fuzz_timeout}
  LABELS fuzz)
