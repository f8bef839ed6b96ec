/*
 * Checks random draws in two independent ways: bit for bit against formulas fed from a second
 * generator with the same seed, and statistically against known means and variances. The exact
 * comparison also fixes how many words a draw consumes, because both generators must stay in step
 * afterwards. Other tests cover how constructor arguments are clamped or rejected, and the limits
 * of the Bernoulli and deterministic shapes.
 */
#include "engine/dist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/expect.h"

namespace {

using dist::Dist;

// The uniform real a distribution sees, made here from two raw 32-bit words
// (low word first) so that it does not share code with the draw.
double uniform_from_words(rng::Generator& raw) {
  // Two separate statements fix the order of the reads; inside one expression the compiler could
  // make the calls in either order.
  uint64_t lo = raw.next_u32();
  uint64_t hi = raw.next_u32();
  // Dropping 11 bits leaves 53, which a double holds exactly, and dividing by 2^53 gives a value
  // in [0, 1). The largest is (2^53 - 1) / 2^53, so log(1 - u) in the formulas below never sees
  // zero.
  return static_cast<double>(((hi << 32) | lo) >> 11) / 9007199254740992.0;
}

struct Case {
  std::string what;
  Dist dist;
  // The draw computed from the raw words; it takes exactly as many words
  // as the draw should.
  std::function<double(rng::Generator&)> expected;
};

// The order of arithmetic in each formula matters, since results are compared by bits: an
// algebraically equal rewrite may round differently.
std::vector<Case> cases() {
  return {
      {"det", Dist{dist::Det{3}}, [](rng::Generator&) { return 3.0; }},
      {"exp", Dist{dist::Exp{2.5}},
       [](rng::Generator& raw) { return -2.5 * std::log(1 - uniform_from_words(raw)); }},
      {"uniform", Dist{dist::Uniform{4, -2}},
       [](rng::Generator& raw) { return 4 + (-2 - 4) * uniform_from_words(raw); }},
      {"bernoulli", Dist{dist::Bernoulli{0.5}},
       [](rng::Generator& raw) { return uniform_from_words(raw) < 0.5 ? 1.0 : 0.0; }},
      {"erlang", Dist::erlang(3, 6),
       [](rng::Generator& raw) {
         // Starting at negative zero keeps the sign if every uniform is 0: -0.0 - 0.0 stays -0.0,
         // while 0.0 - 0.0 is +0.0, a different bit pattern.
         double x = -0.0;
         // The mean of 6 is split over 3 phases, giving 2.0 each, and each phase takes its own
         // uniform.
         for (int i = 0; i < 3; ++i) x -= 2.0 * std::log(1 - uniform_from_words(raw));
         return x;
       }},
      {"erlang of k 0", Dist::erlang(0, 2),
       [](rng::Generator& raw) { return -0.0 - 2.0 * std::log(1 - uniform_from_words(raw)); }},
      {"h2", Dist::hyperexp_balanced(3, 4),
       [](rng::Generator& raw) {
         // With cv2 = 4 this is sqrt((4 - 1) / (4 + 1)), so p is about 0.887 and the branch means
         // are about 1.69 and 13.31.
         double p = (std::sqrt(3.0 / 5.0) + 1) * 0.5;
         // The first uniform picks the branch and the second draws from it; swapping them would
         // change the result.
         double m = uniform_from_words(raw) < p ? 3 / (2 * p) : 3 / (2 * (1 - p));
         return -m * std::log(1 - uniform_from_words(raw));
       }},
      {"h2 of cv2 below 1", Dist::h2(1, 0.5),
       [](rng::Generator& raw) {
         // Both branches have mean 1 here, but the branch choice still consumes its two words, so
         // they must be discarded to stay aligned.
         uniform_from_words(raw);
         return -1.0 * std::log(1 - uniform_from_words(raw));
       }},
  };
}

TEST(Dist, DrawsTheFormulasFromTheirWordsAndNothingMore) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // Several generator states, one of them with a refill inside the draw.
    for (int skip : {0, 1, 62, 63, 500}) {
      SCOPED_TRACE(skip);
      // Equal seeds make the two generators yield the same words, so any later difference comes
      // from the draw.
      rng::Generator stream(1234), raw(1234);
      for (int i = 0; i < skip; ++i) {
        stream.next_u32();
        raw.next_u32();
      }
      for (int draw = 0; draw < 4; ++draw) {
        double got = c.dist.sample(stream);
        double want = c.expected(raw);
        // Comparing bits tells -0.0 from 0.0 and allows no rounding tolerance.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
            << got << " vs " << want;
      }
      // The stream stands exactly where the raw words say it should.
      EXPECT_EQ(stream.next_u32(), raw.next_u32());
      // A second word makes a chance match between misaligned streams less likely.
      EXPECT_EQ(stream.next_u32(), raw.next_u32());
    }
  }
}

