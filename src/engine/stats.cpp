#include "engine/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/num.h"
#include "base/panic.h"

namespace stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ln 1.01 as the nearest double; std::log(1.01) is one ulp-scale off and would
// move values at bucket edges into other buckets.
constexpr double kLogStep = 0.009950330853168083;

int32_t log_bucket(double x) {
  if (!(x > 0)) return LogHistogram::kNonPositive;
  return base::saturating<int32_t>(std::floor(std::log(x) / kLogStep));
}

// ceil(x) as a count: 0 for a negative or NaN x, saturated at the top.
uint64_t ceil_count(double x) { return base::saturating<uint64_t>(std::ceil(x)); }

// The batch of the window that time x falls in, clamped to 0 ... k - 1.
std::size_t batch_of(double x, double t0, double width, std::size_t k) {
  return std::min(base::saturating<std::size_t>((x - t0) / width), k - 1);
}

}  // namespace

double RunningMean::mean_or_nan() const { return count > 0 ? mean : kNaN; }

double TimeAverage::read(double end) const {
  double span = end - start;
  if (!(span > 0)) return value;
  return (area + value * (end - last)) / span;
}

uint32_t Levels::add() {
  const auto i = static_cast<uint32_t>(slot_.size());
  slot_.push_back(kParked);
  parked_area_.push_back(0.0);
  for (auto* v : {&value_, &area_}) v->reserve(slot_.size());
  which_.reserve(slot_.size());
  // Set in place: each level stands at its own index among those set at
  // every instant.
  if (!parks_) unpark(i, 0.0);
  return i;
}

void Levels::unpark(uint32_t i, double level) {
  // Its area is the parked one: +0 × Δt added nothing to it (a non-finite
  // Δt aside, after which every read is NaN).
  slot_[i] = static_cast<uint32_t>(which_.size());
  which_.push_back(i);
  value_.push_back(level);
  area_.push_back(parked_area_[i]);
}

void Levels::park(uint32_t i) {
  // The last one takes its place.
  const uint32_t at = slot_[i];
  parked_area_[i] = area_[at];
  const uint32_t moved = which_.back();
  which_[at] = moved;
  value_[at] = value_.back();
  area_[at] = area_.back();
  slot_[moved] = at;
  slot_[i] = kParked;
  which_.pop_back();
  value_.pop_back();
  area_.pop_back();
}

namespace {

// TimeAverage::set with the shared `last`: each area gets its one addition
// per instant, area + value × dt, as many areas at a time as `Vector` has
// lanes (the same products and sums, lane by lane, in the same rounding
// mode; no fused multiply-add).
using Two = double __attribute__((vector_size(16)));
using Four = double __attribute__((vector_size(32)));

template <class Vector>
inline void add_areas_by(double* area, const double* value, std::size_t n, double dt) {
  constexpr std::size_t Lanes = sizeof(Vector) / sizeof(double);
  Vector d;
  for (std::size_t l = 0; l < Lanes; ++l) d[l] = dt;
  std::size_t k = 0;
  for (; k + Lanes <= n; k += Lanes) {
    Vector a, v;
    std::memcpy(&a, area + k, sizeof a);
    std::memcpy(&v, value + k, sizeof v);
    a += v * d;
    std::memcpy(area + k, &a, sizeof a);
  }
  for (; k < n; ++k) area[k] += value[k] * dt;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four lanes where the processor has AVX.
__attribute__((target("avx"))) void add_areas_avx(double* area, const double* value,
                                                   std::size_t n, double dt) {
  add_areas_by<Four>(area, value, n, dt);
}

bool has_avx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#endif

void add_areas(double* area, const double* value, std::size_t n, double dt) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx = has_avx();
  if (avx) return add_areas_avx(area, value, n, dt);
#endif
  add_areas_by<Two>(area, value, n, dt);
}

}  // namespace

void Levels::advance(double time) {
  const double dt = time - last_;
  double* area = area_.data();
  const double* value = value_.data();
  // A few levels (a small model's) are quicker added one by one here than
  // in a call or a loop.
  switch (value_.size()) {
    case 3:
      area[2] += value[2] * dt;
      [[fallthrough]];
    case 2:
      area[1] += value[1] * dt;
      [[fallthrough]];
    case 1:
      area[0] += value[0] * dt;
      [[fallthrough]];
    case 0:
      break;
    default:
      add_areas(area, value, value_.size(), dt);
  }
  last_ = time;
}

