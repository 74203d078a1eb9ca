// The FMU's resources folder, as far as the library itself reads it: the
// Java VM settings file and the jars of an FMU that brings its own classes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vt::bridge {

// The local folder a `file:` URI names: "file:///p", "file://localhost/p"
// and "file:/p" are accepted, percent escapes decoded ("%20" -> ' ').
// Hosts that do not escape are met halfway: a '%' not followed by two hex
// digits stays as it is. Empty for anything else (another scheme, a remote
// host, a NUL escape, a query or a fragment). A trailing '/' is dropped.
std::optional<std::string> localFolderOfUri(const char* uri);

// Why a `file:` URI names no folder although it looks local: a query or a
// fragment, which a folder's URI cannot have. The kit's session class
// refuses such a location with the same words. Empty when there is none.
std::string resourceUriProblem(const char* uri);

// The regular files named *.jar directly in `folder`, sorted by name, as
// full paths; empty when there are none or the folder cannot be read.
std::vector<std::string> jarsIn(const std::string& folder);

}  // namespace vt::bridge