TEST(Dist, SourceArgumentsBecomeParameters) {
  struct ErlangCase {
    double k;
    uint32_t phases;
  };
  // The phase count is truncated toward zero and held between 1 and 4294967295: 2.9 becomes 2, -5
  // and NaN become 1, and infinity becomes the maximum.
  for (ErlangCase c : std::vector<ErlangCase>{{0, 1},
                                              {0.7, 1},
                                              {-5, 1},
                                              {std::nan(""), 1},
                                              {1, 1},
                                              {2.9, 2},
                                              {4294967294.5, 4294967294u},
                                              {1e20, 4294967295u},
                                              {INFINITY, 4294967295u}}) {
    SCOPED_TRACE(c.k);
    auto e = std::get<dist::Erlang>(Dist::erlang(c.k, 2).shape);
    EXPECT_EQ(e.k, c.phases);
    EXPECT_EQ(e.mean, 2);
  }
  // At or below 1, or for NaN, both branches get the full mean with equal weight, which is a plain
  // exponential.
  for (double cv2 : {0.5, 1.0, -3.0, std::nan("")}) {
    SCOPED_TRACE(cv2);
    auto h = std::get<dist::H2>(Dist::h2(1, cv2).shape);
    EXPECT_EQ(h.p, 0.5);
    EXPECT_EQ(h.mean1, 1);
    EXPECT_EQ(h.mean2, 1);
  }
  auto h = std::get<dist::H2>(Dist::h2(4, 9).shape);
  EXPECT_EQ(h.p, (std::sqrt(8.0 / 10.0) + 1) * 0.5);
  // Balanced: each branch carries half the mean.
  EXPECT_NEAR(h.p * h.mean1, 2, 1e-12);
  // For mean 4 and cv2 9, p is about 0.947, so each product should be 4 / 2 = 2.
  EXPECT_NEAR((1 - h.p) * h.mean2, 2, 1e-12);
}

// Unlike h2, which accepts these values, the balanced constructor raises an internal error. NaN
// must be rejected too, although it compares false with everything.
TEST(Dist, HyperexponentialBelowCv2OneIsAProgrammerError) {
  for (auto [cv2, text] : {std::pair{0.5, "0.5"}, std::pair{std::nan(""), "NaN"}}) {
    EXPECT_EQ(support::internal_error([cv2 = cv2] { Dist::hyperexp_balanced(1, cv2); }),
              std::string("internal error: entered unreachable code: hyperexponential needs "
                          "CV² ≥ 1, got ") +
                  text);
  }
}

// Equal next words show that a constant draw consumes no randomness.
TEST(Dist, DetLeavesTheStreamAlone) {
  rng::Generator stream(5), raw(5);
  EXPECT_EQ(Dist{dist::Det{3}}.sample(stream), 3);
  EXPECT_EQ(stream.next_u64(), raw.next_u64());
}

// The draw is u < p with u in [0, 1), so p = 0 can never succeed and p = 1 always does; the strict
// comparison is what makes both ends exact.
TEST(Dist, BernoulliAtTheEnds) {
  rng::Generator stream(11);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(Dist{dist::Bernoulli{0}}.sample(stream), 0);
    EXPECT_EQ(Dist{dist::Bernoulli{1}}.sample(stream), 1);
  }
}

TEST(Dist, SampleMomentsMatchTheDistributions) {
  struct Moments {
    std::string what;
    Dist dist;
    double mean;
    double variance;
  };
  // Variances follow from the parameters: Erlang is mean² / k = 4 / 4, h2 is cv2 · mean² = 4 · 4,
  // and Bernoulli is 0.3 · 0.7. Reversed uniform bounds give the same moments.
  std::vector<Moments> table = {
      {"exp", Dist{dist::Exp{2}}, 2, 4},
      {"uniform", Dist{dist::Uniform{1, 3}}, 2, 1.0 / 3},
      {"uniform reversed", Dist{dist::Uniform{3, 1}}, 2, 1.0 / 3},
      {"erlang", Dist::erlang(4, 2), 2, 1},
      {"h2", Dist::h2(2, 4), 2, 16},
      {"bernoulli", Dist{dist::Bernoulli{0.3}}, 0.3, 0.21},
      {"det", Dist{dist::Det{-1.5}}, -1.5, 0},
  };
  constexpr int kDraws = 400000;
  for (const Moments& m : table) {
    SCOPED_TRACE(m.what);
    // The fixed seed makes the outcome repeatable, so a statistical bound that passes once keeps
    // passing until the sampling changes.
    rng::Generator stream(2024);
    double sum = 0, sumsq = 0;
    for (int i = 0; i < kDraws; ++i) {
      double x = m.dist.sample(stream);
      sum += x;
      sumsq += x * x;
    }
    double mean = sum / kDraws;
    double variance = sumsq / kDraws - mean * mean;
    // About five standard errors of the mean, and a loose bound on the
    // variance (its own error depends on the fourth moment).
    EXPECT_NEAR(mean, m.mean, 5 * std::sqrt(m.variance / kDraws) + 1e-12);
    // The small constant keeps the bound above zero for the deterministic row, whose variance is
    // 0.
    EXPECT_NEAR(variance, m.variance, 0.03 * m.variance + 1e-12);
  }
}

}  // namespace
