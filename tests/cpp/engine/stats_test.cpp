#include "engine/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/num.h"
#include "base/panic.h"
#include "engine/rng.h"
#include "engine/observe.h"
#include "support/expect.h"

namespace {

using support::internal_error;

constexpr double kInf = std::numeric_limits<double>::infinity();
// ln 1.01, the nearest double; std::log(1.01) is 0.009950330853168092.
constexpr double kLogStep = 0.009950330853168083;

// ---- log histogram

TEST(LogHistogram, BucketsBySteps) {
  stats::LogHistogram h;
  EXPECT_TRUE(std::isnan(h.quantile(0.5)));
  // 1.0201 = 1.01^2 lands in bucket 2 with the exact constant, but in bucket 1
  // with std::log(1.01).
  for (double x : {1.0201, 99.3, 100.1, 99.5, 0.0, -3.0, std::nan(""), kInf}) h.push(x);
  std::vector<int32_t> keys;
  std::map<int32_t, stats::LogHistogram::Bucket> buckets;
  for (const auto& [key, bucket] : h.buckets()) {
    keys.push_back(key);
    buckets[key] = bucket;
  }
  auto key = [](double x) { return static_cast<int32_t>(std::floor(std::log(x) / kLogStep)); };
  EXPECT_EQ(key(1.0201), 2);
  EXPECT_EQ(keys, (std::vector<int32_t>{INT32_MIN, 2, key(100), INT32_MAX}));
  const auto& hundred = buckets.at(key(100));
  EXPECT_EQ(hundred.count, 3u);
  EXPECT_EQ(hundred.min, 99.3);
  EXPECT_EQ(hundred.max, 100.1);
  // NaN is not a bound of the bucket it shares with 0 and -3.
  const auto& low = buckets.at(INT32_MIN);
  EXPECT_EQ(low.count, 3u);
  EXPECT_EQ(low.min, -3);
  EXPECT_EQ(low.max, 0);
  EXPECT_EQ(h.count(), 8u);
  EXPECT_TRUE(std::isnan(h.sum()));
}

TEST(LogHistogram, QuantilesByRank) {
  stats::LogHistogram h;
  for (double x : {0.0, 1.0201, 99.3, 100.1, 99.5, 1000.0}) h.push(x);
  int32_t k100 = static_cast<int32_t>(std::floor(std::log(100.0) / kLogStep));
  double middle = std::exp((k100 + 0.5) * kLogStep);
  ASSERT_GT(middle, 99.3);
  ASSERT_LT(middle, 100.1);
  struct Case {
    double q;
    double want;
  };
  for (Case c : std::vector<Case>{{0, 0},          // rank 0 counts as 1: the zero bucket
                                  {1.0 / 6, 0},
                                  {0.2, 1.0201},   // the single value bounds its bucket
                                  {0.5, middle},   // the geometric middle, inside [min, max]
                                  {0.8, middle},
                                  {0.99, 1000},
                                  {7, 1000},       // ranks above the count are the last
                                  {-1, 0},
                                  {std::nan(""), 0}}) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(h.quantile(c.q), c.want);
  }
}

TEST(LogHistogram, SingleValueIsItsOwnQuantile) {
  stats::LogHistogram h;
  h.push(5);
  EXPECT_EQ(h.quantile(0.5), 5);
  EXPECT_EQ(h.quantile(0.99), 5);
  EXPECT_EQ(h.count(), 1u);
  EXPECT_EQ(h.sum(), 5);
}

