# The record of the demo protocol (windows/protocol.h) that the Windows run
# under Wine is held to, made by the Linux library with the Java session
# class that computes what the stand-in VM's session class computes.
vtfmu_add_test_program(NAME windows_protocol_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_protocol_test.cpp CLASSPATH parallel
  ENVIRONMENT "VTFMU_TEST_DATA=${CMAKE_CURRENT_LIST_DIR}/data")

# libvtfmu.dll, from the cross build of cmake/windows_build.cmake: its export
# and import tables, read on Linux, and Windows host programs that load it
# under Wine. Registered only when the cross compiler was found.
if(NOT VTFMU_WINDOWS_BUILD)
  return()
endif()

add_executable(windows_dll_test windows_dll_test.cpp)
target_link_libraries(windows_dll_test PRIVATE GTest::gtest_main vtfmu_test_support_core
                      vtfmu_warnings)
add_dependencies(windows_dll_test vtfmu_windows)
add_test(NAME windows.dll_tables COMMAND windows_dll_test)
set_tests_properties(windows.dll_tables PROPERTIES
  ENVIRONMENT "VTFMU_DLL=${VTFMU_WINDOWS_BIN}/libvtfmu.dll")

# One Wine prefix for all runs, made by the first (tens of seconds).
set(_vtfmu_wine_prefix ${CMAKE_BINARY_DIR}/windows/wine-prefix)
set(_vtfmu_wine_run ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_under_wine.sh
    ${_vtfmu_wine_prefix} ${VTFMU_WINDOWS_BIN}/vtfmu-win-host.exe
    ${VTFMU_WINDOWS_BIN}/libvtfmu.dll)

# Expected trace lines: W: sent with OutputDebugStringW, A: with
# OutputDebugStringA, !: must not appear.
add_test(NAME windows.host_without_jvm COMMAND ${_vtfmu_wine_run} --
  "W:fmi2GetVersion" "W:fmi2GetTypesPlatform" "W:fmi2SetDebugLogging"
  "W:    invalidState !comp return true" "W:fmi2Instantiate"
  "A:win-smoke" "A:{BA0A9140-44D0-41C3-AAA7-C152C647039F}" "A:file:///C:/fmu/resources"
  "A:counter: 1" "W:java_setup..." "W:FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)"
  "W:fmi2FreeInstance")
# jvm.dll loaded by the host: found by module name, asked for its VMs.
add_test(NAME windows.host_with_jvm_dll_but_no_vm COMMAND ${_vtfmu_wine_run}
  --jvm ${VTFMU_WINDOWS_BIN}/fakejvm/jvm.dll --
  "W:java_setup..." "A:jvm.dll stand-in: JNI_GetCreatedJavaVMs"
  "W:FATAL ERROR: no Java VM in this process"
  "!FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)")
# The whole Java path against the stand-in VM (tests/windows/jvm_standin),
# in one Wine process: a self-contained FMU whose jvm.library names the
# stand-in, the demo protocol held to the Linux library's record, two threads,
# the failure table; any JNI misuse the stand-in sees fails it.
add_test(NAME windows.host_with_jni_standin COMMAND
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_under_wine.sh ${_vtfmu_wine_prefix}
  ${VTFMU_WINDOWS_BIN}/vtfmu-win-jni-host.exe ${VTFMU_WINDOWS_BIN}/libvtfmu.dll
  --jvm ${VTFMU_WINDOWS_BIN}/fakejvm/jvm.dll
  --path ${CMAKE_CURRENT_SOURCE_DIR}/data/windows_protocol.txt --work --
  "W:Java VM created" "W:GetEnv Done" "W:FMU class loader closed"
  "W:FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)" "W:FATAL ERROR: AttachCurrentThread failed")
set_tests_properties(windows.host_with_jni_standin PROPERTIES
  FAIL_REGULAR_EXPRESSION "FATAL: .* is not implemented")
set_tests_properties(windows.host_without_jvm windows.host_with_jvm_dll_but_no_vm
                     windows.host_with_jni_standin PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 600
  LABELS wine)
