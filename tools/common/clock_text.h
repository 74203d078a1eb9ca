// The wall-clock stamp the runner's --trace and the viewer put before a line.
#pragma once

#include <chrono>
#include <string>

namespace vt::tools {

// "HH:MM:SS.mmm" in local time.
std::string clockText(std::chrono::system_clock::time_point when);

}  // namespace vt::tools
