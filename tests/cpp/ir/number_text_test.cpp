// Number texts through both readers that take them, the IR JSON reader and
// the trace reader: each reads as the value it denotes, or fails with the
// reader's message, however far its exponent lies past the 64-bit range.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "ir/trace.h"
#include "support/expect.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  std::string text;  // in both grammars
  double value;      // the value it denotes, rounded to a double
};

std::vector<Case> cases() {
  const std::string max = "9223372036854775807", past_max = "9223372036854775808";
  const std::string many = "1234567890123456789012345678901234567890";
  const std::string zeros(400, '0');
  const std::string nines(400, '9');
  return {
      // At and past the 64-bit limits, one digit and many before the exponent.
      {"1e" + max, kInf},
      {"1111e" + max, kInf},
      {many + "e" + max, kInf},
      {"1e" + past_max, kInf},
      {"1e" + nines, kInf},
      {"1e-" + max, 0.0},
      {"1e-" + past_max, 0.0},
      {"0.001e-" + past_max, 0.0},
      {many + "e-" + past_max, 0.0},
      {"1e-" + nines, 0.0},
      // Digits on the far side of the point from the exponent's direction.
      {"0.0001e" + max, kInf},
      {"0." + zeros + "1e" + max, kInf},
      {"12345e-" + max, 0.0},
      {"1" + zeros + "e-" + past_max, 0.0},
      {"1" + zeros + "e-400", 1.0},
      {"0." + zeros + "1e401", 1.0},
      // A zero stays zero whatever its exponent.
      {"0e" + max, 0.0},
      {"0.000e" + nines, 0.0},
      {"-0e-" + past_max, -0.0},
      // Leading zeros in the exponent.
      {"1e" + zeros + "1", 10.0},
      {"25e-" + zeros + "1", 2.5},
      {"1e" + zeros + "400", kInf},
      {"1e-" + zeros + "400", 0.0},
      {"1e+" + zeros + max, kInf},
      {"1e-" + zeros + past_max, 0.0},
      // Signs of the number and of the exponent.
      {"-1111e" + max, -kInf},
      {"-1111e+" + max, -kInf},
      {"1E+" + past_max, kInf},
      {"-0.001e-" + past_max, -0.0},
      {"-" + many + "E-" + max, -0.0},
      // Next to the double's own limits.
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.8e308", kInf},
      {"-1e309", -kInf},
      {"3e-324", 5e-324},
      {"2e-324", 0.0},
      {"-2e-324", -0.0},
  };
}

TEST(NumberText, IrJsonReader) {
  for (const auto& c : cases()) {
    json::Reader r(c.text);
    double got = 0;
    json::Step st = r.number(got);
    if (c.value == kInf || c.value == -kInf) {
      ASSERT_FALSE(st.ok()) << c.text;
      EXPECT_EQ(r.error(), "number out of range at line 1 column " + std::to_string(c.text.size()))
          << c.text;
      continue;
    }
    ASSERT_TRUE(st.ok()) << c.text << ": " << r.error();
    EXPECT_TRUE(support::Same(got, c.value)) << c.text;
  }
}

TEST(NumberText, TraceReader) {
  for (const auto& c : cases()) {
    auto got = trace::Corpus::from_csv("1,0,1,1," + c.text + ",0");
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_TRUE(support::Same(got->sessions.at(0).turns.at(0).think, c.value)) << c.text;
  }
}

}  // namespace
