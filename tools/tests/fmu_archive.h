// Reading and re-packing an FMU archive, to make broken copies of a good one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vt::tools_test {

// Entry name -> contents (directories omitted).
std::map<std::string, std::string> readArchive(const std::string& path);
void writeArchive(const std::string& path, const std::map<std::string, std::string>& entries);
// Writes the entries below `dir` as files.
void unpackArchive(const std::map<std::string, std::string>& entries, const std::string& dir);

// Rewrites the uncompressed size that the archive declares for one entry
// (local and central header), leaving its data as it is: a lying archive.
void setDeclaredSize(const std::string& path, const std::string& entry, std::uint32_t size);

// Replaces the first occurrence of `from` with `to`; throws when absent.
std::string replaceOnce(const std::string& text, const std::string& from, const std::string& to);

}  // namespace vt::tools_test
