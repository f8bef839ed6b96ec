// A gauge's change points: (time, value) pairs in time order, each the value
// that held from its time on. A gauge is read when time is about to move on
// and once at the end, so a point is the state an instant settled into.
#pragma once

#include <utility>
#include <vector>

namespace interp {

using GaugePoints = std::vector<std::pair<double, double>>;

// Records the value read at `time` (no earlier than the last point's): a
// second reading at the last point's time replaces its value, and no two
// consecutive points have the same value (compared bit for bit, so -0 and
// +0 differ and a NaN equals the same NaN).
void record_gauge(GaugePoints& points, double time, double value);

}  // namespace interp
