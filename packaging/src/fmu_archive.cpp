/*
 * Reads input files whole into strings, lists the entry names of a zip held in memory, and writes
 * the FMU with libzip. writeArchive adds each ArchiveEntry to an archive at a temporary path
 * beside the target, closes it, then renames it over the target. libzip keeps pointers to the
 * entry data and reads them only at zip_close, so the entries vector must outlive that call. Every
 * failure becomes a std::runtime_error carrying the path and the system's or libzip's reason.
 */
#include "fmu_archive.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace vt::pack {
namespace {

// Copies libzip's message before zip_error_fini releases the error's storage, so each error object
// can be turned into text only once.
std::string zipErrorText(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

}  // namespace

std::string readFile(const std::string& path, const std::string& what) {
    std::error_code ec;
    // The error_code form reports a path that cannot be examined as missing instead of throwing
    // filesystem_error.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        throw std::runtime_error(what + " '" + path + "' does not exist");
    }
    if (!fs::is_regular_file(status)) {
        throw std::runtime_error(what + " '" + path + "' is not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + what + " '" + path + "': " +
                                 std::strerror(errno));
    }
    // Reads the whole stream through istreambuf_iterator; binary mode keeps the bytes exactly as
    // they are on disk.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a read error sets badbit; reaching end of file is the normal way out and is not treated
    // as a failure.
    if (in.bad()) throw std::runtime_error("cannot read " + what + " '" + path + "'");
    return bytes;
}

std::vector<std::string> zipEntryNames(const std::string& bytes, const std::string& path) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the source only points at bytes, so bytes must stay alive until zip_discard.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        throw std::runtime_error("cannot read '" + path + "': " + zipErrorText(&error));
    }
    // ZIP_CHECKCONS makes libzip check the archive's consistency, so a damaged jar is refused here
    // rather than later.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // When the open fails, the source still belongs to the caller; after a successful open the
        // archive owns it.
        zip_source_free(source);
        throw std::runtime_error("'" + path + "' is not a jar (zip) archive: " +
                                 zipErrorText(&error));
    }
    zip_error_fini(&error);
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Names come back as stored, with no encoding conversion; an entry whose name cannot be
        // read is skipped.
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr) names.emplace_back(name);
    }
    zip_discard(archive);  // also frees the source
    return names;
}

void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
    const fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            throw std::runtime_error("cannot create the folder of '" + path + "': " +
                                     ec.message());
        }
    }
    // The pid suffix keeps two runs writing the same target from sharing a temporary, and a
    // leftover from an earlier run is removed first.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    fs::remove(temporary, ec);

    int code = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        throw std::runtime_error("cannot create '" + temporary + "': " + zipErrorText(&error));
    }
    // Used for every failure after the archive is open: it discards the archive, deletes the
    // temporary and throws, so no partial file is left behind.
    auto abandon = [&](const std::string& message) {
        zip_discard(archive);
        fs::remove(temporary, ec);
        throw std::runtime_error(message);
    };
    for (const ArchiveEntry& entry : entries) {
        // The buffers stay alive until zip_close, which is when libzip reads them.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (source == nullptr) abandon("cannot add " + entry.name + ": " + zip_strerror(archive));
        const zip_int64_t index =
            zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add refused still belongs to the caller and must be freed
            // here.
            zip_source_free(source);
            abandon("cannot add " + entry.name + ": " + zip_strerror(archive));
        }
        // Unix permissions in the upper half: unpacking tools restore them.
        const zip_uint32_t mode = entry.executable ? 0100755u : 0100644u;
        if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, mode << 16) < 0) {
            abandon("cannot set the attributes of " + entry.name + ": " +
                    zip_strerror(archive));
        }
    }
    // The file is actually written in zip_close; if that fails the archive is still open, so
    // abandon can discard it.
    if (zip_close(archive) < 0) {
        abandon("cannot write '" + temporary + "': " + zip_strerror(archive));
    }
    // A rename within one folder replaces the target in a single step; the message is saved first
    // because remove overwrites ec.
    fs::rename(temporary, target, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temporary, ec);
        throw std::runtime_error("cannot move the archive to '" + path + "': " + why);
    }
}

}  // namespace vt::pack
