# libvtfmu.dll, built alongside the Linux library whenever Debian's MinGW-w64
# cross compiler (posix threads flavour) is installed: a sub-build with the
# windows toolchain into <build>/windows, so that the normal build and its
# tests cover the DLL too.
#
# Provides, when the cross compiler is found:
#   VTFMU_WINDOWS_BUILD   TRUE
#   target vtfmu_windows  runs the sub-build (part of ALL)
#   VTFMU_WINDOWS_BIN     folder of libvtfmu.dll, vtfmu-win-host.exe,
#                         vtfmu-win-jni-host.exe and fakejvm/jvm.dll (the
#                         stand-in VM)
set(VTFMU_WINDOWS_BUILD FALSE)
if(NOT VTFMU_BUILD_WINDOWS)
  return()
endif()
find_program(VTFMU_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT VTFMU_MINGW_CXX)
  message(STATUS "libvtfmu.dll: x86_64-w64-mingw32-g++-posix not found, not built")
  return()
endif()

include(ExternalProject)
set(VTFMU_WINDOWS_BUILD TRUE)
set(VTFMU_WINDOWS_BIN ${CMAKE_BINARY_DIR}/windows/bin)
ExternalProject_Add(vtfmu_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows
  PREFIX ${CMAKE_BINARY_DIR}/windows-subbuild
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DVTFMU_WARNINGS_AS_ERRORS=${VTFMU_WARNINGS_AS_ERRORS}
    # jni.h of the JDK this build found; the machine-dependent part is ours.
    -DVTFMU_JNI_INCLUDE_DIR=${JAVA_INCLUDE_PATH}
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${VTFMU_WINDOWS_BIN}
  # The sub-build decides itself whether anything changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS
    ${VTFMU_WINDOWS_BIN}/libvtfmu.dll
    ${VTFMU_WINDOWS_BIN}/vtfmu-win-host.exe
    ${VTFMU_WINDOWS_BIN}/vtfmu-win-jni-host.exe
    ${VTFMU_WINDOWS_BIN}/fakejvm/jvm.dll)