// Values spread over many decades, arriving in any order (ascending,
// descending, shuffled, in runs of equal values), land in the buckets a
// plain ordered map of keys gives, and every quantile follows.
TEST(LogHistogram, AnyArrivalOrderMatchesAMapOfKeys) {
  rng::Generator g(11);
  std::vector<double> values;
  for (int i = 0; i < 5000; ++i) values.push_back(std::exp(g.range_f64(-700, 700)));
  for (double x : {5e-324, 1.7e308, 0.0, kInf, 1.0}) values.push_back(x);
  std::vector<std::vector<double>> orders = {values, values, values, {}};
  std::sort(orders[0].begin(), orders[0].end());
  std::sort(orders[1].rbegin(), orders[1].rend());
  // Runs of equal values (the gaps of a batch's tokens), NaN and both zeros
  // among them.
  for (std::size_t i = 0; i < values.size(); ++i)
    orders[3].insert(orders[3].end(), 1 + i % 3, values[i]);
  for (double x : {std::nan(""), std::nan(""), -0.0, 0.0, 1.0, 1.0, -0.0}) orders[3].push_back(x);
  for (const auto& order : orders) {
    stats::LogHistogram h;
    std::map<int32_t, stats::LogHistogram::Bucket> want;
    for (double x : order) {
      h.push(x);
      int32_t k = x > 0 ? base::saturating<int32_t>(std::floor(std::log(x) / kLogStep)) : INT32_MIN;
      auto [it, fresh] = want.try_emplace(k, stats::LogHistogram::Bucket{0, x, x});
      ++it->second.count;
      it->second.min = std::fmin(it->second.min, x);
      it->second.max = std::fmax(it->second.max, x);
    }
    auto got = h.buckets();
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    for (const auto& [key, b] : want) {
      EXPECT_EQ(got[i].first, key);
      EXPECT_EQ(got[i].second.count, b.count);
      EXPECT_EQ(got[i].second.min, b.min);
      EXPECT_EQ(got[i].second.max, b.max);
      ++i;
    }
    // The reference walk: the first bucket where the running count reaches
    // the rank, its middle clamped to what it holds.
    for (double q : {0.0, 0.001, 0.25, 0.5, 0.99, 1.0}) {
      uint64_t rank = std::max<uint64_t>(
          1, std::min<uint64_t>(static_cast<uint64_t>(std::ceil(q * order.size())), order.size()));
      uint64_t seen = 0;
      double expect = 0;
      for (const auto& [key, b] : want) {
        seen += b.count;
        if (seen < rank) continue;
        expect = key == INT32_MIN ? 0.0 : std::exp((key + 0.5) * kLogStep);
        expect = std::min(std::max(expect, b.min), b.max);
        break;
      }
      EXPECT_EQ(h.quantile(q), expect) << q;
    }
  }
}

// ---- nearest-rank quantile

TEST(Quantile, NearestRank) {
  std::vector<double> three = {3, 1, 2};
  EXPECT_EQ(stats::quantile(three, 0.99), 3);
  EXPECT_EQ(stats::quantile(three, 0.0), 1);
  EXPECT_EQ(stats::quantile(three, 0.5), 2);
  EXPECT_EQ(stats::quantile(three, 5), 3);
  EXPECT_EQ(stats::quantile(three, -1), 1);
  EXPECT_EQ(stats::quantile(three, std::nan("")), 1);
  EXPECT_TRUE(std::isnan(stats::quantile({}, 0.5)));
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  EXPECT_EQ(stats::quantile(hundred, 0.99), 99);
  EXPECT_EQ(hundred.front(), 100);  // the input is left as it was
}

TEST(Quantile, TotalOrder) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {nan, 0.0, -kInf, -nan, -0.0};
  auto at = [&](double q) { return stats::quantile(v, q); };
  EXPECT_TRUE(std::isnan(at(0.2)) && std::signbit(at(0.2)));
  EXPECT_EQ(at(0.4), -kInf);
  EXPECT_TRUE(at(0.6) == 0 && std::signbit(at(0.6)));
  EXPECT_TRUE(at(0.8) == 0 && !std::signbit(at(0.8)));
  EXPECT_TRUE(std::isnan(at(1.0)) && !std::signbit(at(1.0)));
}

// Selecting by rank gives, bit for bit, what a stable sort in the total
// order puts there, over many values with repeats, zeros and NaNs: a few
// thousand, and enough that the selection goes by buckets of leading bits
// (repeats that fill a bucket, values that differ only past those bits,
// the ends of the order in buckets of their own).
TEST(Quantile, SelectionMatchesASortedCopy) {
  rng::Generator g(17);
  for (int count : {2000, 60000}) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
      double x = std::floor(g.range_f64(-50, 50)) / 4;
      if (i % 3 == 0) x = g.range_f64(40, 41);
      if (i % 7 == 0) x = -g.range_f64(0, 1e-300);
      v.push_back(x);
    }
    for (double x : {-0.0, 0.0, std::nan(""), -std::nan(""), kInf, -kInf}) v.push_back(x);
    std::vector<double> sorted = v;
    std::stable_sort(sorted.begin(), sorted.end(), base::total_less);
    for (double q : {0.0, 0.0004, 0.1, 0.25, 0.5, 0.6, 0.9, 0.99, 1.0}) {
      std::size_t r = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
      double want = sorted[r == 0 ? 0 : std::min(r, v.size()) - 1];
      EXPECT_EQ(std::bit_cast<uint64_t>(stats::quantile(v, q)), std::bit_cast<uint64_t>(want))
          << count << " " << q;
    }
  }
}

