#include "binary_checks.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vt::pack {

// linux64 means an x86-64 ELF shared object; anything else would fail only
// when a host tries to load it.
void checkLibrary(const std::string& bytes, const std::string& path) {
    constexpr std::size_t kHeader = 64;
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) {
        throw std::runtime_error("library '" + path + "' is not an ELF file");
    }
    if (bytes[4] != 2 || bytes[5] != 1) {
        throw std::runtime_error("library '" + path + "' is not a 64-bit little-endian ELF file");
    }
    const auto half = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    if (half(16) != 3) {  // ET_DYN
        throw std::runtime_error("library '" + path + "' is not a shared object");
    }
    if (half(18) != 62) {  // EM_X86_64
        throw std::runtime_error("library '" + path + "' is not built for x86-64 (linux64)");
    }
}

// win64 means a PE32+ DLL for x86-64; Windows refuses anything else with an
// error that does not name the file.
void checkWindowsLibrary(const std::string& bytes, const std::string& path) {
    const auto at = [&](std::size_t offset, std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
        }
        return value;
    };
    const std::string what = "windows library '" + path + "'";
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) {
        throw std::runtime_error(what + " is not a Windows DLL");
    }
    const std::size_t header = at(0x3C, 4);
    // Signature, the COFF header and the optional header's magic.
    if (header > bytes.size() || bytes.size() - header < 4 + 20 + 2 ||
        bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        throw std::runtime_error(what + " is not a Windows DLL");
    }
    const std::size_t coff = header + 4;
    if (at(coff, 2) != 0x8664 || at(coff + 20, 2) != 0x20B) {
        throw std::runtime_error(what + " is not built for x86-64 (win64)");
    }
    if ((at(coff + 18, 2) & 0x2000) == 0) {
        throw std::runtime_error(what + " is a program, not a DLL");
    }
}

}  // namespace vt::pack
