#include "runner/start_values.h"

namespace vt::runner {

std::optional<std::string> whyStartNotSettable(const Variable& v) {
    if (v.variability == "constant") return std::string("a constant");
    switch (v.causality) {
        case Causality::Parameter:
            // Before initialisation a parameter of any other variability may be set.
            return std::nullopt;
        case Causality::Input:
            return std::string("an input; set it with --input");
        case Causality::Output:
        case Causality::Local: {
            // Outputs and locals with initial exact or approx take a start value from the host.
            const std::string initial = v.initial.empty() ? "calculated" : v.initial;
            if (initial == "exact" || initial == "approx") return std::nullopt;
            return std::string(v.causality == Causality::Output ? "an output" : "a local variable") +
                   " the model computes (initial=\"" + initial + "\"); it takes no start value";
        }
        case Causality::CalculatedParameter:
            return std::string("a calculated parameter, which the model computes");
        case Causality::Independent:
            return std::string("the independent variable (time); use --start");
    }
    return std::string("not settable");
}

}  // namespace vt::runner
