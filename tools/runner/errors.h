// Exit codes of vtfmu-run and the exception that carries one to main().
#pragma once

#include <stdexcept>
#include <string>

namespace vt::runner {

// One code per class of failure, so that scripts can tell them apart
// without reading the message. Listed in --help; keep the two in step.
enum class Exit : int {
    ok = 0,
    internal = 1,           // a bug of the runner itself
    usage = 2,              // command line: unknown option, bad number, bad time range
    fmuUnreadable = 3,      // FMU missing, not a zip, damaged, no modelDescription.xml
    badDescription = 4,     // modelDescription.xml malformed or not an FMI 2.0 co-simulation model
    noBinary = 5,           // no binary for this platform, or it does not load or lacks a function
    inputMismatch = 6,      // --input / --input-file / --log-categories name what the model lacks
    jvmFailed = 7,          // the runner's Java VM did not start, or the session class is not on its class path
    instantiateFailed = 8,  // fmi2Instantiate refused (wrong GUID, Java side not ready)
    fmuCallFailed = 9,      // another FMI call answered fmi2Error or fmi2Fatal
    outputFailed = 10,      // an output file could not be written
    fmuTooLarge = 11,       // the FMU would unpack more bytes or entries than allowed
    fmuCrashed = 12,        // the FMU's process died by a signal: a crash, an abort, a kill
    fmuExited = 13,         // the FMU ended the process: exit(), System.exit, Runtime.halt
    timedOut = 14,          // --timeout expired
    interrupted = 130,      // SIGINT, SIGTERM, SIGHUP or SIGQUIT during the run
};

class RunError : public std::runtime_error {
public:
    RunError(Exit code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Exit code() const noexcept { return code_; }

private:
    Exit code_;
};

}  // namespace vt::runner
