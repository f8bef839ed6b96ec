// The flat table against a node map: random insertions and erasures, with a
// well-mixed hash and with one that sends many keys to the same slots (long
// runs that wrap around the end).
#include "base/flat_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

namespace {

struct Mixed {
  std::size_t operator()(uint64_t k) const {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
};

// Eight homes only, the last ones at the table's end: every run is long and
// many wrap around.
struct Clustered {
  std::size_t operator()(uint64_t k) const { return static_cast<std::size_t>(~(k % 8)); }
};

template <class Hash>
void agrees_with_a_map(uint64_t seed) {
  base::FlatMap<uint64_t, int, Hash> flat;
  std::map<uint64_t, int> ref;
  std::mt19937_64 gen(seed);
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = gen() % 200;
    switch (gen() % 3) {
      case 0: {
        auto [v, fresh] = flat.try_emplace(key, step);
        auto [it, ref_fresh] = ref.try_emplace(key, step);
        ASSERT_EQ(fresh, ref_fresh);
        ASSERT_EQ(*v, it->second);
        break;
      }
      case 1:
        ASSERT_EQ(flat.erase(key), ref.erase(key) == 1);
        break;
      default: {
        int* v = flat.find(key);
        auto it = ref.find(key);
        ASSERT_EQ(v != nullptr, it != ref.end());
        if (v) {
          ASSERT_EQ(*v, it->second);
          *v = -step;
          it->second = -step;
        }
      }
    }
    ASSERT_EQ(flat.size(), ref.size());
  }
  for (uint64_t key = 0; key < 200; ++key) {
    const int* v = std::as_const(flat).find(key);
    auto it = ref.find(key);
    ASSERT_EQ(v != nullptr, it != ref.end()) << key;
    if (v) {
      EXPECT_EQ(*v, it->second);
    }
  }
}

TEST(FlatMap, AgreesWithAMap) {
  for (uint64_t seed = 1; seed <= 4; ++seed) agrees_with_a_map<Mixed>(seed);
}

TEST(FlatMap, AgreesWithAMapWhenRunsAreLongAndWrap) {
  for (uint64_t seed = 1; seed <= 4; ++seed) agrees_with_a_map<Clustered>(seed);
}

TEST(FlatMap, EmptyFindsNothingAndErasesNothing) {
  base::FlatMap<uint64_t, int, Mixed> flat;
  EXPECT_TRUE(flat.empty());
  EXPECT_EQ(flat.find(3), nullptr);
  EXPECT_FALSE(flat.erase(3));
  flat.try_emplace(3, 7);
  EXPECT_FALSE(flat.empty());
  EXPECT_EQ(*flat.find(3), 7);
  EXPECT_EQ(flat.try_emplace(3, 9).second, false);
  EXPECT_EQ(*flat.find(3), 7);
  EXPECT_TRUE(flat.erase(3));
  EXPECT_TRUE(flat.empty());
  EXPECT_EQ(flat.find(3), nullptr);
}

}  // namespace
