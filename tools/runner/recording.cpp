/*
 * Decides which variables a run records and at which steps it writes a row. selectRecorded
 * resolves each --record entry by exact name first and then as a shell pattern through fnmatch. It
 * keeps the order of first mention, drops repeats and rejects the independent variable.
 * stepsPerRow turns the output interval into a whole number of steps. rowCount counts the rows
 * that isRowPoint selects for that stride.
 */
#include "runner/recording.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>

#include "runner/errors.h"
#include "runner/results.h"

namespace vt::runner {

// Without names, the outputs are returned exactly as md.withCausality gives them.
std::vector<const Variable*> selectRecorded(const ModelDescription& md, const std::vector<std::string>& names) {
    if (names.empty()) return md.withCausality(Causality::Output);
    std::vector<const Variable*> chosen;
    // A linear search keeps the order of first mention, so "x, x*" records x only once.
    auto add = [&](const Variable* v) {
        if (std::find(chosen.begin(), chosen.end(), v) == chosen.end()) chosen.push_back(v);
    };
    for (const std::string& given : names) {
        // "x, y" is two names: blanks around a name are the list's, not the name's.
        const std::size_t first = given.find_first_not_of(" \t");
        // Blanks and tabs are trimmed at both ends: " x " becomes "x". An entry of only blanks
        // becomes empty and is rejected.
        const std::string name =
            first == std::string::npos ? std::string() : given.substr(first, given.find_last_not_of(" \t") - first + 1);
        if (name.empty()) throw RunError(Exit::usage, "--record: an empty variable name");
        // An exact name first: names such as "der(x)" or "a[1]" are no patterns.
        if (const Variable* v = md.find(name)) {
            if (v->causality == Causality::Independent)
                throw RunError(Exit::inputMismatch, "--record: \"" + name +
                                                        "\" is the independent variable, which is the time column");
            add(v);
            continue;
        }
        bool matched = false;
        // Only names containing *, ? or [ are tried as patterns. Any other name that was not found
        // goes straight to the error.
        if (name.find_first_of("*?[") != std::string::npos) {
            for (const Variable& v : md.variables) {
                // Time is the first column already.
                if (v.causality == Causality::Independent) continue;
                if (fnmatch(name.c_str(), v.name.c_str(), 0) == 0) {
                    add(&v);
                    matched = true;
                }
            }
        }
        if (!matched)
            throw RunError(Exit::inputMismatch, "--record: the model has no variable \"" + name + "\"" +
                                                    (name.find_first_of("*?[") != std::string::npos ? " (no match)" : ""));
    }
    return chosen;
}

std::size_t stepsPerRow(double outputInterval, double step) {
    if (!std::isfinite(outputInterval) || outputInterval <= 0)
        throw RunError(Exit::usage, "--output-interval must be greater than 0");
    // A zero step gives an infinite ratio, which fails the 1e15 bound below. A negative ratio
    // fails the test whole < 1.
    const double ratio = outputInterval / step;
    const double whole = std::round(ratio);
    // Rounding of decimal fractions (0.3 / 0.1 = 2.9999999999999996) is not a remainder.
    if (whole < 1 || std::fabs(ratio - whole) > 1e-9 * std::max(1.0, whole) || whole > 1e15)
        throw RunError(Exit::usage, "--output-interval " + formatNumber(outputInterval, VarType::Real) +
                                        " is not a whole multiple of the step " + formatNumber(step, VarType::Real));
    return static_cast<std::size_t>(whole);
}

// Rows fall at 0, stride, 2·stride and so on, plus the final step when it is off that grid. Steps
// 10 with stride 3 gives 10/3 + 1 + 1 = 5 rows (0, 3, 6, 9, 10); steps 9 with stride 3 gives 4.
// The stride must not be 0.
std::size_t rowCount(std::size_t steps, std::size_t stride) noexcept {
    return steps / stride + 1 + (steps % stride != 0 ? 1 : 0);
}

}  // namespace vt::runner
