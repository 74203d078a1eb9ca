// The communication points of a run: t_k = start + k * step, the last one
// moved onto stop, so that no rounding accumulates over many steps.
#pragma once

#include <cstddef>

namespace vt::runner {

class TimeGrid {
public:
    // Throws RunError(Exit::usage) for a step that is not positive, a stop
    // before the start, or more points than a run can hold.
    TimeGrid(double start, double stop, double step);

    std::size_t steps() const noexcept { return steps_; }
    // Point k for k in [0, steps()]; point steps() is exactly stop.
    double at(std::size_t k) const noexcept;
    double start() const noexcept { return start_; }
    double stop() const noexcept { return stop_; }

private:
    double start_;
    double stop_;
    double step_;
    std::size_t steps_;
};

}  // namespace vt::runner
