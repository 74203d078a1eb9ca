// An FMI logger callback that records every message, as a host's printf-style
// logger would show it, in one process-wide recorder.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fmi2/fmi2Functions.h"

namespace vt::test {

struct LogEntry {
    fmi2ComponentEnvironment componentEnvironment;
    // nullopt where the library passed a null pointer.
    std::optional<std::string> instanceName;
    fmi2Status status;
    std::optional<std::string> category;
    std::optional<std::string> format;
    // The message expanded with vsnprintf ("" for a null format).
    std::string text;
};

class LogRecorder {
public:
    void clear();
    std::vector<LogEntry> entries() const;
    std::vector<std::string> texts() const;
    std::size_t size() const;
    // First entry whose text contains the fragment, nullopt when none does.
    std::optional<LogEntry> findText(std::string_view fragment) const;
    // Number of entries whose text contains the fragment.
    std::size_t countText(std::string_view fragment) const;

    void record(LogEntry entry);

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// The recorder that recordingLogger writes to (whatever componentEnvironment).
LogRecorder& logRecorder();

// Matches fmi2CallbackLogger.
void recordingLogger(fmi2ComponentEnvironment componentEnvironment, fmi2String instanceName,
                     fmi2Status status, fmi2String category, fmi2String message, ...);

}  // namespace vt::test
