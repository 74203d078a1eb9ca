// The framing of one trace line on the viewer's socket: a 12-byte header,
// then the line exactly as the library wrote it. The header carries the
// sending process's line number, so that a viewer can tell how many lines
// of that process never reached it (dropped on a full queue).
//
// The header starts with a NUL byte. The library sends C strings, which
// never contain one, so a datagram from an older sender (or any tool that
// sends plain text) can never be mistaken for a framed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vt::platform {

constexpr char kTraceFrameMagic[4] = {'\0', 'v', 't', '\x01'};
constexpr std::size_t kTraceFrameHeaderSize = 12;

struct TraceFrameHeader {
    unsigned char bytes[kTraceFrameHeaderSize];
};

// Magic, then the number as 8 bytes, least significant first.
inline TraceFrameHeader makeTraceFrameHeader(std::uint64_t sequence) noexcept {
    TraceFrameHeader header{};
    std::memcpy(header.bytes, kTraceFrameMagic, sizeof kTraceFrameMagic);
    for (std::size_t i = 0; i < 8; ++i)
        header.bytes[4 + i] = static_cast<unsigned char>(sequence >> (8 * i));
    return header;
}

struct TraceFrame {
    std::optional<std::uint64_t> sequence;  // none: an unframed datagram
    std::string_view text;
};

// Reads a received datagram; anything that is not framed is all text.
inline TraceFrame readTraceFrame(std::string_view datagram) noexcept {
    TraceFrame frame;
    if (datagram.size() >= kTraceFrameHeaderSize &&
        std::memcmp(datagram.data(), kTraceFrameMagic, sizeof kTraceFrameMagic) == 0) {
        std::uint64_t sequence = 0;
        for (std::size_t i = 0; i < 8; ++i)
            sequence |= static_cast<std::uint64_t>(static_cast<unsigned char>(datagram[4 + i])) << (8 * i);
        frame.sequence = sequence;
        frame.text = datagram.substr(kTraceFrameHeaderSize);
    } else {
        frame.text = datagram;
    }
    return frame;
}

}  // namespace vt::platform
