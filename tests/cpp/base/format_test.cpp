/*
 * Checks text formatting, number printing and parsing, saturating conversion and the result types
 * by comparing small inputs with exact expected outputs. Most tests are tables of got and want, so
 * a new case is one more row. The tests share no state and may run in any order. Doubles need care
 * throughout: negative zero equals zero under ==, so its sign is seen through the printed text or
 * std::signbit.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "base/num.h"
#include "base/panic.h"
#include "base/result.h"

namespace {

TEST(Format, FillsTemplates) {
  struct Case {
    std::string got, want;
  };
  // An explicit index does not move the counter of the plain `{}`: in "{1}{0}{}" the last hole
  // still takes value 0, giving "yxx". Braces that form no known hole, such as `{x}` and `{:x}`,
  // are copied through, and in `{{}}` only the inner pair is filled.
  const Case cases[] = {
      {base::fmt("pool `{}`: {}", "kv", "block must be positive"), "pool `kv`: block must be positive"},
      {base::fmt("{} and {0} then {}", "a", "b"), "a and a then b"},
      {base::fmt("{1}{0}{}", "x", "y"), "yxx"},
      {base::fmt("mean {:.4} over {}", 0.5, 3), "mean 0.5000 over 3"},
      {base::fmt("{:.4}", 2.0 / 3.0), "0.6667"},
      {base::fmt("`fork { ... }` takes {}", 2), "`fork { ... }` takes 2"},
      {base::fmt("{x} {:x} {{}} end", 1), "{x} {:x} {1} end"},
      {base::fmt("{} {} {}", 1e21, -0.0, std::uint64_t{18446744073709551615ULL}),
       "1000000000000000000000 -0 18446744073709551615"},
      {base::fmt("{}", -7), "-7"},
      {base::fmt("no values"), "no values"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, TextIsFilledInAsItIs) {
  // Whatever its bytes: a value is never edited to be shown.
  const std::string odd = std::string{'\xC0', 'w'} + "rate";
  EXPECT_EQ(base::fmt("`{}` and `{}`", odd, std::string_view(odd)), "`" + odd + "` and `" + odd + "`");
  EXPECT_EQ(base::fmt("{}", "w\u00b7rate"), "w\u00b7rate");
  // Where each value lands.
  std::vector<std::pair<std::size_t, std::size_t>> landed;
  // The output "axybxy2.0" holds the values at offsets 1, 4 and 6. `{0}` notes index 0 again, and
  // `{:.1}` then takes index 1, the next one for holes without an index.
  EXPECT_EQ(base::format_noting("a{}b{0}{:.1}", {"xy", 2.0},
                                [&](std::size_t index, std::size_t offset) { landed.emplace_back(index, offset); }),
            "axybxy2.0");
  EXPECT_EQ(landed, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 4}, {1, 6}}));
}

TEST(Format, MissingValueIsAnInternalError) {
  // Caught by hand because the message is compared as well as the type; FAIL is reached only if
  // nothing was thrown.
  try {
    (void)base::fmt("{} {}", 1);
    FAIL();
  } catch (const base::InternalError& e) {
    EXPECT_STREQ(e.what(), "internal error: entered unreachable code: message template lacks a value");
  }
}

TEST(Number, StandardDisplay) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {1500.0, "1500"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {5e-324, nullptr},  // checked below: 323 zeros after the point, then 5
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases)
    if (c.want) {
      EXPECT_EQ(base::show_number(c.v), c.want) << c.want;
    }
  // 5e-324 puts its single digit in the 324th decimal place, hence 323 zeros before it and no
  // exponent form.
  EXPECT_EQ(base::show_number(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(Number, ShortestDigits) {
  // The value is 0.DIGITS times ten to the power of point: 0.00125 is 0.125e-2, so point is -2.
  // The sign is kept apart from the digits.
  auto d = base::shortest_digits(0.00125);
  EXPECT_EQ(d.digits, "125");
  EXPECT_EQ(d.point, -2);
  d = base::shortest_digits(-1.7976931348623157e308);
  EXPECT_TRUE(d.negative);
  EXPECT_EQ(d.digits, "17976931348623157");
  EXPECT_EQ(d.point, 309);
}

TEST(Number, ParseDouble) {
  EXPECT_EQ(base::parse_double("1.5"), 1.5);
  EXPECT_EQ(base::parse_double("-2e3"), -2000.0);
  EXPECT_EQ(base::parse_double("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(base::parse_double("-1e999"), -std::numeric_limits<double>::infinity());
  // Underflow keeps the sign. The equality with 0.0 below would also hold for positive zero, so
  // signbit decides.
  auto tiny = base::parse_double("-1e-999");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
  EXPECT_TRUE(std::signbit(*tiny));
  EXPECT_EQ(base::parse_double("123" + std::string(400, '0')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(base::parse_double("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_FALSE(base::parse_double(""));
  EXPECT_FALSE(base::parse_double("1.5x"));
  EXPECT_FALSE(base::parse_double(" 1"));
}

TEST(Number, SaturatingConversion) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    uint32_t u32;
    uint64_t u64;
    int32_t i32;
  };
  // Conversion drops the fraction first, then clamps: 4294967294.5 still fits uint32_t, while -2.9
  // gives 0 unsigned and -2 signed. 0x1p64 is one above UINT64_MAX; the largest double below it is
  // 0x1p64 - 2048, which must come out exactly and not clamped. NaN becomes 0.
  const Case cases[] = {
      {2.9, 2, 2, 2},
      {-2.9, 0, 0, -2},
      {-0.0, 0, 0, 0},
      {std::nan(""), 0, 0, 0},
      {4294967294.5, 4294967294u, 4294967294u, INT32_MAX},
      {4294967295.5, UINT32_MAX, 4294967295u, INT32_MAX},
      {0x1p64, UINT32_MAX, UINT64_MAX, INT32_MAX},
      {0x1p64 - 2048, UINT32_MAX, UINT64_MAX - 2047, INT32_MAX},
      {-2147483648.5, 0, 0, INT32_MIN},
      {inf, UINT32_MAX, UINT64_MAX, INT32_MAX},
      {-inf, 0, 0, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(base::saturating<uint32_t>(c.v), c.u32);
    EXPECT_EQ(base::saturating<uint64_t>(c.v), c.u64);
    EXPECT_EQ(base::saturating<int32_t>(c.v), c.i32);
  }
}

TEST(Result, ValueOrMessage) {
  base::Result<int> good = 4;
  base::Result<int> bad = base::fail("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "nope");
  // The error moves from a Result<int> to a Status, so `bad` is not read after this.
  base::Status passed = std::move(bad).take_error();
  EXPECT_EQ(passed.error(), "nope");
  EXPECT_TRUE(base::Status().ok());
  // A success has no failure to give.
  EXPECT_THROW(base::Status().error(), std::bad_optional_access);
  // The exception type differs from that of Status above, so each of the two types needs its own
  // expectation.
  EXPECT_THROW(good.error(), std::bad_variant_access);
}

}  // namespace
