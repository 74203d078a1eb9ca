// The states an FMI 2.0 instance moves through, one bit each, so that an
// export's admitted states are an OR of them. A header of their own, so that
// tests can name states without seeing the instance record.
#pragma once

#include <cstdint>

namespace vt::fmi {

// One flag at a time lives in FmuInstance::state; masks OR them together.
enum ModelState : std::uint32_t {
    modelStartAndEnd = 1u << 0,
    modelInstantiated = 1u << 1,
    modelInitializationMode = 1u << 2,
    modelEventMode = 1u << 3,
    modelContinuousTimeMode = 1u << 4,
    modelStepComplete = 1u << 5,
    modelStepInProgress = 1u << 6,
    modelStepFailed = 1u << 7,
    modelStepCanceled = 1u << 8,
    modelTerminated = 1u << 9,
    modelError = 1u << 10,
    modelFatal = 1u << 11,
};

}  // namespace vt::fmi
