#include "engine/gauge.h"

#include <bit>
#include <cstdint>

namespace interp {

namespace {

bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

void record_gauge(GaugePoints& points, double time, double value) {
  if (!points.empty() && points.back().first == time) {
    points.back().second = value;
    if (points.size() >= 2 && same(points[points.size() - 2].second, value)) points.pop_back();
  } else if (points.empty() || !same(points.back().second, value)) {
    points.emplace_back(time, value);
  }
}

}  // namespace interp
