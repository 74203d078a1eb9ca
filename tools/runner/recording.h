// What a run writes: which variables (--record) and at which of its
// communication points (--output-interval).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runner/model_description.h"

namespace vt::runner {

// The variables named by --record, in the order given; a name may be a
// pattern with * ? [...] (as in a shell). Without names: the outputs.
// Throws RunError(Exit::inputMismatch) for a name or pattern that matches
// no variable.
std::vector<const Variable*> selectRecorded(const ModelDescription& md, const std::vector<std::string>& names);

// How many steps lie between two rows. Throws RunError(Exit::usage) when
// the interval is not a whole multiple of the step.
std::size_t stepsPerRow(double outputInterval, double step);

// The rows of a run of `steps` steps: every `stride`-th point, and the
// last point even when it falls between two of them.
inline bool isRowPoint(std::size_t k, std::size_t stride, std::size_t steps) noexcept {
    return k % stride == 0 || k == steps;
}
std::size_t rowCount(std::size_t steps, std::size_t stride) noexcept;

}  // namespace vt::runner
