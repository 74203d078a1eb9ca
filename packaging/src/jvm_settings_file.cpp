/*
 * Builds the text of the FMU's JVM settings file: a fixed comment header, then one "jvm.library =
 * ..." line when a library is given, then one "jvm.option = ..." line for each option in order.
 * Each value is checked first, so that reading the file back gives exactly the values passed in.
 */
#include "jvm_settings_file.h"

#include <stdexcept>

namespace vt::pack {

namespace {

// The library trims each value and reads one value a line.
void checkValue(const std::string& value, const std::string& what) {
    // A line break would split the value over two lines, and a NUL could cut it short, so the
    // reader would see a different value.
    if (value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos) {
        throw std::invalid_argument(what + " '" + value + "' must be one line");
    }
    if (value.empty() || value.find_first_not_of(" \t") == std::string::npos) {
        throw std::invalid_argument(what + " must not be empty");
    }
    // The reader trims blanks from each value, so a value with a blank at either end is refused
    // instead of being changed without notice.
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t') {
        throw std::invalid_argument(what + " '" + value + "' must not begin or end with a blank");
    }
}

}  // namespace

std::string jvmSettingsText(const std::vector<std::string>& options, const std::string& library) {
    std::string text =
        "# This FMU may start a Java VM of its own when its host runs none, and loads its\n"
        "# session class from its own resources/*.jar. Delete this file to have the FMU\n"
        "# join the host's Java VM and take the session class from the host's class path.\n"
        "#   jvm.option  = one option for the Java VM it creates (repeatable)\n"
        "#   jvm.library = the Java VM library (libjvm.so / jvm.dll) or a Java home to use\n"
        "#                 before JAVA_HOME and the java found on PATH\n";
    if (!library.empty()) {
        checkValue(library, "--jvm-library");
        // Accepts a path that starts with '/' or with a drive letter and ':': "C:\jdk" passes,
        // while "jdk/lib" is refused.
        if (library.front() != '/' && !(library.size() > 2 && library[1] == ':')) {
            throw std::invalid_argument("--jvm-library '" + library + "' must be an absolute path");
        }
        text += std::string(vtfmu::kJvmLibraryKey) + " = " + library + "\n";
    }
    for (const std::string& option : options) {
        checkValue(option, "--jvm-option");
        text += std::string(vtfmu::kJvmOptionKey) + " = " + option + "\n";
    }
    return text;
}

}  // namespace vt::pack
