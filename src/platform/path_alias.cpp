/*
 * On Linux, holds an O_PATH descriptor on a file or folder and names it through /proc/self/fd, so
 * the same object can be reached under an ASCII name. The descriptor is closed when the alias is
 * destroyed, and moves hand it over so that exactly one object closes it. Also byte-level checks
 * for ASCII and for well-formed UTF-8.
 */
#include "platform/path_alias.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <utility>

namespace vt::platform {

PathAlias::PathAlias(const std::string& path) {
#if defined(__linux__)
    // O_PATH: nothing is read through it, and a folder may be named as well as a file.
    fd_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    // On failure fd_ stays negative and name_ empty, which name() reports as no alias.
    if (fd_ >= 0) name_ = "/proc/self/fd/" + std::to_string(fd_);
#else
    (void)path;
#endif
}

PathAlias::~PathAlias() {
#if defined(__linux__)
    if (fd_ >= 0) ::close(fd_);
#endif
}

PathAlias::PathAlias(PathAlias&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

PathAlias& PathAlias::operator=(PathAlias&& other) noexcept {
    if (this != &other) {
        // The temporary takes the old descriptor and closes it when it dies at the end of this
        // block.
        PathAlias gone(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

bool isAscii(const std::string& text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool isUtf8(const std::string& text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        int more = 0;
        unsigned int min = 0;
        unsigned int cp = 0;
        // Leads C0 and C1 are rejected because they only start overlong two-byte forms; min
        // catches longer overlong forms, e.g. E0 80 80 decodes to 0, below 0x800.
        if (lead >= 0xC2 && lead <= 0xDF) { more = 1; min = 0x80; cp = lead & 0x1Fu; }
        else if (lead >= 0xE0 && lead <= 0xEF) { more = 2; min = 0x800; cp = lead & 0x0Fu; }
        else if (lead >= 0xF0 && lead <= 0xF4) { more = 3; min = 0x10000; cp = lead & 0x07u; }
        else return false;
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (*p & 0x3Fu);
        }
        // Also rejects surrogate code points and anything past 0x10FFFF, such as F4 90 80 80,
        // which decodes to 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace vt::platform
