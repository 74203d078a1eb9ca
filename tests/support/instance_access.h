// The tests' window on the instance record behind an fmi2Component: the few
// things they read or put in place, and records made by the test itself
// (standalone ones for tests without a Java VM, host-allocated ones for
// fmi2FreeInstance). Only instance_access.cpp sees the record's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fmi/model_state.h"
#include "fmi2/fmi2Functions.h"
#include "support/counting_allocator.h"

namespace vt::test {

std::uint32_t stateOf(fmi2Component c);
// Puts the instance into a state no call sequence reaches cheaply.
void setState(fmi2Component c, std::uint32_t state);
fmi2Real timeOf(fmi2Component c);
// All of the instance's real values, as many as it holds.
std::vector<fmi2Real> realsOf(fmi2Component c);
std::int32_t realCountOf(fmi2Component c);
// Whether the next read asks the Java side for outputs again.
fmi2Boolean valuesDirtyOf(fmi2Component c);
fmi2Boolean newEventIterationOf(fmi2Component c);
fmi2Boolean loggingOnOf(fmi2Component c);
// One flag per logger category, in the library's category order.
std::vector<fmi2Boolean> logCategoriesOf(fmi2Component c);
// Lets the instance warn once more that outputs did not arrive.
void allowOutputsWarningAgain(fmi2Component c);
// The size of the record, the first block fmi2Instantiate asks the host for.
std::size_t instanceRecordSize();

struct StandaloneOptions {
    std::string name = "standalone";
    std::int32_t realCount = 5;
    std::uint32_t state = vt::fmi::modelInstantiated;
    fmi2Type fmuType = fmi2CoSimulation;
    // On: loggingOn and every category flag set; off: all clear.
    bool loggingOn = true;
    // On: the next read asks the Java side for outputs, as after fmi2Instantiate.
    bool valuesDirty = false;
    fmi2CallbackFunctions callbacks = hostCallbacks();
};

// An instance record made by the test, not by fmi2Instantiate: it has no Java
// session, its realCount reals are zeros, and it keeps its own copy of
// callbacks. Pass component() to exports that must refuse or answer without
// reaching Java; never to fmi2FreeInstance (the destructor frees it).
class StandaloneInstance {
public:
    explicit StandaloneInstance(const StandaloneOptions& options = StandaloneOptions());
    ~StandaloneInstance();
    StandaloneInstance(const StandaloneInstance&) = delete;
    StandaloneInstance& operator=(const StandaloneInstance&) = delete;

    fmi2Component component() const { return record_; }

private:
    fmi2Component record_;
    std::vector<char> name_;
    std::vector<char> guid_;
    std::vector<fmi2Real> reals_;
};

// A record made the way fmi2Instantiate makes one, every block from
// countingAllocate (nine: the record, five reals, three empty value arrays,
// one event-indicator flag, copies of the name, a GUID and a resource
// location), with hostCallbacks(), for fmi2FreeInstance to give back.
fmi2Component hostAllocatedInstance(const char* name, std::uint32_t state, bool loggingOn);

}  // namespace vt::test
