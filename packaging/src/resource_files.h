// What a --resource argument stores under resources/.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt::pack {

// Appends the files of a --resource argument (a file, or a folder walked in
// name order) as (name under resources/, source path). Throws
// std::runtime_error for anything that is neither a file nor a folder.
void collectResource(const std::string& argument, std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vt::pack
