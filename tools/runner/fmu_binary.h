// The FMU's shared library, loaded as a host loads it, and the FMI functions
// the runner calls.
#pragma once

#include <string>

#include "fmi2/fmi2FunctionTypes.h"

namespace vt::runner {

struct FmiFunctions {
    fmi2GetTypesPlatformTYPE* getTypesPlatform = nullptr;
    fmi2GetVersionTYPE* getVersion = nullptr;
    fmi2SetDebugLoggingTYPE* setDebugLogging = nullptr;
    fmi2InstantiateTYPE* instantiate = nullptr;
    fmi2FreeInstanceTYPE* freeInstance = nullptr;
    fmi2SetupExperimentTYPE* setupExperiment = nullptr;
    fmi2EnterInitializationModeTYPE* enterInitializationMode = nullptr;
    fmi2ExitInitializationModeTYPE* exitInitializationMode = nullptr;
    fmi2TerminateTYPE* terminate = nullptr;
    fmi2GetRealTYPE* getReal = nullptr;
    fmi2GetIntegerTYPE* getInteger = nullptr;
    fmi2GetBooleanTYPE* getBoolean = nullptr;
    fmi2GetStringTYPE* getString = nullptr;
    fmi2SetRealTYPE* setReal = nullptr;
    fmi2SetIntegerTYPE* setInteger = nullptr;
    fmi2SetBooleanTYPE* setBoolean = nullptr;
    fmi2SetStringTYPE* setString = nullptr;
    fmi2DoStepTYPE* doStep = nullptr;
    fmi2GetBooleanStatusTYPE* getBooleanStatus = nullptr;
    fmi2GetRealStatusTYPE* getRealStatus = nullptr;
};

class FmuBinary {
public:
    // Loads <root>/binaries/linux64/<modelIdentifier>.so. Throws
    // RunError(Exit::noBinary): missing file (naming the platforms the FMU
    // has), dlopen failure, a missing function, a wrong FMI version.
    FmuBinary(const std::string& fmuRoot, const std::string& modelIdentifier);
    ~FmuBinary();
    FmuBinary(const FmuBinary&) = delete;
    FmuBinary& operator=(const FmuBinary&) = delete;

    const FmiFunctions& fmi() const noexcept { return fmi_; }
    const std::string& path() const noexcept { return path_; }
    // Whether the binary exports a function of this name.
    bool exports(const char* name) const noexcept;

private:
    void* handle_ = nullptr;
    std::string path_;
    FmiFunctions fmi_;
};

// "linux64" on this build's platform.
const char* fmuPlatformName() noexcept;

}  // namespace vt::runner
