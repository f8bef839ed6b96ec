/*
 * Keeps a gauge's history short by checking each reading against at most the last two points.
 */
#include "engine/gauge.h"

#include "base/num.h"

namespace interp {

void record_gauge(GaugePoints& points, double time, double value) {
  if (!points.empty() && points.back().first == time) {
    points.back().second = value;
    // After (1, 5), (2, 7), a reading of 5 at time 2 leaves only (1, 5).
    if (points.size() >= 2 && base::same_bits(points[points.size() - 2].second, value)) points.pop_back();
  } else if (points.empty() || !base::same_bits(points.back().second, value)) {
    points.emplace_back(time, value);
  }
}

}  // namespace interp
