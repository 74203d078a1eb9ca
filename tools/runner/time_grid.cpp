#include "runner/time_grid.h"

#include <cmath>
#include <string>

#include "runner/errors.h"

namespace vt::runner {

namespace {
// A run keeps its rows in memory for the table and the plot.
constexpr double kMaxSteps = 1e8;
}

TimeGrid::TimeGrid(double start, double stop, double step) : start_(start), stop_(stop), step_(step) {
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step))
        throw RunError(Exit::usage, "start, stop and step must be finite numbers");
    if (step <= 0) throw RunError(Exit::usage, "--step must be greater than 0");
    if (stop < start) throw RunError(Exit::usage, "--stop must not be before --start");
    const double ratio = (stop - start) / step;
    if (!(ratio <= kMaxSteps))
        throw RunError(Exit::usage, "the run would take more than 1e8 steps; use a larger --step");
    // A remainder below a millionth of a step is rounding, not a step of its
    // own: (1.0 - 0) / 0.1 is 10.000000000000002 and must give 10 steps.
    auto whole = static_cast<std::size_t>(std::floor(ratio));
    if (ratio - static_cast<double>(whole) > 1e-6) ++whole;
    steps_ = whole;
    if (steps_ > 1 && start_ + static_cast<double>(steps_ - 1) * step_ >= stop_) --steps_;
}

double TimeGrid::at(std::size_t k) const noexcept {
    if (k >= steps_) return stop_;
    return start_ + static_cast<double>(k) * step_;
}

}  // namespace vt::runner
