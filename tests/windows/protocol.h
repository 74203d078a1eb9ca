// The demo protocol that ties the Windows DLL to the Linux library: one run of
// an instance (instantiate, set up, initialise, steps with inputs, every real
// read after each, reset, a second short run, terminate, free) written down
// as a record of statuses and values. A Linux test drives the real library
// and the Java session class with it, a Windows host drives libvtfmu.dll and
// the stand-in VM's session class, and both compare with the same committed
// record, so their values are equal.
//
// The session class of both sides computes output k = 2 * input k + t + h;
// inputs and times are multiples of 1/8, so every value is exact in binary
// and is written exactly without the C library's number formatting.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fmi2/fmi2Functions.h"
#include "vtfmu/facts.h"

namespace vt::protocol {

struct Functions {
    fmi2InstantiateTYPE* Instantiate;
    fmi2FreeInstanceTYPE* FreeInstance;
    fmi2SetupExperimentTYPE* SetupExperiment;
    fmi2EnterInitializationModeTYPE* EnterInitializationMode;
    fmi2ExitInitializationModeTYPE* ExitInitializationMode;
    fmi2TerminateTYPE* Terminate;
    fmi2ResetTYPE* Reset;
    fmi2GetRealTYPE* GetReal;
    fmi2SetRealTYPE* SetReal;
    fmi2DoStepTYPE* DoStep;
};

using vtfmu::kGuid;
inline constexpr int kSteps = 100;
inline constexpr int kStepsAfterReset = 5;
inline constexpr double kStepSize = 0.125;

// The instances of the record, in its order: the demo run, and the two that
// a Windows host runs on two threads at once (the second with a character
// outside the BMP in its name, which reaches Java as a surrogate pair).
inline const std::vector<std::string>& names() {
    static const std::vector<std::string> list = {"demo", "left:3", "right \xF0\x9D\x84\x9E:1"};
    return list;
}

// What both session classes read from a name: the number after its last ':'
// is its count of inputs and outputs, 2 without one.
inline int dimensionOf(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? 2 : std::stoi(name.substr(colon + 1));
}

inline double inputValue(int step, int k) { return ((step * 3 + k * 5) % 11) * 0.25 - 1.0; }

// Exact for multiples of 1/8; the bits otherwise.
inline std::string formatValue(double v) {
    const double scaled = v * 8.0;
    if (std::isfinite(scaled) && scaled == std::floor(scaled) && std::fabs(scaled) < 1e15) {
        long long n = static_cast<long long>(scaled);
        const bool negative = n < 0;
        if (negative) n = -n;
        static const char* const kEighths[] = {"",   ".125", ".25", ".375",
                                               ".5", ".625", ".75", ".875"};
        return (negative ? "-" : "") + std::to_string(n / 8) + kEighths[n % 8];
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    char text[32];
    std::snprintf(text, sizeof text, "bits:%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// One instance's section of the record. `afterCall` runs after every FMI
// call with the call's name (a Windows host checks its VM there).
inline std::string run(const Functions& f, const std::string& name, const char* resources,
                       const fmi2CallbackFunctions* callbacks,
                       const std::function<void(const char*)>& afterCall = {}) {
    const auto after = [&](const char* call) {
        if (afterCall) afterCall(call);
    };
    std::string record = "== " + name + "\n";
    const auto status = [&](const char* what, fmi2Status s) {
        record += std::string(what) + " " + std::to_string(static_cast<int>(s)) + "\n";
        after(what);
    };
    const int n = dimensionOf(name);
    std::vector<fmi2ValueReference> all(static_cast<std::size_t>(3 * n));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<fmi2ValueReference>(i);
    const std::vector<fmi2ValueReference> inputs(all.begin() + 2 * n, all.end());

    fmi2Component c = f.Instantiate(name.c_str(), fmi2CoSimulation, kGuid, resources, callbacks,
                                    fmi2False, fmi2False);
    after("fmi2Instantiate");
    record += std::string("fmi2Instantiate ") + (c != nullptr ? "instance" : "null") + "\n";
    if (c == nullptr) return record;

    const auto reals = [&](const std::string& label) {
        std::vector<fmi2Real> values(all.size(), -7.0);
        const fmi2Status s = f.GetReal(c, all.data(), all.size(), values.data());
        record += label + " " + std::to_string(static_cast<int>(s)) + ":";
        for (double v : values) record += " " + formatValue(v);
        record += "\n";
        after("fmi2GetReal");
    };
    const auto steps = [&](int count, const char* label) {
        for (int step = 0; step < count; ++step) {
            std::vector<fmi2Real> u(inputs.size());
            for (std::size_t k = 0; k < u.size(); ++k) u[k] = inputValue(step, static_cast<int>(k));
            const fmi2Status set = f.SetReal(c, inputs.data(), inputs.size(), u.data());
            after("fmi2SetReal");
            const fmi2Status stepped = f.DoStep(c, step * kStepSize, kStepSize, fmi2True);
            after("fmi2DoStep");
            reals(std::string(label) + " " + std::to_string(step) + " set " +
                  std::to_string(static_cast<int>(set)) + " step " +
                  std::to_string(static_cast<int>(stepped)) + " reals");
        }
    };
    const auto initialise = [&] {
        status("fmi2SetupExperiment",
               f.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, kSteps * kStepSize));
        status("fmi2EnterInitializationMode", f.EnterInitializationMode(c));
        status("fmi2ExitInitializationMode", f.ExitInitializationMode(c));
        reals("initialised reals");
    };

    initialise();
    steps(kSteps, "step");
    status("fmi2Reset", f.Reset(c));
    initialise();
    steps(kStepsAfterReset, "after reset, step");
    status("fmi2Terminate", f.Terminate(c));
    f.FreeInstance(c);
    after("fmi2FreeInstance");
    record += "fmi2FreeInstance\n";
    return record;
}

}  // namespace vt::protocol
