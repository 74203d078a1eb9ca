// The library under test, loaded as a host loads an FMU binary: dlopen with
// RTLD_NOW | RTLD_LOCAL on $VTFMU_LIBRARY, every entry point resolved by name.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "fmi2/fmi2Functions.h"

// Every FMI 2.0 entry point, without its "fmi2" prefix, by group.
#define VTFMU_FMI2_COMMON_FUNCTIONS(X)                                                          \
    X(GetTypesPlatform) X(GetVersion) X(SetDebugLogging) X(Instantiate) X(FreeInstance)         \
    X(SetupExperiment) X(EnterInitializationMode) X(ExitInitializationMode) X(Terminate)        \
    X(Reset) X(GetReal) X(GetInteger) X(GetBoolean) X(GetString) X(SetReal) X(SetInteger)       \
    X(SetBoolean) X(SetString) X(GetFMUstate) X(SetFMUstate) X(FreeFMUstate)                    \
    X(SerializedFMUstateSize) X(SerializeFMUstate) X(DeSerializeFMUstate)                       \
    X(GetDirectionalDerivative)
#define VTFMU_FMI2_MODEL_EXCHANGE_FUNCTIONS(X)                                                  \
    X(EnterEventMode) X(NewDiscreteStates) X(EnterContinuousTimeMode)                           \
    X(CompletedIntegratorStep) X(SetTime) X(SetContinuousStates) X(GetDerivatives)              \
    X(GetEventIndicators) X(GetContinuousStates) X(GetNominalsOfContinuousStates)
#define VTFMU_FMI2_CO_SIMULATION_FUNCTIONS(X)                                                   \
    X(SetRealInputDerivatives) X(GetRealOutputDerivatives) X(DoStep) X(CancelStep)              \
    X(GetStatus) X(GetRealStatus) X(GetIntegerStatus) X(GetBooleanStatus) X(GetStringStatus)
#define VTFMU_FMI2_FUNCTIONS(X)                                                                 \
    VTFMU_FMI2_COMMON_FUNCTIONS(X)                                                              \
    VTFMU_FMI2_MODEL_EXCHANGE_FUNCTIONS(X)                                                      \
    VTFMU_FMI2_CO_SIMULATION_FUNCTIONS(X)

namespace vt::test {

// Members are named like the exports without "fmi2": fmu().GetVersion(),
// fmu().DoStep(c, t, h, fmi2True), ... plus fmu().getver().
struct HostLibrary {
#define VTFMU_HOST_MEMBER(name) fmi2##name##TYPE* name = nullptr;
    VTFMU_FMI2_FUNCTIONS(VTFMU_HOST_MEMBER)
#undef VTFMU_HOST_MEMBER
    getverTYPE* getver = nullptr;

    void* handle = nullptr;
    std::string path;
};

// Loads the library on first use (once per process; it is never unloaded).
// When $VTFMU_LIBRARY is unset, dlopen fails or any entry point is missing,
// throws std::runtime_error naming the problem, every time it is called, so
// each test that needs the library fails with that text.
const HostLibrary& fmu();

// The 44 exported FMI 2.0 names ("fmi2GetTypesPlatform", ...), in header order.
std::vector<std::string> fmi2ExportNames();

// Empty when `exported` is exactly the library's export table (the FMI 2.0
// names and getver); otherwise the names missing and those not expected.
std::string exportTableDifference(const std::set<std::string>& exported);

// $VTFMU_LIBRARY; throws when unset.
std::string libraryPath();

// $VTFMU_TEST_VARIANT: "scripted", "minimal", "noclass" or "nojvm", for a
// program registered with several class-path variants; "" when unset.
std::string testVariant();

}  // namespace vt::test