// ---- batch means

TEST(BatchMeans, MeansOfWholeBatches) {
  // Batches of 2; the last two samples do not fill a batch and are left out.
  // Batch means 2, 6, 2, 5: mean 3.75, squared deviations 12.75.
  auto four = stats::batch_means(std::vector<double>{1, 3, 5, 7, 2, 2, 10, 0, 99, 99}, 4);
  EXPECT_EQ(four.mean, 3.75);
  EXPECT_EQ(four.half_width, 2.0 * std::sqrt(12.75 / 3 / 4));
  // With 20 batches the Student t of 19 degrees of freedom; 39 samples give
  // batches of one and leave the last 19 out.
  std::vector<double> v;
  for (int i = 0; i < 20; ++i) v.push_back(i);
  for (int i = 0; i < 19; ++i) v.push_back(1e6);
  auto twenty = stats::batch_means(v, 20);
  EXPECT_EQ(twenty.mean, 9.5);
  EXPECT_EQ(twenty.half_width, 2.093 * std::sqrt(665.0 / 19 / 20));
}

TEST(BatchMeans, TooFewSamplesOrBatches) {
  for (auto [n, b] : {std::pair{19, 20}, std::pair{0, 20}, std::pair{10, 1}}) {
    SCOPED_TRACE(b);
    auto r = stats::batch_means(std::vector<double>(n, 1.0), b);
    EXPECT_TRUE(std::isnan(r.mean));
    EXPECT_EQ(r.half_width, kInf);
  }
  EXPECT_EQ(internal_error([] { (void)stats::batch_means(std::vector<double>{1.0}, 0); }),
            "internal error: entered unreachable code: batch means need at least one batch");
}

// ---- time statistics

void expect_stats(const stats::TimeStats& got, const stats::TimeStats& want) {
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  EXPECT_TRUE(same(got.mean, want.mean)) << got.mean << " vs " << want.mean;
  EXPECT_TRUE(same(got.half_width, want.half_width)) << got.half_width << " vs " << want.half_width;
  EXPECT_TRUE(same(got.min, want.min)) << got.min << " vs " << want.min;
  EXPECT_TRUE(same(got.max, want.max)) << got.max << " vs " << want.max;
}

using Points = std::vector<std::pair<double, double>>;

TEST(TimeStats, NothingToSummarise) {
  double nan = std::nan("");
  stats::TimeStats none{nan, kInf, nan, nan};
  expect_stats(stats::time_stats({}, 20, 0, 10), none);
  expect_stats(stats::time_stats(Points{{0, 1}}, 0, 0, 10), none);
  expect_stats(stats::time_stats(Points{{0, 1}}, 20, 10, 10), none);
  expect_stats(stats::time_stats(Points{{0, 1}}, 20, 10, 5), none);
  // Points exist but none holds for a positive time inside the window.
  expect_stats(stats::time_stats(Points{{40, 1}}, 20, 10, 30), {0, 0, kInf, -kInf});
  expect_stats(stats::time_stats(Points{{0, 1}, {10, 2}, {10, 3}}, 20, 10, 10), none);
}

TEST(TimeStats, WindowStartsAtTheWarmup) {
  // Changed only before the warm-up: the last value holds across the window.
  expect_stats(stats::time_stats(Points{{0, 1}, {5, 3}}, 20, 10, 30), {3, 0, 3, 3});
  // The level before t0 does not count; 4 for ten units, then 2 for ten.
  expect_stats(stats::time_stats(Points{{0, 100}, {10, 4}, {20, 2}}, 20, 10, 30),
               {3, 2.093 * std::sqrt(20.0 / 19 / 20), 2, 4});
  // One batch: the mean but no half-width.
  expect_stats(stats::time_stats(Points{{0, 100}, {10, 4}, {20, 2}}, 1, 10, 30),
               {3, kInf, 2, 4});
}

