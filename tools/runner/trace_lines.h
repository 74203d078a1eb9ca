// The runner's own view of the library's trace (--trace): each line with
// the time it was written and the instance the runner was calling, the
// library's echo of that instance's name folded into the function's line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock_text.h"

namespace vt::runner {

class TraceLines {
public:
    // The instance of the FMI call the runner makes next; empty for calls
    // that take none (fmi2GetVersion).
    void setInstance(std::string name);

    // The text to show for one line of the library, or nothing when the
    // line only repeats what the previous one showed.
    std::optional<std::string> format(std::string_view line, std::chrono::system_clock::time_point when);

private:
    std::string instance_;
    bool afterEntry_ = false;
};

using tools::clockText;

}  // namespace vt::runner
