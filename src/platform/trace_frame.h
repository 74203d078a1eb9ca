// The framing of one trace line on the viewer's socket: a header, then the
// line exactly as the library wrote it. The header carries
// - the sender's origin: a random number each copy of the library draws when
//   it first sends. A process may hold two copies (two FMUs, each with its own
//   libvtfmu); each numbers its own lines, so the viewer must count them apart.
// - the line number of that copy, so that a viewer can tell how many of its
//   lines never reached it (dropped on a full queue).
//
// The header starts with a NUL byte. The library sends C strings, which
// never contain one, so a datagram from an older sender (or any tool that
// sends plain text) can never be mistaken for a framed one. Frames of the
// first version (no origin, 12 bytes) are still read, with origin 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vt::platform {

constexpr char kTraceFrameMagic[4] = {'\0', 'v', 't', '\x02'};
constexpr char kTraceFrameMagicV1[4] = {'\0', 'v', 't', '\x01'};
constexpr std::size_t kTraceFrameHeaderSize = 20;
constexpr std::size_t kTraceFrameHeaderSizeV1 = 12;

struct TraceFrameHeader {
    unsigned char bytes[kTraceFrameHeaderSize];
};

namespace frame_detail {
inline void put64(unsigned char* to, std::uint64_t value) noexcept {
    for (std::size_t i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline std::uint64_t get64(const char* from) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(from[i])) << (8 * i);
    return value;
}
}  // namespace frame_detail

// Magic, then the origin and the number as 8 bytes each, least significant first.
inline TraceFrameHeader makeTraceFrameHeader(std::uint64_t origin, std::uint64_t sequence) noexcept {
    TraceFrameHeader header{};
    std::memcpy(header.bytes, kTraceFrameMagic, sizeof kTraceFrameMagic);
    frame_detail::put64(header.bytes + 4, origin);
    frame_detail::put64(header.bytes + 12, sequence);
    return header;
}

struct TraceFrame {
    std::optional<std::uint64_t> sequence;  // none: an unframed datagram
    std::uint64_t origin = 0;               // 0: unframed, or a first-version frame
    std::string_view text;
};

// Reads a received datagram; anything that is not framed is all text.
inline TraceFrame readTraceFrame(std::string_view datagram) noexcept {
    TraceFrame frame;
    if (datagram.size() >= kTraceFrameHeaderSize &&
        std::memcmp(datagram.data(), kTraceFrameMagic, sizeof kTraceFrameMagic) == 0) {
        frame.origin = frame_detail::get64(datagram.data() + 4);
        frame.sequence = frame_detail::get64(datagram.data() + 12);
        frame.text = datagram.substr(kTraceFrameHeaderSize);
    } else if (datagram.size() >= kTraceFrameHeaderSizeV1 &&
               std::memcmp(datagram.data(), kTraceFrameMagicV1, sizeof kTraceFrameMagicV1) == 0) {
        frame.sequence = frame_detail::get64(datagram.data() + 4);
        frame.text = datagram.substr(kTraceFrameHeaderSizeV1);
    } else {
        frame.text = datagram;
    }
    return frame;
}

}  // namespace vt::platform
