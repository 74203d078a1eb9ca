// Reading and re-packing an FMU archive, to make broken copies of a good one.
#pragma once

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

// Replaces the first occurrence of `from` with `to`; throws when absent.
std::string replaceOnce(const std::string& text, const std::string& from, const std::string& to);

}  // namespace vt::tools_test