void Levels::restart(double time) {
  std::fill(parked_area_.begin(), parked_area_.end(), 0.0);
  std::fill(area_.begin(), area_.end(), 0.0);
  last_ = time;
  start_ = time;
}

TimeAverage Levels::operator[](uint32_t i) const {
  const uint32_t k = slot_[i];
  if (k == kParked) return TimeAverage{0.0, last_, parked_area_[i], start_};
  return TimeAverage{value_[k], last_, area_[k], start_};
}

// Finite positive doubles have keys between these (ln of the smallest
// subnormal is -744.4, of the largest double 709.8): growing the dense array
// ahead of the keys seen never passes them.
constexpr int32_t kLowestKey = -75000;
constexpr int32_t kHighestKey = 72000;

void LogHistogram::push_new(double x) {
  // Equal values have equal keys (NaN is never equal, and +0 and -0 share
  // the non-positive key). A positive value equal to the last one has its
  // bits and went into the same bucket, whose range holds it already.
  const bool repeat = x == last_ && x > 0;
  if (!(x == last_)) {
    last_ = x;
    last_key_ = log_bucket(x);
  }
  const int32_t key = last_key_;
  Bucket* b = nullptr;
  if (key == kNonPositive) {
    b = &low_;
  } else if (key == INT32_MAX) {
    b = &high_;
  } else {
    if (dense_.empty()) {
      first_ = key;
      dense_.resize(1);
    } else if (key < first_) {
      // Grow by at least half the array, so that keys arriving in descending
      // order cost amortised constant time.
      int32_t size = static_cast<int32_t>(dense_.size());
      int32_t to = std::max(std::min(key, first_ - size / 2), kLowestKey);
      dense_.insert(dense_.begin(), static_cast<std::size_t>(first_ - to), Bucket{});
      first_ = to;
    } else if (key - first_ >= static_cast<int32_t>(dense_.size())) {
      int32_t size = static_cast<int32_t>(dense_.size());
      int32_t last = std::min(std::max(key, first_ + size - 1 + size / 2), kHighestKey);
      dense_.resize(static_cast<std::size_t>(last - first_ + 1));
    }
    b = &dense_[static_cast<std::size_t>(key - first_)];
  }
  if (b->count == 0) b->min = b->max = x;
  ++b->count;
  if (!repeat) {
    b->min = std::fmin(b->min, x);
    b->max = std::fmax(b->max, x);
  }
  ++count_;
  sum_ += x;
}

template <class F>
void LogHistogram::walk(F&& f) const {
  if (low_.count > 0 && f(kNonPositive, low_)) return;
  for (std::size_t i = 0; i < dense_.size(); ++i)
    if (dense_[i].count > 0 && f(first_ + static_cast<int32_t>(i), dense_[i])) return;
  if (high_.count > 0) f(INT32_MAX, high_);
}

std::vector<std::pair<int32_t, LogHistogram::Bucket>> LogHistogram::buckets() const {
  std::vector<std::pair<int32_t, Bucket>> out;
  walk([&](int32_t key, const Bucket& b) {
    out.emplace_back(key, b);
    return false;
  });
  return out;
}

double LogHistogram::quantile(double q) const {
  if (count_ == 0) return kNaN;
  uint64_t rank = std::clamp<uint64_t>(ceil_count(q * static_cast<double>(count_)), 1, count_);
  uint64_t seen = 0;
  double found = kNaN;
  bool reached = false;
  walk([&](int32_t key, const Bucket& b) {
    seen += b.count;
    if (seen < rank) return false;
    // The geometric middle of the bucket, kept inside what was really pushed.
    double v = key == kNonPositive ? 0.0 : std::exp((key + 0.5) * kLogStep);
    if (v < b.min) v = b.min;
    if (v > b.max) v = b.max;
    found = v;
    reached = true;
    return true;
  });
  if (!reached) base::unreachable("the ranks add up to n");
  return found;
}

