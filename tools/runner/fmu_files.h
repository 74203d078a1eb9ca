// The FMU's files on disk: an unpacked folder as given, or a .fmu archive
// extracted to a private temporary folder that lives as long as this object.
#pragma once

#include <filesystem>
#include <string>

namespace vt::runner {

class FmuFiles {
public:
    // Throws RunError(Exit::fmuUnreadable) with a one-line reason.
    explicit FmuFiles(const std::string& fmuPath);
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

// Where the extraction folders of this process are, for removal from a path
// that cannot unwind (the Java VM's exit hook). Empty when there is none.
std::string extractionDirectoryForEmergency();
void removeExtractionDirectoryNow() noexcept;

}  // namespace vt::runner
