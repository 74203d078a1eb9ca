// The FMU's files on disk: an unpacked folder as given, or a .fmu archive
// extracted to a private temporary folder that lives as long as this object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::runner {

// How much an FMU archive may unpack. An archive of a few megabytes can
// declare (or hold) gigabytes; a stranger's FMU must not fill the disk.
struct UnpackLimits {
    std::uint64_t maxBytes = std::uint64_t{512} << 20;  // all entries together
    std::uint64_t maxEntries = 10000;
};

// "4096", "64K", "512M", "2G" (binary multiples); nothing for anything else.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

class FmuFiles {
public:
    // Throws RunError(Exit::fmuUnreadable) with a one-line reason, or
    // RunError(Exit::fmuTooLarge) when the archive needs more than `limits`.
    // extractInto: an empty private folder to unpack into (the supervisor's);
    // without it a folder of its own is made.
    explicit FmuFiles(const std::string& fmuPath, const UnpackLimits& limits = {},
                      const std::string& extractInto = {});
    ~FmuFiles();
    FmuFiles(const FmuFiles&) = delete;
    FmuFiles& operator=(const FmuFiles&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    std::filesystem::path modelDescription() const { return root_ / "modelDescription.xml"; }
    std::filesystem::path resources() const { return root_ / "resources"; }
    bool extracted() const noexcept { return !tempDir_.empty(); }

private:
    std::filesystem::path root_;
    std::filesystem::path tempDir_;  // empty for an unpacked folder
};

// A new folder of mode 0700 under $TMPDIR (else /tmp). Throws
// RunError(Exit::fmuUnreadable).
std::filesystem::path makePrivateTempDir();

// Where the extraction folders of this process are, for removal from a path
// that cannot unwind (the Java VM's exit hook). Empty when there is none.
std::string extractionDirectoryForEmergency();
void removeExtractionDirectoryNow() noexcept;

}  // namespace vt::runner
