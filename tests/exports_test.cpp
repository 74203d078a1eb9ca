// The library's dynamic symbol table holds exactly the FMI 2.0 functions and
// getver, and the library loads and answers its version queries in a process
// that has no Java VM at all.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/host_library.h"

namespace {

using vt::test::fmu;

// Holds what dynamicSection gathers: exported names as a sorted set, and the DT_NEEDED library
// names in the order the dynamic array lists them.
struct DynamicSection {
    std::set<std::string> definedSymbols;  // what the library exports
    std::vector<std::string> needed;       // DT_NEEDED libraries
};

// Reads a whole ELF64 little-endian file into memory and copies its section headers; every read
// goes through at(), which checks bounds, and every error is a runtime_error prefixed with the
// path.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) : path_(path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        // The whole file is kept in bytes_, and headers, symbols and strings are all read by
        // offset from this buffer.
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto& header = at<Elf64_Ehdr>(0);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
            fail("not a little-endian ELF64 file");
        }
        // Headers are read at a stride of sizeof(Elf64_Shdr), so a different declared entry size
        // would make every header after the first land at the wrong offset.
        if (header.e_shentsize != sizeof(Elf64_Shdr)) fail("unexpected section header size");
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            // Header i starts at e_shoff + i * 64; with e_shoff 0x1000, header 2 starts at 0x1080.
            sections_.push_back(at<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
        }
    }

    // Walks .dynsym for the symbols other objects can bind to, then walks .dynamic for DT_NEEDED
    // entries.
    DynamicSection dynamicSection() const {
        DynamicSection result;
        const Elf64_Shdr& symbols = sectionOfType(SHT_DYNSYM);
        if (symbols.sh_entsize != sizeof(Elf64_Sym)) fail("unexpected .dynsym entry size");
        // The symbol table's sh_link is the index of the string table that st_name offsets point
        // into.
        const Elf64_Shdr& symbolNames = section(symbols.sh_link);
        // Entry 0 is the reserved null symbol.
        for (std::size_t i = 1; i < symbols.sh_size / sizeof(Elf64_Sym); ++i) {
            const auto& symbol = at<Elf64_Sym>(symbols.sh_offset + i * sizeof(Elf64_Sym));
            // SHN_UNDEF entries are symbols the library imports, not ones it defines.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            // Local symbols, section and file symbols, and hidden or internal ones cannot be
            // reached from outside the library, so they are not counted as exports.
            const bool visible = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
            const bool code_or_data = type == STT_FUNC || type == STT_OBJECT ||
                                      type == STT_GNU_IFUNC || type == STT_TLS;
            if (visible && code_or_data &&
                (visibility == STV_DEFAULT || visibility == STV_PROTECTED)) {
                result.definedSymbols.insert(stringAt(symbolNames, symbol.st_name));
            }
        }
        // The DT_NEEDED values are offsets into the string table named by the dynamic section's
        // own sh_link.
        const Elf64_Shdr& dynamic = sectionOfType(SHT_DYNAMIC);
        const Elf64_Shdr& dynamicNames = section(dynamic.sh_link);
        for (std::size_t i = 0; i < dynamic.sh_size / sizeof(Elf64_Dyn); ++i) {
            const auto& entry = at<Elf64_Dyn>(dynamic.sh_offset + i * sizeof(Elf64_Dyn));
            // DT_NULL ends the dynamic array; any entries after it are padding and must not be
            // read as tags.
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) result.needed.push_back(stringAt(dynamicNames, entry.d_un.d_val));
        }
        return result;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(path_ + ": " + why);
    }

    template <typename T>
    const T& at(std::size_t offset) const {
        // Checks offset against the size before subtracting, so offset + sizeof(T) is never formed
        // and cannot wrap; with 100 bytes, offset 96 and an 8-byte T, 4 bytes remain and it fails.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) fail("truncated");
        return *reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    const Elf64_Shdr& section(std::size_t index) const {
        if (index >= sections_.size()) fail("bad section index");
        return sections_[index];
    }

    // Returns the first section of the given type and throws if there is none.
    const Elf64_Shdr& sectionOfType(Elf64_Word type) const {
        for (const Elf64_Shdr& s : sections_) {
            if (s.sh_type == type) return s;
        }
        // fail is [[noreturn]], so no return statement is needed after it.
        fail("no section of type " + std::to_string(type));
    }

    std::string stringAt(const Elf64_Shdr& table, std::size_t offset) const {
        // Both the offset within the table and the whole table within the file must be in range
        // before a pointer into the buffer is formed.
        if (offset >= table.sh_size || table.sh_offset + table.sh_size > bytes_.size()) {
            fail("string outside its table");
        }
        const char* begin = bytes_.data() + table.sh_offset + offset;
        // strnlen stops at the end of the table, so a name with no terminator is cut there instead
        // of running on into later bytes.
        return std::string(begin, strnlen(begin, table.sh_size - offset));
    }

    std::string path_;
    std::vector<char> bytes_;
    std::vector<Elf64_Shdr> sections_;
};

TEST(Exports, DynamicSymbolTableHoldsExactlyTheFmiFunctionsAndGetver) {
    const std::set<std::string> actual =
        ElfFile(vt::test::libraryPath()).dynamicSection().definedSymbols;
    // Passes only when the helper reports no difference between the exported set and the expected
    // set.
    EXPECT_EQ(vt::test::exportTableDifference(actual), "");
}

TEST(Exports, LibraryDoesNotNeedLibjvm) {
    // The library finds the host's VM at run time; a link-time dependency
    // would load some VM into hosts that run none.
    for (const std::string& needed : ElfFile(vt::test::libraryPath()).dynamicSection().needed) {
        // A substring match catches libjvm under any path or file name that contains "jvm".
        EXPECT_EQ(needed.find("jvm"), std::string::npos) << "the library needs " << needed;
    }
}

TEST(Exports, LoadsInAProcessWithoutJvm) {
    // Precondition: if the test program itself defined this symbol, the two lookups after loading
    // could not tell whether the library brought a VM in.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"), nullptr)
        << "this test program must not link libjvm";
    void* handle = fmu().handle;
    ASSERT_NE(handle, nullptr);
    // A handle lookup also searches the library's dependencies.
    EXPECT_EQ(dlsym(handle, "JNI_GetCreatedJavaVMs"), nullptr)
        << "loading the library brought a Java VM library along";
    // A global lookup after loading also catches a VM library loaded with global symbol
    // visibility.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"), nullptr)
        << "loading the library made a Java VM visible to the process";
}

TEST(Exports, VersionAndTypesPlatform) {
    EXPECT_STREQ(fmu().GetVersion(), "2.0");
    EXPECT_STREQ(fmu().GetTypesPlatform(), "default");
}

TEST(Exports, GetverAnswersOneFixedAddress) {
    const int* first = fmu().getver();
    ASSERT_NE(first, nullptr);
    // A second call must return the same pointer, not a fresh buffer.
    EXPECT_EQ(fmu().getver(), first);
    EXPECT_EQ(std::vector<int>(first, first + 4), (std::vector<int>{6, 1, 0, 96}));
}

}  // namespace
