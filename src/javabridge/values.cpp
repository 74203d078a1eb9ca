/*
 * Reads the model's dimensions, moves its outputs into the real-value array and splits that array
 * into its blocks: outputs at 0..nOut-1, their copy at nOut..2*nOut-1, inputs from 2*nOut on. A
 * batched instance answers dimensions from its cached layout and gets outputs from doStepBatched;
 * otherwise each dimension is a getProp call and outputs come from getData. Every index is bounded
 * by the array's count, so Java's answers never drive a write outside it.
 */
#include "javabridge/values.h"

#include <algorithm>

#include "diag/trace.h"
#include "javabridge/calls.h"
#include "javabridge/session.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceWide;

std::int32_t getNumberOfReals(const InstanceName& name) {
    // A batched instance's layout was read once, so this needs no Java call; otherwise each call
    // asks getProp again.
    return name.batched() ? name.layout->reals : callGetProp(name, PropertyKey::numberOfReals);
}

std::int32_t getNumberOfOutputs(const InstanceName& name) {
    return name.batched() ? name.layout->outputs : callGetProp(name, PropertyKey::numberOfOutputs);
}

std::int32_t getNumberOfInputs(const InstanceName& name) {
    return name.batched() ? name.layout->inputs : callGetProp(name, PropertyKey::numberOfInputs);
}

std::string outputShortfall(const OutputDelivery& delivery, std::int32_t nOut) {
    // Nothing is reported when no outputs are expected or all of them arrived.
    if (nOut <= 0 || delivery.count >= static_cast<std::size_t>(nOut)) return {};
    // A non-empty `missing` means getData gave no array at all, which is reported instead of a
    // count.
    if (!delivery.missing.empty()) return "no outputs arrived: " + delivery.missing;
    // E.g. 2 values for 3 outputs gives "<class>.getData answered 2 values for 3 outputs
    // (number_of_outputs)".
    return std::string(kSessionClassSimpleName) + "." + delivery.method + " answered " +
           std::to_string(delivery.count) +
           (delivery.count == 1 ? " value" : " values") + " for " + std::to_string(nOut) +
           " outputs (number_of_outputs)";
}

namespace {

std::size_t capacityOf(const RealValues& reals) {
    // A negative count gives capacity 0, so nothing is written into the array.
    return static_cast<std::size_t>(std::max<std::int32_t>(reals.count, 0));
}

// What arrived of the outputs, which are in place already.
void tookOutputs(const RealValues& reals, const OutputDelivery& delivery) {
    traceLine("getoutputsfromveltra. outputs.size: ", static_cast<std::uint64_t>(delivery.count));
    // A count above the capacity that was passed to the call is only traced here.
    if (delivery.count > capacityOf(reals)) {
        traceLine("getoutputsfromveltra. clipped to number_of_reals: ", reals.count);
    }
    *reals.valuesDirty = fmi2True;
}

}  // namespace

OutputDelivery fetchOutputs(const AttachScope& scope, const RealValues& reals) {
    traceWide(u"getoutputsfromveltra");
    OutputDelivery delivery{0, {}};
    delivery.count = callGetData(scope, reals.name, reals.values, capacityOf(reals), &delivery.missing);
    tookOutputs(reals, delivery);
    return delivery;
}

fmi2Status stepBatched(const AttachScope& scope, const RealValues& reals, fmi2Real time,
                       fmi2Real stepSize, const InputBlock& inputs, OutputDelivery& delivery,
                       CallFailure* failure) {
    // Naming doStepBatched makes a later shortfall message point at the method that actually
    // answered.
    delivery = OutputDelivery{0, {}, "doStepBatched"};
    const fmi2Status result =
        callDoStepBatched(scope, reals.name, time, stepSize, inputs.values, inputs.count, reals.values,
                          capacityOf(reals), delivery.count, failure);
    // On failure the values are not marked dirty, and `delivery` is left holding whatever count
    // the call reported.
    if (result != fmi2OK) return result;
    traceWide(u"getoutputsfromveltra");
    tookOutputs(reals, delivery);
    return fmi2OK;
}

std::string calculateValues(const RealValues& reals, bool initializationMode) {
    traceWide(u"calculateValues");
    bool fetched = false;
    OutputDelivery delivery{0, {}};
    // Only the fetch needs Java here (a plain path's dimension query attaches
    // by itself): a batched model's refresh after a step makes no JNI call.
    if (initializationMode) {
        AttachScope scope;
        traceWide(u"modelInitializationMode");
        delivery = fetchOutputs(scope, reals);
        fetched = true;
    }
    const std::int32_t nOut = getNumberOfOutputs(reals.name);
    std::string shortfall = fetched ? outputShortfall(delivery, nOut) : std::string();
    // No outputs means no copy block, so only the shortfall is returned.
    if (nOut <= 0) return shortfall;
    // The copy block is nOut..2*nOut-1; only the part inside the array is written.
    const std::int64_t room = std::max<std::int64_t>(std::int64_t{reals.count} - nOut, 0);
    // E.g. count 5, nOut 3: room is 2, so values[0..1] are copied to [3..4] and the trace notes
    // the clipping.
    const std::int64_t n = std::min<std::int64_t>(nOut, room);
    if (n < nOut) traceLine("calculateValues. copy clipped to: ", n);
    for (std::int64_t k = 0; k < n; ++k) reals.values[nOut + k] = reals.values[k];
    return shortfall;
}

InputBlock gatherInputs(const RealValues& reals, std::int32_t nOut, std::int32_t nIn) {
    if (nOut < 0 || nIn < 0) {
        traceLine("gatherInputs. negative dimension: nOut: ", nOut, ". nIn: ", nIn);
        // Negative dimensions are treated as zero so the offsets below stay inside the array.
        nOut = std::max(nOut, 0);
        nIn = std::max(nIn, 0);
    }
    // Computed in 64 bits so that doubling a large nOut cannot overflow.
    const std::int64_t start = 2 * std::int64_t{nOut};
    const std::int64_t room = std::max<std::int64_t>(std::int64_t{reals.count} - start, 0);
    const std::int64_t n = std::min<std::int64_t>(nIn, room);
    if (n < nIn) traceLine("gatherInputs. inputs clipped to: ", n);
    // E.g. count 6, nOut 3, nIn 2: start is 6 and room is 0, so an empty block is returned.
    if (n <= 0) return {nullptr, 0};
    return {reals.values + start, static_cast<std::size_t>(n)};
}

}  // namespace vt::bridge
