#include "engine/observe.h"

#include <limits>
#include <utility>

#include "base/num.h"

namespace interp {

void ObserveStat::record(double x, double time, uint64_t session, double turn) {
  moments.push(x);
  samples.push_back(x);
  marks.push_back({time, session, base::saturating<uint32_t>(turn)});
}

report::ObserveReport ObserveStat::report(std::string name) && {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  uint64_t n = moments.count;
  double mean = moments.mean_or_nan();
  double variance = n > 1 ? moments.m2 / static_cast<double>(n - 1) : kNaN;
  report::ObserveReport row;
  row.name = std::move(name);
  row.count = n;
  row.mean = mean;
  row.cv2 = variance / (mean * mean);
  // Batches of a single sample hide the correlation between neighbours: the
  // half-width is given only from two samples per batch on.
  row.ci = samples.size() >= 40 ? stats::batch_means(samples, 20).half_width
                                : std::numeric_limits<double>::infinity();
  row.p99 = stats::quantile(samples, 0.99);
  row.samples = std::move(samples);
  row.marks = std::move(marks);
  return row;
}

}  // namespace interp
