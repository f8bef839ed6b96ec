/*
 * Builds JSON values through the writer interface and checks how they compare, how objects order
 * their keys and what they refuse to hold. Small builders return `Write` closures that nest into a
 * description of a value; `value` runs one against a fresh `ValueWriter` and takes the result. The
 * depth test drives the writer directly, in loops.
 */
#include "base/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "support/expect.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

using Write = std::function<void(json::Writer&)>;

// Each call has its own writer, so a description can be run more than once and gives an
// independent value each time.
json::Value value(const Write& write) {
  json::ValueWriter w;
  write(w);
  return w.take();
}

// The closure holds its own copy of the members, so it stays valid after the temporaries it was
// built from are gone. Keys are written in the order given and duplicates are passed on, which the
// tests of key order and of repeated keys rely on.
Write object(std::vector<std::pair<std::string, Write>> members) {
  return [members](json::Writer& w) {
    w.begin_object();
    for (const auto& [k, v] : members) {
      w.key(k);
      v(w);
    }
    w.end_object();
  };
}

Write array(std::vector<Write> items) {
  return [items](json::Writer& w) {
    w.begin_array();
    for (const auto& v : items) v(w);
    w.end_array();
  };
}

Write u64(uint64_t n) { return [n](json::Writer& w) { w.u64(n); }; }
Write i64(int64_t n) { return [n](json::Writer& w) { w.i64(n); }; }
// `num` and `real` part ways on non-finite input: `num(inf)` becomes null, while `real(inf)`
// becomes the string "inf".
Write num(double d) { return [d](json::Writer& w) { w.number(d); }; }
Write real(double d) { return [d](json::Writer& w) { w.real(d); }; }
Write str(std::string s) { return [s](json::Writer& w) { w.string(s); }; }
Write null() { return [](json::Writer& w) { w.null(); }; }
Write boolean(bool b) { return [b](json::Writer& w) { w.boolean(b); }; }

TEST(JsonValue, Equality) {
  struct Case {
    const char* what;
    Write a, b;
    bool equal;
  };
  // Numbers of different kinds are unequal even when they stand for the same quantity, as u64 1
  // and i64 1 do. The two spellings of an accented e differ because strings are compared by bytes,
  // without Unicode normalization.
  const Case cases[] = {
      {"keys in another order", object({{"a", u64(1)}, {"b", str("x")}}), object({{"b", str("x")}, {"a", u64(1)}}), true},
      {"a key missing", object({{"a", u64(1)}, {"b", null()}}), object({{"a", u64(1)}}), false},
      {"another key", object({{"a", u64(1)}}), object({{"b", u64(1)}}), false},
      {"another value", object({{"a", u64(1)}}), object({{"a", u64(2)}}), false},
      {"u64 and double", u64(1), num(1.0), false},
      {"u64 and i64", u64(1), i64(1), false},
      {"i64 and double", i64(-1), num(-1.0), false},
      {"equal i64", i64(-1), i64(-1), true},
      {"zero and negative zero", num(0.0), num(-0.0), true},
      {"NaN real and another NaN", real(std::nan("")), real(-std::nan("")), true},
      {"NaN real and infinity", real(std::nan("")), real(inf), true},
      {"infinity and its string", real(inf), str("inf"), true},
      {"infinity and minus infinity", real(inf), real(-inf), false},
      {"non-finite plain number is null", num(inf), null(), true},
      {"null and false", null(), boolean(false), false},
      {"booleans", boolean(true), boolean(true), true},
      {"strings by bytes", str("caf\xc3\xa9"), str("cafe\xcc\x81"), false},
      {"array order", array({u64(1), u64(2)}), array({u64(2), u64(1)}), false},
      {"array length", array({u64(1)}), array({u64(1), u64(1)}), false},
      {"empty array and empty object", array({}), object({}), false},
      {"nested, keys reordered deep down",
       array({object({{"x", array({object({{"p", u64(1)}, {"q", num(2)}})})}, {"y", null()}})}),
       array({object({{"y", null()}, {"x", array({object({{"q", num(2)}, {"p", u64(1)}})})}})}), true},
      {"nested, differing deep down", array({object({{"x", array({num(2)})}})}),
       array({object({{"x", array({u64(2)})}})}), false},
  };
  for (const auto& c : cases) {
    json::Value a = value(c.a), b = value(c.b);
    EXPECT_EQ(a == b, c.equal) << c.what;
    // The swapped comparison catches an equality that looks at the members of one side alone, as
    // with the missing key.
    EXPECT_EQ(b == a, c.equal) << c.what;
  }
}

TEST(JsonValue, ObjectsKeepKeysSorted) {
  json::Value v = value(object({{"b", u64(2)}, {"c", u64(3)}, {"a", u64(1)}}));
  ASSERT_EQ(v.keys().size(), 3u);
  EXPECT_EQ(v.keys()[0], "a");
  EXPECT_EQ(v.keys()[2], "c");
  // Items run parallel to the sorted keys: index 1 is "b", whose value is 2 although it was
  // written first.
  EXPECT_EQ(v.items()[1].as_u64(), 2u);
  EXPECT_EQ(v.find("c")->as_u64(), 3u);
  EXPECT_EQ(v.find("d"), nullptr);
}

TEST(JsonValue, MisuseIsAnInternalError) {
  EXPECT_EQ(support::internal_error([] { (void)value(object({{"a", u64(1)}, {"a", u64(2)}})); }),
            "internal error: entered unreachable code: a JSON object holds a key twice");
  EXPECT_EQ(support::internal_error([] { (void)json::Value::f64(inf); }),
            "internal error: entered unreachable code: a JSON value holds a non-finite number");
}

// Values as deep as an expression can make them compare and die without
// recursion.
TEST(JsonValue, DeepValues) {
  // One stack frame per level at this depth could exhaust a thread's stack, so building, comparing
  // and destroying all have to get by without that.
  const int depth = 200000;
  auto deep = [&](uint64_t leaf) {
    json::ValueWriter w;
    for (int i = 0; i < depth; ++i) {
      w.begin_object();
      w.key("Neg");
    }
    w.u64(leaf);
    for (int i = 0; i < depth; ++i) w.end_object();
    return w.take();
  };
  // `b` repeats the leaf of `a`, so their comparison has to go down all the levels; `c` differs
  // from them at the innermost value alone.
  json::Value a = deep(1), b = deep(1), c = deep(2);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  // The assignment makes `a` let go of its old deep value while the test is still running. It then
  // holds leaf 2, so it no longer equals `b`.
  a = std::move(c);
  EXPECT_FALSE(a == b);
}

}  // namespace
