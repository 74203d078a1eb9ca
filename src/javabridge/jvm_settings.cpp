/*
 * Reads an FMU's Java VM settings file. readJvmSettings checks that the file under the given
 * folder exists, is a regular file and stays within the size limit. It loads the file whole and
 * hands the text to parseJvmSettings, which fills the options and library line by line and stops
 * at the first problem. The outcome stays absent only when no file and no dangling link is found.
 * Once a file is found, the outcome is bad until the parse succeeds.
 */
#include "javabridge/jvm_settings.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vt::bridge {

namespace {

// Spaces, tabs and CR are stripped from both ends, and an all-blank text gives an empty one.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r";
    const std::size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

std::string parseJvmSettings(const std::string& text, const std::string& name,
                             JvmSettings& settings) {
    // A NUL byte marks binary content, so the file is refused before any line is read.
    if (text.find('\0') != std::string::npos) return name + ": not a text file (it holds a NUL byte)";
    std::size_t lineNumber = 0;
    // Editors on Windows may start the file with a byte-order mark.
    std::size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool libraryGiven = false;
    while (begin < text.size()) {
        // A line ends at LF, CRLF or a lone CR: an option must never hide
        // behind the CR of a comment line.
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(begin, end - begin));
        // A CRLF pair is skipped as one break, so it adds no empty line. At the end of the text,
        // begin moves past size and the loop stops.
        begin = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++lineNumber;
        // Blank lines and comment lines still count, so the line numbers in errors match an
        // editor's.
        if (line.empty() || line[0] == '#') continue;

        const std::string where = name + " line " + std::to_string(lineNumber) + ": ";
        // Only the first '=' splits the line: "jvm.option = -Dk=v" keeps "-Dk=v" as its value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return where + "expected key = value, got '" + line + "'";
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == vtfmu::kJvmOptionKey) {
            if (value.empty()) return where + "jvm.option without an option";
            // Going past the limit fails the whole parse rather than dropping the extra options.
            if (settings.options.size() == kJvmSettingsMaxOptions) {
                return where + "more than " + std::to_string(kJvmSettingsMaxOptions) +
                       " jvm.option lines";
            }
            settings.options.push_back(value);
        } else if (key == vtfmu::kJvmLibraryKey) {
            if (libraryGiven) return where + "jvm.library given a second time";
            if (value.empty()) return where + "jvm.library without a path";
            // A relative library path is refused, because it would depend on the host's working
            // folder.
            if (!std::filesystem::u8path(value).is_absolute()) {
                return where + "jvm.library must be an absolute path, got '" + value + "'";
            }
            libraryGiven = true;
            settings.library = value;
        } else {
            return where + "unknown key '" + key + "' (known: jvm.option, jvm.library)";
        }
    }
    return {};
}

JvmSettingsRead readJvmSettings(const std::string& folder) {
    namespace fs = std::filesystem;
    JvmSettingsRead read;
    const fs::path path = fs::u8path(folder) / kJvmSettingsFile;
    read.path = path.u8string();
    std::error_code ec;
    const std::string name = vtfmu::kJvmSettingsEntry;
    const fs::file_status status = fs::status(path, ec);
    // A failed status call and a missing file both leave the outcome at its default, absent.
    if (ec || !fs::exists(status)) {
        // A link to nowhere is a broken FMU, not one without settings.
        std::error_code linkError;
        if (fs::is_symlink(fs::symlink_status(path, linkError))) {
            read.outcome = JvmSettingsRead::Outcome::bad;
            read.error = name + " is a symbolic link to " + fs::read_symlink(path, linkError).u8string() +
                         ", which does not exist";
        }
        return read;  // absent: the FMU joins the host's VM
    }

    // From here on, every early return reports bad.
    read.outcome = JvmSettingsRead::Outcome::bad;
    if (!fs::is_regular_file(status)) {
        read.error = name + " is not a file";
        return read;
    }
    // A size that cannot be taken is reported the same way as a file that is too large.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kJvmSettingsMaxBytes) {
        read.error = name + " is larger than " + std::to_string(kJvmSettingsMaxBytes) + " bytes";
        return read;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // The buffer was sized from file_size, so a read that falls short of that size counts as a
    // failure.
    if (!in || !in.read(&text[0], static_cast<std::streamsize>(size))) {
        read.error = name + " cannot be read";
        return read;
    }
    read.error = parseJvmSettings(text, name, read.settings);
    if (read.error.empty()) read.outcome = JvmSettingsRead::Outcome::read;
    return read;
}

}  // namespace vt::bridge