TEST(TimeStats, SegmentsAcrossBatchEdges) {
  // A window whose batch width is not exact: a constant level fills every
  // batch, so the half-width is 0 up to rounding.
  auto flat = stats::time_stats(Points{{0, 5}}, 3, 0.1, 0.7);
  EXPECT_EQ(flat.mean, 5 * (0.7 - 0.1) / (0.7 - 0.1));
  EXPECT_NEAR(flat.half_width, 0, 1e-12);
  // A level that changes inside a batch: 0 on [0, 1.5), 2 on [1.5, 4); four
  // batches of width 1 hold 0, 1, 2, 2 (mean 1.25).
  auto step = stats::time_stats(Points{{0, 0}, {1.5, 2}}, 4, 0, 4);
  EXPECT_EQ(step.mean, 1.25);
  double squares = 1.25 * 1.25 + 0.25 * 0.25 + 0.75 * 0.75 + 0.75 * 0.75;
  EXPECT_NEAR(step.half_width, 2.0 * std::sqrt(squares / 3 / 4), 1e-15);
  EXPECT_EQ(step.min, 0);
  EXPECT_EQ(step.max, 2);
}

// ---- running statistics

TEST(TimeAverage, RestartsAtTheWarmup) {
  stats::TimeAverage whole, measured;
  for (stats::TimeAverage* a : {&whole, &measured}) a->set(4, 5);
  measured.restart(10);
  for (stats::TimeAverage* a : {&whole, &measured}) a->set(2, 20);
  EXPECT_EQ(measured.read(30), (4.0 * 10 + 2.0 * 10) / 20);
  EXPECT_EQ(whole.read(30), (0.0 * 5 + 4.0 * 15 + 2.0 * 10) / 30);
  // An empty window reads the current level.
  measured.restart(30);
  EXPECT_EQ(measured.read(30), 2);
  EXPECT_EQ(stats::TimeAverage{}.read(0), 0);
}

// Levels set together skip the sets of a level that is +0 and stays +0
// (or, set in place, advance every level), and share one `last`: every read
// must keep the bits of time averages set one by one at every instant,
// through levels that park at +0 and come back, -0 and NaN levels, instants
// that repeat, a restart, and instants at +inf, where +0 × +inf is NaN.
TEST(Levels, ReadAsTimeAveragesSetAtEveryInstant) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const std::vector<double> choices = {0.0, 0.0, 0.0, -0.0, 1.0, 2.5, 1e-300, kNaN};
  // Seeds 1 to 3, levels that park, then the same set in place.
  for (uint64_t run = 0; run < 6; ++run) {
    const bool parks = run < 3;
    const uint64_t seed = 1 + run % 3;
    SCOPED_TRACE(parks ? "parking" : "in place");
    rng::Generator g(seed);
    constexpr std::size_t kCount = 6;
    stats::Levels levels(parks);
    std::vector<stats::TimeAverage> one_by_one(kCount);
    std::vector<double> level(kCount, 0.0);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(levels.add(), i);
    // A NaN's sign and payload follow which operand the processor took (the
    // compiler may order the operands of a sum either way) and show nowhere:
    // a NaN matches a NaN; every other value matches to the bit, -0 included.
    auto same = [&](double end, const std::string& where) {
      for (uint32_t i = 0; i < kCount; ++i) {
        const double together = levels[i].read(end), alone = one_by_one[i].read(end);
        if (std::isnan(together) && std::isnan(alone)) continue;
        EXPECT_EQ(std::bit_cast<uint64_t>(together), std::bit_cast<uint64_t>(alone))
            << "seed " << seed << ", level " << i << ", " << where << ", end " << end;
      }
    };
    double t = 0;
    for (int step = 0; step < 400; ++step) {
      if (step == 390) t = kInf;
      if (step == 150) {
        levels.restart(t);
        for (stats::TimeAverage& a : one_by_one) a.restart(t);
      }
      // Most levels stay; some change, some several times at the instant.
      // The first stays +0.
      levels.advance(t);
      for (uint32_t i = 1; i < kCount; ++i)
        for (int n = static_cast<int>(g.next_u32() % 4); n < 2; ++n) {
          level[i] = choices[g.next_u32() % choices.size()];
          levels.set(i, level[i]);
        }
      for (uint32_t i = 0; i < kCount; ++i) one_by_one[i].set(level[i], t);
      same(t + 1, "step " + std::to_string(step));
      if (g.next_u32() % 3 > 0) t += g.random_f64();
    }
    same(kInf, "the end");
  }
}

TEST(RunningMean, Welford) {
  stats::RunningMean m;
  EXPECT_TRUE(std::isnan(m.mean_or_nan()));
  for (double x : {2, 4, 4, 4, 5, 5, 7, 9}) m.push(x);
  EXPECT_EQ(m.count, 8u);
  EXPECT_EQ(m.mean_or_nan(), 5);
  EXPECT_EQ(m.m2, 32);
}

