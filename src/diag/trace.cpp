#include "diag/trace.h"

#include <charconv>
#include <cstring>
#include <new>

#include "platform/debug_channel.h"

namespace vt::diag {

void traceWide(const char16_t* text) noexcept { platform::debugOutputWide(text); }

void traceNarrow(const char* text) noexcept {
    if (text != nullptr) platform::debugOutputNarrow(text);
}

TraceLineBuilder::~TraceLineBuilder() { delete overflow_; }

void TraceLineBuilder::addBytes(const char* bytes, std::size_t length) noexcept {
    if (ended_ || length == 0) return;
    if (overflow_ == nullptr && size_ + length <= kInline) {
        std::memcpy(inline_ + size_, bytes, length);
        size_ += length;
        return;
    }
    try {
        if (overflow_ == nullptr) overflow_ = new std::string(inline_, size_);
        overflow_->append(bytes, length);
    } catch (...) {
        // Out of memory while composing: the line ends with what it has.
        ended_ = true;
    }
}

void TraceLineBuilder::add(const char* text) noexcept {
    if (text == nullptr) {
        ended_ = true;
        return;
    }
    addBytes(text, std::strlen(text));
}

void TraceLineBuilder::add(double value) noexcept {
    // "%.6g" exactly, and independent of any locale the host installed.
    char digits[32];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    addBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

void TraceLineBuilder::add(std::int64_t value) noexcept {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    addBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

void TraceLineBuilder::add(std::uint64_t value) noexcept {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    addBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

const char* TraceLineBuilder::c_str() noexcept {
    if (overflow_ != nullptr) return overflow_->c_str();
    inline_[size_] = '\0';
    return inline_;
}

}  // namespace vt::diag
