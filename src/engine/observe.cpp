#include "engine/observe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/num.h"

namespace interp {

namespace {

// The room for the samples of `window` when `held` fill the lists at `time`.
std::size_t room_for(std::size_t held, double time, const Window& window) {
  constexpr std::size_t kFirst = 16;
  if (held < kFirst) return kFirst;
  const double passed = time - window.start, whole = window.end - window.start;
  if (!(passed > 0) || !std::isfinite(whole) || !(whole >= passed)) return 2 * held;
  const double rate_to_end = static_cast<double>(held) * (whole / passed);
  const double wanted = rate_to_end + rate_to_end / 16;
  // Once a sixty-fourth of the window has passed the lists take all the room
  // the rate foretells (at most 68 times what they hold): a steady run then
  // moves its samples while they are few, not half of them at its last
  // growth. Earlier, the rate may be a burst's, and they grow at most eight
  // times.
  const std::size_t least = held + held / 4;
  if (passed * 64 >= whole) return std::max(least, static_cast<std::size_t>(wanted));
  const std::size_t most = 8 * held;
  if (!(wanted < static_cast<double>(most))) return most;
  return std::max(least, static_cast<std::size_t>(wanted));
}

}  // namespace

void ObserveStat::record(double x, double time, uint64_t session, double turn,
                         const Window& window) {
  if (samples.size() == samples.capacity()) {
    const std::size_t room = room_for(samples.size(), time, window);
    samples.reserve(room);
    marks.reserve(room);
  }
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
