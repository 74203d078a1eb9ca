/*
 * recordingLogger expands each FMI log call by the printf rules and stores one LogEntry in the
 * process-wide LogRecorder. The entry keeps the raw instance name, category and format beside the
 * expanded text, so a test can check either. Every LogRecorder method takes the same mutex, so
 * library threads may log while a test reads. Readers return copies or counts, never references
 * into the vector, so a later record cannot invalidate what a test holds.
 */
#include "support/recording_logger.h"

#include <cstdarg>
#include <cstdio>

namespace vt::test {

namespace {

std::optional<std::string> copyOf(const char* text) {
    // Null stays apart from an empty string, so a test can tell that the library passed no pointer
    // at all.
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::string expand(const char* format, va_list args) {
    if (format == nullptr) return {};
    va_list sizing;
    // vsnprintf uses up a va_list, so the sizing pass works on a copy and args stays fresh for the
    // writing pass below.
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) return "(vsnprintf failed)";
    // One extra byte holds the terminator vsnprintf writes, and the resize then drops it. For
    // example, a length of 5 gives a 6-byte buffer, which is trimmed back to 5 characters.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

void LogRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::vector<LogEntry> LogRecorder::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> LogRecorder::texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const LogEntry& entry : entries_) result.push_back(entry.text);
    return result;
}

std::size_t LogRecorder::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// Returns a copy of the first match in recording order, so the earliest matching message wins.
std::optional<LogEntry> LogRecorder::findText(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogEntry& entry : entries_) {
        if (entry.text.find(fragment) != std::string::npos) return entry;
    }
    return std::nullopt;
}

std::size_t LogRecorder::countText(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const LogEntry& entry : entries_) {
        if (entry.text.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

void LogRecorder::record(LogEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
}

LogRecorder& logRecorder() {
    // Never destroyed: the library may log from its own threads at exit.
    static LogRecorder* recorder = new LogRecorder;
    return *recorder;
}

void recordingLogger(fmi2ComponentEnvironment componentEnvironment, fmi2String instanceName,
                     fmi2Status status, fmi2String category, fmi2String message, ...) {
    va_list args;
    va_start(args, message);
    std::string text = expand(message, args);
    va_end(args);
    logRecorder().record(LogEntry{componentEnvironment, copyOf(instanceName), status,
                                  copyOf(category), copyOf(message), std::move(text)});
}

}  // namespace vt::test
