/*
 * Pins the exact text of JSON numbers and strings with tables of fixed cases, then holds the same
 * functions to general rules over far more input. A seeded random run sends doubles through
 * `number_text` and `base::parse_double` and compares bits, and an exhaustive loop holds
 * `plain_word`, which judges eight bytes at once, to `plain_byte`. The tests share no state.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "base/num.h"
#include "support/expect.h"

namespace {

TEST(JsonText, NumberText) {
  struct Case {
    double v;
    const char* want;
  };
  // The cases sit on both sides of the switch to exponent form: 0.00001 is written out and 1e-6 is
  // not, 9007199254740994.0 is written out and 1e+16 is not. Whole numbers that are written out
  // keep a ".0".
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1500.0, "1500.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e+16, "1e+16"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.2345e20, "1.2345e+20"},
      {-2.5e-100, "-2.5e-100"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {5e-324, "5e-324"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {-1.7976931348623157e+308, "-1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3.0, "-3.0"},
      {999999999999999.0, "999999999999999.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {-9007199254740991.0, "-9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {4503599627370495.5, "4503599627370495.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::number_text(c.v), c.want) << c.want;
}

TEST(JsonText, NonFiniteNumberIsAnInternalError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(support::internal_error([&] { (void)json::number_text(v); }),
              "internal error: entered unreachable code: JSON number text of a non-finite value");
  }
}

// Every finite double's text reads back as the same double, sign of zero
// included: random bit patterns cover all exponents, random decimals the
// values people write.
TEST(JsonText, NumberTextRoundTrips) {
  std::mt19937_64 gen(20240611);
  std::uniform_int_distribution<int> digits(0, 999999);
  std::uniform_int_distribution<int> scale(-12, 12);
  for (int i = 0; i < 200000; ++i) {
    double v = i % 2 ? std::bit_cast<double>(gen()) : digits(gen) * std::pow(10.0, scale(gen));
    // A random pattern whose exponent bits are all set is an infinity or a NaN, which
    // `number_text` refuses with an internal error.
    if (!std::isfinite(v)) continue;
    std::string text = json::number_text(v);
    auto back = base::parse_double(text);
    ASSERT_TRUE(back) << text;
    // Bits are compared because == takes -0.0 and 0.0 as equal and would miss a lost sign.
    ASSERT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(v)) << text;
  }
}

TEST(JsonText, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  // The input with a NUL byte gives its length, since a string made from the bare literal would
  // end at that byte.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"del\x7f", "\"del\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"/ stays", R"("/ stays")"},
  };
  for (const auto& c : cases) {
    // The text starts non-empty to show that `append_string` adds to what is there and does not
    // replace it.
    std::string out = "x";
    json::append_string(out, c.in);
    EXPECT_EQ(out, "x" + c.want);
  }
}

// The word test agrees with the byte test on every pair of bytes in
// neighbouring lanes, the other lanes plain: a borrow from one lane into the
// next neither makes a plain byte look otherwise nor hides one that is not.
TEST(JsonText, PlainWordAgreesWithPlainByte) {
  for (int lane = 0; lane < 7; ++lane)
    for (uint64_t a = 0; a < 256; ++a)
      for (uint64_t b = 0; b < 256; ++b) {
        const int shift = 8 * lane;
        // For lane 2 the shift is 16: bits 16 to 31 are cleared, `a` fills 16 to 23 and `b` 24 to
        // 31. The lane stops at 6 so that `b` still fits in the word.
        const uint64_t x = (0x6161616161616161 & ~(uint64_t{0xffff} << shift)) | a << shift | b << (shift + 8);
        ASSERT_EQ(json::plain_word(x), json::plain_byte(static_cast<char>(a)) && json::plain_byte(static_cast<char>(b)))
            << "lane " << lane << ", bytes " << a << " " << b;
      }
}

}  // namespace
