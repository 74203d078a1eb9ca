/*
 * Collects the library's trace lines through the exported OutputDebugString entry points into one
 * TraceCapture that is never destroyed. Tests check the lines with containsInOrder. A wide line is
 * kept twice, as sent and as UTF-8, so a test can match text and still see the exact units. All
 * access to the stored lines goes through one mutex. The wanted flag is a separate atomic, read by
 * vtfmuTraceWanted without taking that lock.
 */
#include "support/trace_capture.h"

#include <sstream>

#include "support/text.h"

namespace vt::test {

void TraceCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<TraceLine> TraceCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> TraceCapture::texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const TraceLine& line : lines_) result.push_back(line.text);
    return result;
}

void TraceCapture::add(TraceLine line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

TraceCapture& traceCapture() {
    // Never destroyed: library threads may still trace while the process exits.
    static TraceCapture* capture = new TraceCapture;
    return *capture;
}

testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& expected, Match match) {
    auto matches = [match](const std::string& line, const std::string& item) {
        return match == Match::Exact ? line == item : line.find(item) != std::string::npos;
    };
    // next only moves forward, so each expected item must match a line after the one the item
    // before it matched. For example, {"a","b"} succeeds on the lines a, x, b but fails on b, a.
    std::size_t next = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        while (next < lines.size() && !matches(lines[next], expected[i])) ++next;
        if (next == lines.size()) {
            std::ostringstream message;
            message << "expected item " << i << " \"" << expected[i] << "\" "
                    << (match == Match::Exact ? "(exact)" : "(contained)")
                    << (i == 0 ? " not found" : " not found after the match of the item before it")
                    << "\nlines (" << lines.size() << "):";
            for (std::size_t k = 0; k < lines.size(); ++k) message << "\n  [" << k << "] " << lines[k];
            return testing::AssertionFailure() << message.str();
        }
        // The matched line is used up, so two equal expected items need two matching lines.
        ++next;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult traceContainsInOrder(const std::vector<std::string>& expected,
                                              Match match) {
    return containsInOrder(traceCapture().texts(), expected, match);
}

}  // namespace vt::test

extern "C" void OutputDebugStringW(const char16_t* text) {
    if (text == nullptr) return;
    // The caller's text is copied into the capture before anything else is done with it.
    std::u16string wide(text);
    std::string utf8 = vt::test::utf16ToUtf8(wide);
    // A narrow line has no UTF-16 form, so only wide lines fill text16.
    vt::test::traceCapture().add({std::move(utf8), true, std::move(wide)});
}

extern "C" void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    vt::test::traceCapture().add({text, false, {}});
}

// Answers 1 while wanted is set, and the library keeps sending lines. After setWanted(false) it
// answers 0.
extern "C" int vtfmuTraceWanted() { return vt::test::traceCapture().wanted() ? 1 : 0; }
