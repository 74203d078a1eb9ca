// The always-on debug trace: fixed wide texts, host texts passed through, and
// lines composed from labels and values. Tracing never fails and never
// changes a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/debug_channel.h"

namespace vt::diag {

// Every export traces a dozen lines or more; while nobody listens, a line of
// the call has already found that out and the rest cost one inline test.
inline void traceWide(const char16_t* text) noexcept {
    if (!platform::lineKnownDropped()) platform::debugOutputWide(text);
}
// A null text (a missing host string) sends nothing.
inline void traceNarrow(const char* text) noexcept {
    if (text != nullptr && !platform::lineKnownDropped()) platform::debugOutputNarrow(text);
}

// Composes one line as a default-formatted output stream in the classic
// locale would (reals as %g with six significant digits, integers in
// decimal, texts as they are), without a stream or a locale per line: this
// runs for every value a host sets or reads.
class TraceLineBuilder {
public:
    TraceLineBuilder() noexcept = default;
    TraceLineBuilder(const TraceLineBuilder&) = delete;
    TraceLineBuilder& operator=(const TraceLineBuilder&) = delete;

    // A null text ends the line there, as it puts a stream into its failed
    // state. Inline, so that a label's length is known when it is compiled.
    void add(const char* text) noexcept {
        if (text == nullptr) {
            ended_ = true;
            return;
        }
        addBytes(text, std::strlen(text));
    }
    void add(const std::string& text) noexcept { addBytes(text.data(), text.size()); }
    void add(char c) noexcept { addBytes(&c, 1); }
    void add(bool value) noexcept { add(static_cast<std::int64_t>(value ? 1 : 0)); }
    void add(double value) noexcept;
    void add(float value) noexcept { add(static_cast<double>(value)); }
    void add(std::int64_t value) noexcept;
    void add(std::uint64_t value) noexcept;
    template <typename Int,
              typename = std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool> &&
                                          !std::is_same_v<Int, char>>>
    void add(Int value) noexcept {
        static_assert(sizeof(Int) > 1, "a one-byte integer would be written as a character");
        if constexpr (std::is_signed_v<Int>) {
            add(static_cast<std::int64_t>(value));
        } else {
            add(static_cast<std::uint64_t>(value));
        }
    }

    // The line so far, terminated.
    const char* c_str() noexcept;

private:
    void addBytes(const char* bytes, std::size_t length) noexcept {
        if (ended_ || length == 0) return;
        if (overflow_ == nullptr && size_ + length <= kInline) {
            std::memcpy(inline_ + size_, bytes, length);
            size_ += length;
            return;
        }
        addToOverflow(bytes, length);
    }
    void addToOverflow(const char* bytes, std::size_t length) noexcept;

    static constexpr std::size_t kInline = 240;
    char inline_[kInline + 1];
    std::size_t size_ = 0;
    std::string* overflow_ = nullptr;  // holds the line once it outgrows inline_
    bool ended_ = false;

public:
    ~TraceLineBuilder();
};

// Whether a line composed now would be sent. Loops that trace a line per
// value ask once, before the loop: a viewer that starts listening meanwhile
// gets the lines of the next call on, as it does for any other call.
inline bool linesWanted() noexcept {
    return !platform::lineKnownDropped() && platform::debugOutputWanted();
}

// Writes the items in order and sends the result as one line.
template <typename... Items>
void traceLine(const Items&... items) noexcept {
    // Every export composes lines; with no one to receive them, skip the work.
    if (platform::lineKnownDropped() || !platform::debugOutputWanted()) return;
    TraceLineBuilder line;
    (line.add(items), ...);
    traceNarrow(line.c_str());
}

}  // namespace vt::diag