Estimate batch_means(std::span<const double> samples, std::size_t b) {
  if (b == 0) base::unreachable("batch means need at least one batch");
  if (b == 1 || samples.size() < b) return {kNaN, kInf};
  std::size_t size = samples.size() / b;
  std::vector<double> means(b);
  double total = 0;
  for (std::size_t j = 0; j < b; ++j) {
    double sum = 0;
    for (std::size_t i = j * size; i < (j + 1) * size; ++i) sum += samples[i];
    means[j] = sum / static_cast<double>(size);
    total += means[j];
  }
  double m = total / static_cast<double>(b);
  double squares = 0;
  for (double bm : means) squares += (bm - m) * (bm - m);
  // Two-sided 95% Student t for 19 degrees of freedom; the normal's 2 else.
  double t = b == 20 ? 2.093 : 2.0;
  double half_width =
      t * std::sqrt(squares / static_cast<double>(b - 1) / static_cast<double>(b));
  return {m, half_width};
}

namespace {

// The key of the total order as an unsigned number, so that its leading
// bits order the values as the whole key does.
uint64_t unsigned_key(double v) {
  return static_cast<uint64_t>(base::total_order_key(v)) ^ (uint64_t{1} << 63);
}

// The key at `rank` (from 0) among `keys`, which it reorders.
int64_t select(std::vector<int64_t>& keys, std::size_t rank) {
  auto at = keys.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(keys.begin(), at, keys.end());
  return *at;
}

}  // namespace

double quantile(std::span<const double> samples, double q) {
  if (samples.empty()) return kNaN;
  // The element a stable sort in the total order would put at the rank:
  // values with equal keys are the same bits, so selecting on the keys alone
  // finds it without sorting.
  const uint64_t n = samples.size();
  const uint64_t r = ceil_count(q * static_cast<double>(n));
  std::size_t rank = r == 0 ? 0 : std::min(r, n) - 1;
  std::vector<int64_t> keys;
  // Many samples: the keys' leading 16 bits (sign, exponent and four bits
  // of the fraction) sort them into buckets in order, counted in one pass
  // that copies nothing; the rank falls in one bucket, and only its keys
  // are selected among. A copy of every key would cost as much memory as
  // the samples, most of it fresh pages, and a selection over all of them.
  constexpr std::size_t kCopyBelow = std::size_t{1} << 14;
  constexpr int kShift = 48;
  if (n >= kCopyBelow) {
    std::vector<uint64_t> counts(std::size_t{1} << (64 - kShift), 0);
    for (double v : samples) ++counts[unsigned_key(v) >> kShift];
    uint64_t bucket = 0;
    while (rank >= counts[bucket]) rank -= counts[bucket++];
    keys.reserve(counts[bucket]);
    for (double v : samples)
      if (unsigned_key(v) >> kShift == bucket) keys.push_back(base::total_order_key(v));
  } else {
    keys.resize(n);
    std::transform(samples.begin(), samples.end(), keys.begin(), base::total_order_key);
  }
  const int64_t key = select(keys, rank);
  return std::bit_cast<double>(base::total_order_key(std::bit_cast<double>(key)));
}

TimeStats time_stats(std::span<const std::pair<double, double>> points, std::size_t k, double t0,
                     double t1) {
  TimeStats out{kNaN, kInf, kNaN, kNaN};
  if (k == 0 || points.empty() || !(t1 - t0 > 0)) return out;
  double width = (t1 - t0) / static_cast<double>(k);
  std::vector<double> batches(k, 0.0);
  double integral = 0;
  double min = kInf, max = -kInf;
  for (std::size_t i = 0; i < points.size(); ++i) {
    double start = std::max(points[i].first, t0);
    double end = i + 1 < points.size() ? std::min(points[i + 1].first, t1) : t1;
    if (!(start < end)) continue;
    double v = points[i].second;
    integral += (end - start) * v;
    min = std::fmin(min, v);
    max = std::fmax(max, v);
    // Visit one batch beyond each end so that rounding at a batch edge loses
    // no overlap.
    std::size_t first = batch_of(start, t0, width, k);
    std::size_t last = batch_of(end, t0, width, k);
    first = first > 0 ? first - 1 : 0;
    last = std::min(last + 1, k - 1);
    for (std::size_t j = first; j <= last; ++j) {
      double lo = t0 + static_cast<double>(j) * width;
      double hi = j + 1 == k ? end : t0 + static_cast<double>(j + 1) * width;
      double overlap = std::min(end, hi) - std::max(start, lo);
      if (overlap > 0) batches[j] += v * overlap;
    }
  }
  out.mean = integral / (t1 - t0);
  out.min = min;
  out.max = max;
  if (k >= 2) {
    for (double& b : batches) b /= width;
    out.half_width = batch_means(batches, k).half_width;
  }
  return out;
}

}  // namespace stats
