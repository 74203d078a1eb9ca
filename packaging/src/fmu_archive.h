// Writing the .fmu zip and reading the files that go into it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vt::pack {

struct ArchiveEntry {
    std::string name;  // path inside the archive, '/'-separated
    std::string data;
    bool executable = false;
};

// Whole file as bytes; throws std::runtime_error naming the file and why.
std::string readFile(const std::string& path, const std::string& what);

// Names of the entries of a zip archive held in memory; throws
// std::runtime_error when the bytes are no zip archive.
std::vector<std::string> zipEntryNames(const std::string& bytes, const std::string& path);

// Writes the archive to a temporary file beside `path` and renames it into
// place, so a failure never leaves a half-written FMU. Throws std::runtime_error.
void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

}  // namespace vt::pack
