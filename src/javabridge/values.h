// The model's dimensions as the Java side reports them, and the layout of the
// real values by value reference: outputs, a copy of the outputs, inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diag/trace.h"
#include "fmi2/fmi2Functions.h"
#include "javabridge/calls.h"
#include "javabridge/dimension.h"
#include "javabridge/bridge.h"

namespace vt::bridge {

// An instance's real values as the bridge sees them. Every access stays
// inside the realCount entries, whatever the Java side answers.
struct RealValues {
    InstanceName name;
    fmi2Real* values;
    std::int32_t count;
    fmi2Boolean* valuesDirty;
};

std::int32_t getNumberOfReals(const InstanceName& name);
std::int32_t getNumberOfOutputs(const InstanceName& name);
std::int32_t getNumberOfInputs(const InstanceName& name);

// What one getData delivered: the number of values, and why none arrived
// when getData gave no array.
struct OutputDelivery {
    std::size_t count;
    std::string missing;
    // The Java method that delivered them, for the host's warning.
    const char* method = "getData";
};
// Empty when the delivery holds every one of nOut outputs; otherwise what
// did not arrive, for the host's warning.
std::string outputShortfall(const OutputDelivery& delivery, std::int32_t nOut);

// Runs inside the caller's AttachScope.
OutputDelivery fetchOutputs(const AttachScope& scope, const RealValues& reals);
// Fetches the outputs first when the instance is exactly in initialisation
// mode, then refreshes the copy block. Returns the outputShortfall of that
// fetch (empty when nothing was fetched).
std::string calculateValues(const RealValues& reals, bool initializationMode);
// `traced`: diag::linesWanted(), asked once for a whole loop of reads.
inline fmi2Real getReal(const RealValues& reals, fmi2Real time, fmi2ValueReference vr, bool traced) {
    const fmi2Real value = reals.values[vr];
    if (traced) diag::traceLine("getReal  time: ", time, "  vr:", vr, "  value: ", value);
    return value;
}
// The inputs block for a step: entries 2*nOut .. 2*nOut+nIn-1, in place.
struct InputBlock {
    const fmi2Real* values;
    std::size_t count;
};
InputBlock gatherInputs(const RealValues& reals, std::int32_t nOut, std::int32_t nIn);

// A step on the batched path (reals.name.batched()): the inputs go in, the
// model steps, and on fmi2OK its outputs are already in the real values, as
// fetchOutputs would have put them; `delivery` says what arrived. Runs
// inside the caller's AttachScope.
fmi2Status stepBatched(const AttachScope& scope, const RealValues& reals, fmi2Real time,
                       fmi2Real stepSize, const InputBlock& inputs, OutputDelivery& delivery,
                       CallFailure* failure);

}  // namespace vt::bridge
