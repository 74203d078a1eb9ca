// Runs a program and collects what it writes, for the Java helpers vtfmu-pack
// starts (the model describer and the session probe).
#pragma once

#include <string>
#include <vector>

namespace vt::pack {

struct ProcessResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is looked up on PATH when it has no slash. Throws std::runtime_error
// when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv);

}  // namespace vt::pack
