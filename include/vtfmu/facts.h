// What the library, its packaging, its tools, its tests and its benchmarks
// must agree on, each written once. Plain constants without dependencies, so
// that every target, the Windows DLL's included, can read them.
#pragma once

#include <cstddef>

namespace vtfmu {

// The GUID every FMU of this library declares and fmi2Instantiate requires.
inline constexpr const char* kGuid = "{BA0A9140-44D0-41C3-AAA7-C152C647039F}";

// The Java session class every instance talks to: its JNI name, its Java
// name, the file a jar holds it in, its simple name as messages use it, and
// the signature of its static factory.
inline constexpr const char* kSessionClass = "com/veltra/vovazadivu/VeltraSim";
inline constexpr const char* kSessionClassDotted = "com.veltra.vovazadivu.VeltraSim";
inline constexpr const char* kSessionClassFile = "com/veltra/vovazadivu/VeltraSim.class";
inline constexpr const char* kSessionClassSimpleName = "VeltraSim";
inline constexpr const char* kSessionFactory = "create";
inline constexpr const char* kSessionFactorySignature = "()Lcom/veltra/vovazadivu/VeltraSim;";

// The settings of an FMU that may start a Java VM of its own and load its
// session class from its own jars: a file of resources/, one "key = value" a line.
inline constexpr const char* kJvmSettingsFile = "vtfmu-jvm.properties";
inline constexpr const char* kJvmSettingsEntry = "resources/vtfmu-jvm.properties";
inline constexpr const char* kJvmOptionKey = "jvm.option";    // repeatable
inline constexpr const char* kJvmLibraryKey = "jvm.library";  // at most once

// The file of resources/ from which the kit's session class reads the model.
inline constexpr const char* kModelPropertiesFile = "vtfmu-model.properties";
inline constexpr const char* kModelPropertiesEntry = "resources/vtfmu-model.properties";
inline constexpr const char* kModelClassKey = "model.class";
inline constexpr const char* kModelVariablesKey = "model.variables";

// The library's version as getver reports it. The build reads this line
// (the project's version is its first three parts): keep it on one line.
inline constexpr int kVersion[4] = {6, 1, 0, 96};

// The trace viewer's socket (POSIX): a file of this name in the user's
// runtime folder, or in the folder the environment variable names. Tests
// give each run a folder of its own with it, so that no other process of the
// user reaches their listeners; the library and the viewer read it alike.
inline constexpr const char* kTraceFolderVariable = "VTFMU_TRACE_DIR";
inline constexpr const char* kTraceSocketName = "vtfmu-trace.sock";
// Without a per-user runtime folder: "<prefix><uid>/<name>"; the viewer makes
// that folder, mode 0700, before it binds.
inline constexpr const char* kTraceFallbackFolderPrefix = "/tmp/vtfmu-trace-";
inline constexpr const char* kTraceFallbackSocketName = "trace.sock";

}  // namespace vtfmu
