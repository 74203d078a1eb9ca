#pragma once

#include <string>

namespace vt::runner {

// "file:///abs/path" for an absolute path, every byte outside the unreserved
// set and "/" percent-encoded, so that spaces and non-ASCII names survive.
std::string fileUri(const std::string& absolutePath);

}  // namespace vt::runner
