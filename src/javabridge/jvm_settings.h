// resources/vtfmu-jvm.properties: an FMU's consent to start a Java VM of its
// own and to load its session class from its own jars. Our format: one
// "key = value" a line, '#' starts a comment line; keys
//   jvm.option   one option for a Java VM this FMU creates (repeatable)
//   jvm.library  the Java VM library to use, or a Java home (at most once)
#pragma once

#include <string>
#include <vector>

#include "vtfmu/facts.h"

namespace vt::bridge {

using vtfmu::kJvmSettingsFile;
// A settings file is a few lines; anything larger is not one.
inline constexpr std::size_t kJvmSettingsMaxBytes = 64 * 1024;
inline constexpr std::size_t kJvmSettingsMaxOptions = 256;

struct JvmSettings {
    std::vector<std::string> options;
    std::string library;
};

struct JvmSettingsRead {
    enum class Outcome { absent, read, bad };
    Outcome outcome = Outcome::absent;
    JvmSettings settings;
    std::string path;
    std::string error;  // for bad: what is wrong, naming the file and line
};

// Parses a settings text; `name` is how errors name the file. Returns an
// empty text on success, else the first problem.
std::string parseJvmSettings(const std::string& text, const std::string& name,
                             JvmSettings& settings);

// Reads `folder`/vtfmu-jvm.properties: absent when there is no such file.
JvmSettingsRead readJvmSettings(const std::string& folder);

}  // namespace vt::bridge
