// libvtfmu.dll as a Windows loader sees it: a 64-bit DLL whose export table
// holds exactly the FMI 2.0 functions and getver under their plain names, and
// whose imports name only DLLs that every Windows system has, so that it loads
// from an FMU folder without the compiler's runtime DLLs and without a Java VM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/host_library.h"

namespace {

// Reads the parts of a PE32+ image that the loader uses to link it.
class PeImage {
public:
    explicit PeImage(const std::string& path) : path_(path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (u16(0) != 0x5A4D) fail("no MZ header");
        const std::size_t pe = u32(0x3C);
        if (u32(pe) != 0x00004550) fail("no PE signature");
        const std::size_t coff = pe + 4;
        machine_ = u16(coff);
        characteristics_ = u16(coff + 18);
        const std::size_t optional = coff + 20;
        if (u16(optional) != 0x20B) fail("not a PE32+ image");
        const std::uint32_t directoryCount = u32(optional + 108);
        for (std::uint32_t i = 0; i < directoryCount && i < 16; ++i) {
            directories_.push_back({u32(optional + 112 + 8 * i), u32(optional + 116 + 8 * i)});
        }
        const std::size_t sectionTable = optional + u16(coff + 16);
        for (std::size_t i = 0; i < u16(coff + 2); ++i) {
            const std::size_t s = sectionTable + 40 * i;
            sections_.push_back({u32(s + 12), std::max(u32(s + 8), u32(s + 16)), u32(s + 20)});
        }
    }

    bool isDll() const { return (characteristics_ & 0x2000) != 0; }
    std::uint16_t machine() const { return machine_; }

    std::uint32_t directorySize(std::size_t index) const {
        return index < directories_.size() ? directories_[index].size : 0;
    }

    // Names of the export table, and how many entries it has in all
    // (entries without a name are reachable by ordinal only).
    std::vector<std::string> exportNames(std::uint32_t* functionCount) const {
        std::vector<std::string> names;
        *functionCount = 0;
        if (directorySize(0) == 0) return names;
        const std::size_t dir = offsetOf(directories_[0].rva);
        *functionCount = u32(dir + 20);
        const std::uint32_t nameCount = u32(dir + 24);
        const std::size_t namePointers = offsetOf(u32(dir + 32));
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            names.push_back(stringAt(u32(namePointers + 4 * i)));
        }
        return names;
    }

    std::vector<std::string> importedDlls() const {
        std::vector<std::string> dlls;
        if (directorySize(1) == 0) return dlls;
        for (std::size_t d = offsetOf(directories_[1].rva);; d += 20) {
            const std::uint32_t nameRva = u32(d + 12);
            if (nameRva == 0 && u32(d) == 0 && u32(d + 16) == 0) break;
            dlls.push_back(stringAt(nameRva));
        }
        return dlls;
    }

private:
    struct Directory {
        std::uint32_t rva;
        std::uint32_t size;
    };
    struct Section {
        std::uint32_t rva;
        std::uint32_t size;
        std::uint32_t fileOffset;
    };

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(path_ + ": " + why);
    }

    std::uint32_t read(std::size_t offset, std::size_t width) const {
        if (offset > bytes_.size() || bytes_.size() - offset < width) fail("truncated");
        std::uint32_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | static_cast<unsigned char>(bytes_[offset + i]);
        }
        return value;
    }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(read(offset, 2));
    }
    std::uint32_t u32(std::size_t offset) const { return read(offset, 4); }

    std::size_t offsetOf(std::uint32_t rva) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva - s.rva < s.size) return s.fileOffset + (rva - s.rva);
        }
        fail("address " + std::to_string(rva) + " is in no section");
    }

    std::string stringAt(std::uint32_t rva) const {
        const std::size_t begin = offsetOf(rva);
        std::size_t end = begin;
        while (end < bytes_.size() && bytes_[end] != '\0') ++end;
        if (end == bytes_.size()) fail("unterminated name");
        return std::string(bytes_.data() + begin, end - begin);
    }

    std::string path_;
    std::vector<char> bytes_;
    std::uint16_t machine_ = 0;
    std::uint16_t characteristics_ = 0;
    std::vector<Directory> directories_;
    std::vector<Section> sections_;
};

std::string dllPath() {
    const char* path = std::getenv("VTFMU_DLL");
    if (path == nullptr) throw std::runtime_error("VTFMU_DLL is not set");
    return path;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(WindowsDll, IsA64BitDll) {
    const PeImage image(dllPath());
    EXPECT_EQ(image.machine(), 0x8664) << "not built for x86-64";
    EXPECT_TRUE(image.isDll());
}

TEST(WindowsDll, ExportTableHoldsExactlyTheFmiFunctionsAndGetver) {
    std::uint32_t functionCount = 0;
    const std::vector<std::string> names = PeImage(dllPath()).exportNames(&functionCount);
    const std::set<std::string> actual(names.begin(), names.end());
    EXPECT_EQ(actual.size(), names.size()) << "a name is exported twice";
    // Decorated (name@N), mangled (_Z...) or helper exports show up as extra.
    EXPECT_EQ(vt::test::exportTableDifference(actual), "");
    EXPECT_EQ(functionCount, names.size()) << "exports reachable by ordinal only";
}

TEST(WindowsDll, ImportsOnlyWindowsSystemDlls) {
    // What MinGW-w64 code may need of Windows itself. The compiler's runtime
    // (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) is linked in, and the
    // Java VM (jvm.dll) is looked up in the host process, never imported.
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "ntdll.dll",
                                          "advapi32.dll", "user32.dll", "ws2_32.dll"};
    const PeImage image(dllPath());
    const std::vector<std::string> dlls = image.importedDlls();
    EXPECT_FALSE(dlls.empty()) << "no import table found";
    for (const std::string& dll : dlls) {
        EXPECT_EQ(system.count(lower(dll)), 1u) << "imports " << dll;
    }
    // Delay-loaded DLLs would be loaded on first use just the same.
    EXPECT_EQ(image.directorySize(13), 0u) << "has delay-loaded imports";
}

}  // namespace
