// Summary statistics of a run: running means, time-weighted levels, a
// log-bucket histogram, nearest-rank quantiles, and 95% half-widths by batch
// means. Every function is deterministic in its inputs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace stats {

// A mean with its 95% half-width.
struct Estimate {
  double mean;
  double half_width;
};

// A step function's summary over a window.
struct TimeStats {
  double mean;
  double half_width;
  double min;
  double max;
};

// Count, mean and sum of squared deviations of a stream of values (Welford),
// so that a mean costs no memory per value.
struct RunningMean {
  uint64_t count = 0;
  double mean = 0;
  double m2 = 0;

  void push(double x) {
    ++count;
    double d = x - mean;
    mean += d / static_cast<double>(count);
    m2 += d * (x - mean);
  }
  // The mean, or NaN before the first value.
  double mean_or_nan() const;
};

// The time average of a level that changes at instants: the integral of the
// level from `start` to `last` is `area`.
struct TimeAverage {
  double value = 0;
  double last = 0;
  double area = 0;
  double start = 0;

  void set(double level, double time) {
    area += value * (time - last);
    last = time;
    value = level;
  }
  // Forgets the past (at the warm-up's end); the level stays.
  void restart(double time) {
    area = 0;
    last = time;
    start = time;
  }
  // The average over [start, end]; the current level for an empty window.
  double read(double end) const;
};

// The time averages of many levels that are all set at the same instants
// (after every event) and restarted together, so that one `last` and one
// `start` serve them all. A level that is +0 and stays +0 is passed over: its
// set would add +0 × Δt to its area, which leaves it as it is. Every other
// level is set at every instant, changed or not, since v·Δt1 + v·Δt2 does
// not round as v·(Δt1 + Δt2); those are kept side by side, so that setting
// them is one pass over two arrays, `area += value × Δt` (`advance`), after
// which the levels that changed take their new values (`set`), a level
// that becomes +0 leaving the pass and one that stops being +0 joining it.
// (A non-finite Δt would make the passed-over areas NaN; but then the
// shared `last` is +inf or NaN, and every read after it, (area + value ×
// (end − last)) / (end − start), is NaN whatever the area, or the value
// itself for an empty window.) Passing levels over pays where they are many
// and most are +0 (a large model's stages and pools); a few levels are
// quicker set in place and each advanced at every instant, which reads the
// same.
class Levels {
 public:
  // Levels that are passed over at +0, or each set in place.
  explicit Levels(bool parks = true) : parks_(parks) {}
  // A new level, +0 from time 0; its index.
  uint32_t add();
  // Every level's area takes its value over the time since the last
  // instant: the first half of setting every level at `time`.
  void advance(double time);
  // The level from the instant `advance` reached on.
  void set(uint32_t i, double level) {
    if (!parks_) {
      value_[i] = level;
      return;
    }
    const uint32_t at = slot_[i];
    const bool zero = std::bit_cast<uint64_t>(level) == 0;
    if (at == kParked) {
      if (!zero) unpark(i, level);
    } else if (zero) {
      park(i);
    } else {
      value_[at] = level;
    }
  }
  // Forgets every average's past (at the warm-up's end); the levels stay.
  void restart(double time);
  // The level's average as a single one would keep it.
  TimeAverage operator[](uint32_t i) const;

 private:
  static constexpr uint32_t kParked = UINT32_MAX;
  bool parks_;
  // Into the levels set at every instant, with its area so far.
  void unpark(uint32_t i, double level);
  // Out of them, at +0, keeping its area.
  void park(uint32_t i);

  // Per average: its place among those set at every instant, or kParked
  // (its level and value are +0) with its area.
  std::vector<uint32_t> slot_;
  std::vector<double> parked_area_;
  // Those set at every instant, in no order (each is an accumulator of its
  // own): which average, its value and its area.
  // Their capacity is every average's, from `add`.
  std::vector<uint32_t> which_;
  std::vector<double> value_;
  std::vector<double> area_;
  double last_ = 0;
  double start_ = 0;
};

// Positive reals in buckets whose bounds grow by the factor 1.01, so that an
// engine's inter-token latencies cost memory by their spread, not their number.
// The buckets of finite values lie in one dense array over the keys seen so
// far (a push is an index, not a tree search); zero, negatives and NaN, and
// +inf, whose keys are the two ends of the key range, have a bucket each.
class LogHistogram {
 public:
  struct Bucket {
    uint64_t count = 0;
    double min = 0;
    double max = 0;
  };
  // Zero, negative values and NaN share this key.
  static constexpr int32_t kNonPositive = INT32_MIN;

  void push(double x) {
    // A positive value equal to the last one has its bits and its bucket,
    // whose range holds it already: only the counts and the sum move.
    // (Inline: an engine's decoders push runs of equal gaps.)
    if (x == last_ && x > 0 && last_key_ != INT32_MAX) {
      ++dense_[static_cast<std::size_t>(last_key_ - first_)].count;
      ++count_;
      sum_ += x;
      return;
    }
    push_new(x);
  }
  // `n` pushes of x, as many calls of push(x) make them: an iteration's
  // decoders that ran in the one before push equal gaps, counted at once.
  void push_n(double x, uint64_t n) {
    for (; n > 0 && !(x == last_ && x > 0 && last_key_ != INT32_MAX); --n) push_new(x);
    if (n == 0) return;
    dense_[static_cast<std::size_t>(last_key_ - first_)].count += n;
    count_ += n;
    // Added one by one, as the sum's roundings fall so.
    for (; n > 0; --n) sum_ += x;
  }
  // Nearest-rank quantile, within 0.5% of a value pushed into the bucket the
  // rank falls in and never outside that bucket's observed range; NaN when
  // empty.
  double quantile(double q) const;

  // The buckets that hold values, in ascending key order.
  std::vector<std::pair<int32_t, Bucket>> buckets() const;
  uint64_t count() const { return count_; }
  double sum() const { return sum_; }

 private:
  // Calls `f(key, bucket)` for every bucket that holds values, in ascending
  // key order, until it returns true.
  template <class F>
  void walk(F&& f) const;
  // A value that is not a positive repeat of the last one in a dense bucket.
  void push_new(double x);

  // The last value pushed and its key: an engine's decoders credit their
  // tokens at one instant, so runs of equal gaps are the common case.
  double last_ = std::numeric_limits<double>::quiet_NaN();
  int32_t last_key_ = kNonPositive;
  Bucket low_;                  // kNonPositive
  std::vector<Bucket> dense_;   // keys first_ ... first_ + size - 1
  int32_t first_ = 0;
  Bucket high_;                 // INT32_MAX: +inf, and finite values beyond it
  uint64_t count_ = 0;
  double sum_ = 0;
};

// The mean of b batch means and the 95% half-width of that mean; (NaN, +inf)
// when b is 1 or there are fewer samples than batches. The samples past the
// last whole batch are left out. b = 0 is a programmer error.
Estimate batch_means(std::span<const double> samples, std::size_t b);

// Nearest-rank quantile in the IEEE total order; NaN for no samples.
double quantile(std::span<const double> samples, double q);

// Summary of the step function through `points` (time, value), in time order,
// over [t0, t1], with the half-width from k equal batches of the window.
TimeStats time_stats(std::span<const std::pair<double, double>> points, std::size_t k, double t0,
                     double t1);

}  // namespace stats
