/*
 * Locates an FMU's files on disk: a folder is used in place, while an archive is opened with
 * libzip, its entry count, names and declared sizes are all checked against the UnpackLimits
 * before anything is written, and only then is each entry extracted into a private temporary
 * folder or the folder given. The extraction folder's path is copied into a fixed process-wide
 * buffer guarded by a mutex, and the destructor, the failure paths and an emergency exit hook all
 * clear it through removeExtractionDirectoryNow. parseByteSize turns texts such as "512M" into
 * byte counts for those limits.
 */
#include "runner/fmu_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "runner/errors.h"

namespace fs = std::filesystem;

namespace vt::runner {

namespace {

// One extraction folder per process at most; kept in a fixed buffer so that
// an exit hook can remove it without allocating.
std::mutex emergencyMutex;
// Holds a NUL-terminated path; a first byte of NUL means no folder is registered, which
// removeExtractionDirectoryNow checks and restores after removing.
std::array<char, 4096> emergencyPath{};

[[noreturn]] void unreadable(const std::string& what) { throw RunError(Exit::fmuUnreadable, what); }

// The message names the option that raises the limit, e.g. FMU "a.fmu" holds 20000 entries, more
// than the 10000 it may unpack (--max-unpack-entries).
[[noreturn]] void tooLarge(const std::string& fmuPath, const std::string& what, const char* option) {
    throw RunError(Exit::fmuTooLarge, "FMU \"" + fmuPath + "\" " + what + " (" + option + " raises the limit)");
}

// zip_discard closes the read-only archive without writing anything back, so a throw in the
// constructor still releases it.
struct ZipCloser {
    void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// zip_open gives only an error code and no archive to ask, so the code is turned into text here.
std::string zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// An entry name must stay inside the extraction folder: relative, no "..",
// no empty or "." components that could alias another entry.
bool safeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
    std::size_t begin = 0;
    // Walks the components split on '/'; the <= lets the empty part after a trailing slash be
    // visited once, e.g. "a/b/" yields a, b and an empty last part.
    while (begin <= name.size()) {
        std::size_t end = name.find('/', begin);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(begin, end - begin);
        // Only a final empty part after another part passes, marking a directory entry such as
        // "lib/"; "a//b", "./x" and "a/../b" are refused.
        const bool lastAndDirectoryMarker = end == name.size() && part.empty() && begin > 0;
        if (!lastAndDirectoryMarker && (part.empty() || part == "." || part == "..")) return false;
        begin = end + 1;
    }
    return true;
}

// Writes at most `declared` bytes: an entry that holds more than its header
// says is refused, so the archive's declared total bounds what lands on disk.
void extractEntry(zip_t* archive, zip_uint64_t index, const std::string& name, zip_uint64_t declared,
                  const fs::path& dir) {
    std::error_code ec;
    const fs::path target = dir / name;
    // A name ending in '/' is a directory entry, so only the folder is made.
    if (name.back() == '/') {
        fs::create_directories(target, ec);
        if (ec) unreadable("cannot create " + target.string() + ": " + ec.message());
        return;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) unreadable("cannot create " + target.parent_path().string() + ": " + ec.message());

    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) unreadable("cannot read \"" + name + "\" from the FMU: " + zip_strerror(archive));
    // O_EXCL makes a repeated entry name fail instead of overwriting the first file, and
    // O_NOFOLLOW refuses a symbolic link at the target.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) unreadable("the FMU holds \"" + name + "\" twice");
        unreadable("cannot write " + target.string() + ": " + std::strerror(errno));
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    std::string problem;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            problem = "the FMU is damaged: \"" + name + "\": " + zip_file_strerror(entry.get());
            break;
        }
        if (n == 0) break;
        // declared counts down what the header still allows: with 100 declared, reads of 64 then
        // 40 fail on the second, since 40 > 36.
        if (static_cast<zip_uint64_t>(n) > declared) {
            ok = false;
            problem = "the FMU is damaged: \"" + name + "\" holds more than the size it declares";
            break;
        }
        declared -= static_cast<zip_uint64_t>(n);
        // write may take only part of the chunk, so this loops until all n bytes are out; EINTR
        // retries, and zero or a failure stops with errno's text.
        for (zip_int64_t written = 0; written < n;) {
            const ssize_t w = ::write(fd, buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                problem = "cannot write " + target.string() + ": " + std::strerror(errno);
                break;
            }
            written += w;
        }
        if (!ok) break;
    }
    // The descriptor is closed on every path; a close failure is reported only when nothing failed
    // earlier, keeping the first problem.
    if (::close(fd) != 0 && ok) {
        ok = false;
        problem = "cannot write " + target.string() + ": " + std::strerror(errno);
    }
    // The constructor catches this and removes the whole extraction folder, including the partly
    // written file.
    if (!ok) unreadable(problem);
}

}  // namespace

fs::path makePrivateTempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's in place, hence
    // the writable NUL-terminated copy.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vtfmu-run-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)  // mode 0700: the model's files stay private
        unreadable(std::string("cannot create a temporary folder in ") + pattern + ": " + std::strerror(errno));
    return fs::path(buffer.data());
}

