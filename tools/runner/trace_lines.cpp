#include "runner/trace_lines.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace vt::runner {

namespace {

// The library's first line in every export is the export's bare name.
bool isEntryLine(std::string_view line) {
    if (line.size() <= 4 || line.substr(0, 4) != "fmi2") return false;
    for (char c : line)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

void TraceLines::setInstance(std::string name) {
    instance_ = std::move(name);
    afterEntry_ = false;
}

std::optional<std::string> TraceLines::format(std::string_view line, std::chrono::system_clock::time_point when) {
    // Exports that reach the Java side send the instance name right after
    // their entry line; it is on that line already.
    if (afterEntry_ && !instance_.empty() && line == instance_) {
        afterEntry_ = false;
        return std::nullopt;
    }
    afterEntry_ = isEntryLine(line);
    std::string text = clockText(when);
    text += ' ';
    if (afterEntry_ && !instance_.empty()) {
        text += line;
        text += ' ';
        text += instance_;
    } else {
        text += line;
    }
    return text;
}

}  // namespace vt::runner
