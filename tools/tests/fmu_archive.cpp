/*
 * Reads, writes and unpacks ZIP archives through libzip as maps from entry name to content, and
 * patches one entry's declared size in an archive's raw bytes. A test can read an archive, change
 * entries (replaceOnce makes one text edit), then write it back or unpack it into a folder.
 * setDeclaredSize works on a written file, so its headers can state a size other than the entry's
 * real length.
 */
#include "fmu_archive.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vt::tools_test {

std::map<std::string, std::string> readArchive(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) throw std::runtime_error("cannot open " + path);
    std::map<std::string, std::string> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        const std::string name = st.name;
        // Directory entries (names ending in '/') have no content and are left out of the map.
        if (!name.empty() && name.back() == '/') continue;
        std::string data(st.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr || zip_fread(file, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error("cannot read " + name + " from " + path);
        zip_fclose(file);
        entries[name] = std::move(data);
    }
    zip_discard(archive);
    return entries;
}

void writeArchive(const std::string& path, const std::map<std::string, std::string>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path);
    for (const auto& [name, data] : entries) {
        // With freep 0 libzip does not take the buffer; it reads the map's strings when zip_close
        // writes the archive, and the const reference keeps them alive until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name + " to " + path);
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path);
    }
}

void unpackArchive(const std::map<std::string, std::string>& entries, const std::string& dir) {
    for (const auto& [name, data] : entries) {
        const std::filesystem::path target = std::filesystem::path(dir) / name;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out << data;
        if (!out) throw std::runtime_error("cannot write " + target.string());
    }
}

void setDeclaredSize(const std::string& path, const std::string& entry, std::uint32_t size) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto read16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    auto write32 = [&](std::size_t at) {
        // Little-endian: a size of 0x01020304 is written as the bytes 04 03 02 01.
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((size >> (8 * k)) & 0xFFu);
    };
    // Header signature, offset of the size, of the name's length, of the name.
    struct Header {
        const char* signature;
        std::size_t size, nameLength, name;
    };
    int patched = 0;
    // Per the ZIP format, the local file header (PK\x03\x04) has the uncompressed size at 22, the
    // name length at 26 and the name at 30; the central directory header (PK\x01\x02) has them at
    // 24, 28 and 46.
    for (const Header& h : {Header{"PK\x03\x04", 22, 26, 30}, Header{"PK\x01\x02", 24, 28, 46}}) {
        // The signature can also occur inside entry data, so a hit whose name does not match is
        // skipped and the search resumes 4 bytes on; only the first matching header of each kind
        // is patched.
        for (std::size_t at = bytes.find(h.signature); at != std::string::npos; at = bytes.find(h.signature, at + 4)) {
            if (at + h.name > bytes.size()) break;
            const std::size_t length = read16(at + h.nameLength);
            if (bytes.compare(at + h.name, length, entry) != 0 || length != entry.size()) continue;
            write32(at + h.size);
            ++patched;
            break;
        }
    }
    // Exactly one local and one central header must match, or the file is not rewritten.
    if (patched != 2) throw std::runtime_error("no headers of " + entry + " in " + path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string replaceOnce(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("\"" + from + "\" not found");
    // Only the first occurrence changes: replaceOnce("a-b-c", "-", "+") gives "a+b-c".
    return text.substr(0, at) + to + text.substr(at + from.size());
}

}  // namespace vt::tools_test