std::optional<std::uint64_t> parseByteSize(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying that value * 10 + digit cannot pass UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // At least one digit is needed, so "" or "K" alone gives nothing.
    if (i == 0) return std::nullopt;
    const std::string_view suffix = text.substr(i);
    int shift = 0;
    // Suffixes are single upper-case letters: "64K" gives 64 << 10 = 65536, while "64k" or "64KB"
    // give nothing.
    if (suffix == "K") shift = 10;
    else if (suffix == "M") shift = 20;
    else if (suffix == "G") shift = 30;
    else if (!suffix.empty()) return std::nullopt;
    // Refuses a value whose shift would drop high bits.
    if (value > (UINT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

FmuFiles::FmuFiles(const std::string& fmuPath, const UnpackLimits& limits, const std::string& extractInto) {
    std::error_code ec;
    const fs::file_status status = fs::status(fmuPath, ec);
    if (!fs::exists(status)) unreadable("FMU \"" + fmuPath + "\" does not exist");

    // A folder is used in place: root_ becomes its absolute path and tempDir_ stays empty, so
    // extracted() is false.
    if (fs::is_directory(status)) {
        root_ = fs::absolute(fmuPath, ec);
        if (ec) unreadable("FMU \"" + fmuPath + "\": " + ec.message());
    } else {
        int zipError = 0;
        std::unique_ptr<zip_t, ZipCloser> archive(zip_open(fmuPath.c_str(), ZIP_RDONLY, &zipError));
        if (!archive) {
            if (zipError == ZIP_ER_NOZIP) unreadable("FMU \"" + fmuPath + "\" is not a zip archive");
            unreadable("FMU \"" + fmuPath + "\" cannot be opened: " + zipErrorText(zipError));
        }
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        if (count < 0) unreadable("FMU \"" + fmuPath + "\" is damaged: " + zip_strerror(archive.get()));
        if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
            tooLarge(fmuPath, "holds " + std::to_string(count) + " entries, more than the " +
                                  std::to_string(limits.maxEntries) + " it may unpack",
                     "--max-unpack-entries");
        }
        std::vector<std::string> names;
        std::vector<zip_uint64_t> sizes;
        std::uint64_t total = 0;
        // Every entry is checked before anything is written, so a refused archive leaves no folder
        // behind.
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 ||
                st.name == nullptr || (st.valid & ZIP_STAT_SIZE) == 0)
                unreadable("FMU \"" + fmuPath + "\" is damaged: " + zip_strerror(archive.get()));
            const std::string name = st.name;
            if (!safeEntryName(name)) unreadable("FMU \"" + fmuPath + "\" holds an unsafe entry name \"" + name + "\"");
            // Against what is left, never as a sum: huge declared sizes could wrap.
            if (st.size > limits.maxBytes - total) {
                const std::string limit = std::to_string(limits.maxBytes);
                tooLarge(fmuPath,
                         st.size > limits.maxBytes
                             ? "holds \"" + name + "\" of " + std::to_string(st.size) + " bytes, more than the " + limit +
                                   " it may unpack"
                             : "would unpack more than the " + limit + " bytes it may",
                         "--max-unpack-size");
            }
            total += st.size;
            names.push_back(name);
            sizes.push_back(st.size);
        }
        tempDir_ = extractInto.empty() ? makePrivateTempDir() : fs::path(extractInto);
        {
            std::lock_guard<std::mutex> lock(emergencyMutex);
            const std::string text = tempDir_.string();
            // The path is copied with its NUL only when it fits the buffer; a longer one leaves
            // the buffer as it was.
            if (text.size() < emergencyPath.size()) std::memcpy(emergencyPath.data(), text.c_str(), text.size() + 1);
        }
        root_ = tempDir_;
        try {
            // Index i matches names[i] and sizes[i] because all three follow archive order from 0.
            for (std::size_t i = 0; i < names.size(); ++i) extractEntry(archive.get(), i, names[i], sizes[i], root_);
        } catch (...) {
            removeExtractionDirectoryNow();
            throw;
        }
    }
    // Checked for both kinds of FMU; with ec, a missing or unreadable file counts as not regular.
    if (!fs::is_regular_file(modelDescription(), ec)) {
        removeExtractionDirectoryNow();
        unreadable("FMU \"" + fmuPath + "\" has no modelDescription.xml");
    }
}

FmuFiles::~FmuFiles() { removeExtractionDirectoryNow(); }

std::string extractionDirectoryForEmergency() {
    std::lock_guard<std::mutex> lock(emergencyMutex);
    return emergencyPath.data();
}

void removeExtractionDirectoryNow() noexcept {
    std::lock_guard<std::mutex> lock(emergencyMutex);
    // A second call finds the buffer empty and does nothing; remove_all errors are dropped through
    // ec, keeping the function noexcept.
    if (emergencyPath[0] == '\0') return;
    std::error_code ec;
    fs::remove_all(emergencyPath.data(), ec);
    emergencyPath[0] = '\0';
}

}  // namespace vt::runner
