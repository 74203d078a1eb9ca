// A refusal of what the command line asked for (exit status 2), as opposed to
// a failure while packing (exit status 1).
#pragma once

#include <stdexcept>

namespace vt::pack {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace vt::pack
