# The library's diagnostics: the logger categories and fmi2SetDebugLogging,
# and the debug trace (its lines, their number formatting, its socket).

# The filter for category logError is reached through the library's own
# diag code: no export can send the one message that uses it.
vtfmu_add_test_program(NAME diag_log_test
  SOURCES diag_log_test.cpp ${_vtfmu_src_dir}/diag/log.cpp CLASSPATH nojvm)
vtfmu_add_test_program(NAME diag_trace_test
  SOURCES diag_trace_test.cpp CLASSPATH nojvm)
# The composed lines' number formatting, against the standard stream itself.
vtfmu_add_test_program(NAME diag_trace_format_test
  SOURCES diag_trace_format_test.cpp ${_vtfmu_src_dir}/diag/trace.cpp
  LIBRARIES vtfmu_platform CLASSPATH nojvm)

# vtfmu_add_uncaptured_program(NAME name SOURCES src...
#                              [LIBRARIES lib...] [PROPERTIES prop value...])
#
# A no-JVM test program that does not carry the in-process trace sinks, so
# the library sends its trace down the default channel (the per-user socket).
# Not exporting its symbols keeps any OutputDebugString* out of dlsym's reach.
function(vtfmu_add_uncaptured_program)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "SOURCES;LIBRARIES;PROPERTIES")
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE vtfmu_test_main_nojvm vtfmu_test_support_core
                        vtfmu_warnings ${ARG_LIBRARIES})
  add_dependencies(${ARG_NAME} vtfmu)
  set(_env "VTFMU_LIBRARY=$<TARGET_FILE:vtfmu>" "VTFMU_TEST_VARIANT=nojvm")
  if(VTFMU_SANITIZE MATCHES "undefined")
    list(APPEND _env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  # A test that finds its resource taken skips; CTest then shows it skipped.
  set_tests_properties(${ARG_NAME} PROPERTIES
    ENVIRONMENT "${_env}" TIMEOUT 120 LABELS nojvm
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${ARG_PROPERTIES})
endfunction()

# It makes a trace folder of its own (and names it to the library), so it
# runs beside any other test, viewer or traced process of the user.
vtfmu_add_uncaptured_program(NAME diag_trace_socket_test
  SOURCES diag_trace_socket_test.cpp
  LIBRARIES vtfmu_platform)
# Its sendmsg counts the library's attempts to reach the socket.
target_link_options(diag_trace_socket_test PRIVATE LINKER:--export-dynamic-symbol=sendmsg)
