// A second name for a file or folder, for a process part that cannot spell
// the first: a Java VM whose file names are ASCII (a host in the C locale)
// cannot open "démo 日本", and no Java VM can open a name that is not UTF-8.
// On Linux the alias is /proc/self/fd/N of a descriptor held here, which
// reaches the same file or folder whatever its name; it lives as long as
// this object. Elsewhere there is none.
#pragma once

#include <string>

namespace vt::platform {

class PathAlias {
public:
    PathAlias() = default;
    explicit PathAlias(const std::string& path);
    ~PathAlias();
    PathAlias(PathAlias&& other) noexcept;
    PathAlias& operator=(PathAlias&& other) noexcept;
    PathAlias(const PathAlias&) = delete;
    PathAlias& operator=(const PathAlias&) = delete;

    // Empty when no alias could be made.
    const std::string& name() const noexcept { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

// Whether every byte of `text` is ASCII, and whether it is valid UTF-8.
bool isAscii(const std::string& text) noexcept;
bool isUtf8(const std::string& text) noexcept;

}  // namespace vt::platform
