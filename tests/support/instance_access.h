// Direct access to the instance record behind an fmi2Component, for tests
// that must put an instance into a given state, and standalone records for
// tests that run without any Java VM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fmi/instance.h"
#include "support/counting_allocator.h"

namespace vt::test {

inline vt::fmi::FmuInstance* asInstance(fmi2Component c) {
    return static_cast<vt::fmi::FmuInstance*>(c);
}
inline void setState(fmi2Component c, std::uint32_t state) { asInstance(c)->state = state; }
inline std::uint32_t stateOf(fmi2Component c) { return asInstance(c)->state; }

struct StandaloneOptions {
    std::string name = "standalone";
    std::int32_t realCount = 5;
    std::uint32_t state = vt::fmi::modelInstantiated;
    fmi2Type fmuType = fmi2CoSimulation;
    // On: loggingOn and every category flag set; off: all clear.
    bool loggingOn = true;
    fmi2CallbackFunctions callbacks = hostCallbacks();
};

// An instance record made by the test, not by fmi2Instantiate: it has no Java
// session, realValues holds realCount zeros, callbacks points at
// ownCallbacks. Pass component() to exports that must refuse or answer
// without reaching Java; never to fmi2FreeInstance (the destructor frees it).
class StandaloneInstance {
public:
    explicit StandaloneInstance(const StandaloneOptions& options = StandaloneOptions());
    ~StandaloneInstance();
    StandaloneInstance(const StandaloneInstance&) = delete;
    StandaloneInstance& operator=(const StandaloneInstance&) = delete;

    fmi2Component component() const { return record_; }
    vt::fmi::FmuInstance* record() const { return record_; }

private:
    vt::fmi::FmuInstance* record_;
    std::vector<char> name_;
    std::vector<char> guid_;
    std::vector<fmi2Real> reals_;
};

}  // namespace vt::test
