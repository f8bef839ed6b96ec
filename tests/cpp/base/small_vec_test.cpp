// The list with room in place: its elements survive growing out of the room,
// copies and moves from either place, and every element made is destroyed
// once.
#include "base/small_vec.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = base::SmallVec<std::string, 2>;

// Long enough that each string holds a heap block of its own: one moved
// twice or freed early shows as a wrong value (or under the sanitizers).
std::string word(int i) { return "an element well past the short-string room, number " + std::to_string(i); }

Strings filled(int n) {
  Strings s;
  for (int i = 0; i < n; ++i) s.push_back(word(i));
  return s;
}

std::vector<std::string> items(const Strings& s) { return std::vector<std::string>(s.begin(), s.end()); }

std::vector<std::string> words(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(word(i));
  return out;
}

TEST(SmallVec, GrowsOutOfItsRoomKeepingOrder) {
  Strings s;
  EXPECT_EQ(s.capacity(), 2u);
  for (int i = 0; i < 5; ++i) {
    s.emplace_back(word(i));
    EXPECT_EQ(items(s), words(i + 1)) << i;
  }
  EXPECT_EQ(s.capacity(), 8u);
  EXPECT_EQ(s.front(), word(0));
  EXPECT_EQ(s.back(), word(4));
  s.pop_back();
  EXPECT_EQ(items(s), words(4));
  s.clear();
  EXPECT_TRUE(s.empty());
}

// Copies and moves from a list in place (1, 2) and from one on the heap (3):
// the copy is equal and independent, the moved-to list holds the elements
// and the moved-from one is empty and usable.
TEST(SmallVec, CopiesAndMovesFromEitherPlace) {
  for (int n : {0, 1, 2, 3}) {
    SCOPED_TRACE(n);
    Strings a = filled(n);
    Strings copy(a);
    EXPECT_EQ(copy, a);
    if (n > 0) {
      copy[0] = "changed";
      EXPECT_EQ(a[0], word(0));
    }

    Strings moved(std::move(a));
    EXPECT_EQ(items(moved), words(n));
    EXPECT_TRUE(a.empty());
    a.push_back(word(7));
    EXPECT_EQ(items(a), std::vector<std::string>{word(7)});

    Strings assigned = filled(3);
    assigned = std::move(moved);
    EXPECT_EQ(items(assigned), words(n));
    Strings copied = filled(1);
    copied = assigned;
    EXPECT_EQ(items(copied), words(n));
    copied = copied;
    EXPECT_EQ(items(copied), words(n));
  }
}

// Appending one of the list's own elements as it grows out of its room: the
// element is read before the elements move.
TEST(SmallVec, AppendsItsOwnElementWhileGrowing) {
  Strings s = filled(2);
  s.push_back(s[0]);
  s.emplace_back(s[1]);
  EXPECT_EQ(items(s), (std::vector<std::string>{word(0), word(1), word(0), word(1)}));
}

TEST(SmallVec, ComparesElementsInOrder) {
  using Ints = base::SmallVec<int, 2>;
  const std::pair<Ints, Ints> equal[] = {{{}, {}}, {{1}, {1}}, {{1, 2, 3}, {1, 2, 3}}};
  for (const auto& [a, b] : equal) EXPECT_TRUE(a == b);
  const std::pair<Ints, Ints> unequal[] = {{{}, {1}}, {{1, 2}, {2, 1}}, {{1, 2}, {1, 2, 3}}};
  for (const auto& [a, b] : unequal) EXPECT_FALSE(a == b);
  EXPECT_EQ(Ints(3, 7), (Ints{7, 7, 7}));
}

// Every element made is destroyed once, whatever the list went through.
struct Counted {
  static inline int live = 0;
  int value = 0;
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& o) : value(o.value) { ++live; }
  Counted(Counted&& o) noexcept : value(o.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
};

TEST(SmallVec, DestroysEveryElementOnce) {
  {
    base::SmallVec<Counted, 2> a;
    for (int i = 0; i < 3; ++i) a.emplace_back(i);
    EXPECT_EQ(Counted::live, 3);
    base::SmallVec<Counted, 2> b;
    b.emplace_back(9);
    b = a;
    EXPECT_EQ(Counted::live, 6);
    base::SmallVec<Counted, 2> c(std::move(b));
    EXPECT_EQ(Counted::live, 6);
    c.pop_back();
    a.clear();
    EXPECT_EQ(Counted::live, 2);
    base::SmallVec<Counted, 2> d;
    d.emplace_back(1);
    c = std::move(d);
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
