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

std::string clockText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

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