// ---- observations

TEST(ObserveStat, EmptyAndShort) {
  interp::ObserveStat empty;
  auto row = std::move(empty).report("none");
  EXPECT_EQ(row.name, "none");
  EXPECT_EQ(row.count, 0u);
  EXPECT_TRUE(std::isnan(row.mean));
  EXPECT_TRUE(std::isnan(row.cv2));
  EXPECT_EQ(row.ci, kInf);
  EXPECT_TRUE(std::isnan(row.p99));
  EXPECT_TRUE(row.samples.empty() && row.marks.empty());

  interp::ObserveStat one;
  one.record(7, 1.5, 3, 2);
  row = std::move(one).report("one");
  EXPECT_EQ(row.count, 1u);
  EXPECT_EQ(row.mean, 7);
  EXPECT_TRUE(std::isnan(row.cv2));  // no variance from one sample
  EXPECT_EQ(row.p99, 7);
}

TEST(ObserveStat, StatisticsAndMarks) {
  interp::ObserveStat s;
  double samples[] = {2, 4, 4, 4, 5, 5, 7, 9};
  for (int i = 0; i < 8; ++i) s.record(samples[i], i * 0.5, 100 + i, 1);
  auto row = std::move(s).report("lat");
  EXPECT_EQ(row.count, 8u);
  EXPECT_EQ(row.mean, 5);
  EXPECT_EQ(row.cv2, (32.0 / 7) / 25);
  EXPECT_EQ(row.ci, kInf);
  EXPECT_EQ(row.p99, 9);
  EXPECT_EQ(row.samples, std::vector<double>(std::begin(samples), std::end(samples)));
  ASSERT_EQ(row.marks.size(), 8u);
  EXPECT_EQ(row.marks[3].time, 1.5);
  EXPECT_EQ(row.marks[3].session, 103u);
  EXPECT_EQ(row.marks[3].turn, 1u);
}

TEST(ObserveStat, TurnNumbersTruncate) {
  interp::ObserveStat s;
  for (double turn : {2.9, -1.0, std::nan(""), 1e10, 4294967295.0}) s.record(0, 0, 0, turn);
  std::vector<uint32_t> turns;
  for (const auto& m : s.marks) turns.push_back(m.turn);
  EXPECT_EQ(turns, (std::vector<uint32_t>{2, 0, 0, 4294967295u, 4294967295u}));
}

// The lists' room: a steady run keeps about a sixteenth more than its
// samples; a run whose samples come early in a long window at most eight
// times as much, or, past a sixty-fourth of the window, what their rate
// foretells; without a finite end, at most twice.
TEST(ObserveStat, RoomForTheWindow) {
  struct Case {
    const char* name;
    interp::Window window;
    double last;  // the samples' times are spread evenly up to it
    double most;  // room per sample at most
  };
  const Case cases[] = {
      {"steady", {10, 110}, 110, 17.0 / 16},
      {"early", {0, 1e9}, 1, 8},
      {"a thirty-second", {0, 3200}, 100, 64 * 17.0 / 16},
      {"no end", {0, kInf}, 100, 2},
  };
  for (const Case& c : cases) {
    interp::ObserveStat s;
    const int n = 100000;
    for (int i = 1; i <= n; ++i)
      s.record(i, c.window.start + (c.last - c.window.start) * i / n, 0, 0, c.window);
    EXPECT_EQ(s.samples.size(), static_cast<std::size_t>(n)) << c.name;
    EXPECT_EQ(s.marks.capacity(), s.samples.capacity()) << c.name;
    EXPECT_LE(static_cast<double>(s.samples.capacity()), c.most * n + 16) << c.name;
  }
}

TEST(ObserveStat, HalfWidthFromFortySamples) {
  interp::ObserveStat s;
  for (int i = 0; i < 39; ++i) s.record(i % 7, 0, 0, 0);
  EXPECT_EQ(interp::ObserveStat(s).report("x").ci, kInf);
  s.record(3, 0, 0, 0);
  auto row = interp::ObserveStat(s).report("x");
  EXPECT_EQ(row.ci, stats::batch_means(s.samples, 20).half_width);
  EXPECT_TRUE(std::isfinite(row.ci));
  EXPECT_GT(row.ci, 0);
}

}  // namespace
