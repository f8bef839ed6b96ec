#include "engine/rng.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using rng::Generator;

// next_u64 joins the next two words, low first, with one word left in the
// buffer (the refill falls between them) and with none, at the end of the
// first block and of the fourth.
TEST(Generator, NextU64AcrossARefill) {
  struct Case {
    uint64_t seed;
    int taken;  // words drawn before
  };
  for (Case c : {Case{42, 63}, Case{3, 64}, Case{5, 15}, Case{6, 16}}) {
    SCOPED_TRACE(c.taken);
    Generator a(c.seed), b(c.seed);
    uint32_t words[68];
    for (auto& w : words) w = b.next_u32();
    for (int i = 0; i < c.taken; ++i) a.next_u32();
    EXPECT_EQ(a.next_u64(), words[c.taken] | (uint64_t{words[c.taken + 1]} << 32));
    EXPECT_EQ(a.next_u32(), words[c.taken + 2]);
  }
}

// Generators made ahead, their first blocks side by side where the processor
// has the vector registers for it, draw what generators made one at a time
// draw, into their second block, whether or not the batch fills the lanes.
TEST(Generator, MadeAheadDrawsAsMadeAlone) {
  for (std::size_t n : {1, 5, 8, 16, 17, 32}) {
    SCOPED_TRACE(n);
    std::vector<uint64_t> seeds(n);
    for (std::size_t i = 0; i < n; ++i) seeds[i] = interp::substream(99, i, 0, 2);
    seeds[0] = 0;
    seeds[n - 1] = ~uint64_t{0};
    std::vector<Generator> made(n, Generator(1));
    Generator::made_ahead(seeds.data(), made);
    for (std::size_t i = 0; i < n; ++i) {
      Generator alone(seeds[i]);
      for (int w = 0; w < 40; ++w) ASSERT_EQ(made[i].next_u32(), alone.next_u32()) << i << " " << w;
    }
  }
}

// A stream made four blocks at a time draws what a generator draws 64 bits
// at a time, through several refills, and its blocks made ahead hold.
TEST(Wide, DrawsAsAGenerator) {
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}}) {
    SCOPED_TRACE(seed);
    rng::Wide wide(seed);
    Generator alone(seed);
    EXPECT_TRUE(wide.holds());
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(wide.next_u64(), alone.next_u64()) << i;
      ASSERT_TRUE(wide.holds()) << i;
    }
  }
}

TEST(Generator, Ranges) {
  Generator a(9), b(9);
  EXPECT_EQ(a.range_u32(0, 0xFFFFFFFFu), b.next_u32());
  EXPECT_EQ(a.range_u32(5, 5), 5u);
  b.next_u32();
  EXPECT_EQ(a.next_u32(), b.next_u32());
  EXPECT_EQ(a.range_u64(0, ~uint64_t{0}), b.next_u64());
  EXPECT_EQ(a.range_f64(1.0, 1.0), 1.0);
  b.next_u64();
  EXPECT_EQ(a.next_u32(), b.next_u32());
  for (int i = 0; i < 1000; ++i) {
    uint64_t k = a.index(3, 10);
    EXPECT_GE(k, 3u);
    EXPECT_LT(k, 10u);
    uint64_t big = a.index(0, uint64_t{1} << 40);
    EXPECT_LT(big, uint64_t{1} << 40);
    double r = a.random_f64();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
}

TEST(Substream, KindsTurnsSerialsAndSeedsDiffer) {
  std::set<uint64_t> seen;
  for (uint64_t seed : {0ULL, 1ULL, 0xFFFFFFFFFFFFFFFFULL})
    for (uint64_t serial = 0; serial < 4; ++serial)
      for (uint64_t turn = 0; turn < 4; ++turn)
        for (uint64_t kind = 1; kind <= 3; ++kind)
          EXPECT_TRUE(seen.insert(interp::substream(seed, serial, turn, kind)).second);
  EXPECT_EQ(interp::substream(5, 1, 2, 3), interp::substream(5, 1, 2, 3));
  // Streams seeded from different substreams draw differently.
  Generator workload(interp::substream(7, 0, 0, 1)), server(interp::substream(7, 0, 0, 2));
  EXPECT_NE(workload.next_u64(), server.next_u64());
}

// The substreams of consecutive serials, made side by side in vector lanes
// where the processor has them, are each serial's own, whether or not the
// count fills the lanes and when the serials wrap around past 2^64 - 1.
TEST(Substream, ManyAtOnceAsOneByOne) {
  struct Case {
    uint64_t seed, first, turn, kind;
    std::size_t n;
  };
  for (Case c : {Case{1, 0, 0, 2, 16}, Case{99, 5, 3, 1, 1}, Case{7, 1000, 0, 2, 17},
                 Case{~uint64_t{0}, ~uint64_t{0} - 9, 2, 3, 33}}) {
    SCOPED_TRACE(c.n);
    std::vector<uint64_t> made(c.n);
    interp::substreams(c.seed, c.first, c.turn, c.kind, made);
    for (std::size_t i = 0; i < c.n; ++i)
      EXPECT_EQ(made[i], interp::substream(c.seed, c.first + i, c.turn, c.kind)) << i;
  }
}

TEST(Substream, MatchesSplitmixByHand) {
  // z1 = mix(0 + phi) ^ 0 etc., computed step by step from the definition.
  auto mix = [](uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  const uint64_t phi = 0x9E3779B97F4A7C15ULL;
  uint64_t z1 = mix(11 + phi) ^ 2;
  uint64_t z2 = mix(z1 + phi) ^ 3;
  uint64_t z3 = mix(z2 + phi) ^ 1;
  EXPECT_EQ(interp::substream(11, 2, 3, 1), mix(z3 + phi));
  // mix(phi) is splitmix64's first output for state 0.
  EXPECT_EQ(mix(phi), 0xE220A8397B1DCDAFULL);
}

}  // namespace
