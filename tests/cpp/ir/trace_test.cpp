/*
 * Feeds small CSV texts to `trace::Corpus::from_csv` and checks the sessions it builds or the
 * exact message it refuses with. The tests are tables of cases, and every case parses its own
 * text, so no state passes from one to the next. An accepted corpus is flattened by `rows` into
 * plain arrays of numbers, compared by `same`, and printed by `show` when they differ. The number
 * test reads a single column instead and compares one value.
 */
#include "ir/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/num.h"
#include "support/expect.h"

namespace {

using Row = std::array<double, 4>;  // new, out, think, forced
using Sessions = std::vector<std::vector<Row>>;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal to itself under `==`, so values that may be NaN are compared through
// `support::Same`.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies the corpus into nested arrays in the order of `Row`: new, out, think, forced. Expected
// values are written in that order, so a change here must be made in the case tables too. A row
// without a forced column shows up as 0 in the last place.
Sessions rows(const trace::Corpus& corpus) {
  Sessions out;
  for (const auto& session : corpus.sessions) {
    // The session is added before its turns are read, so a session without turns would still show
    // as an empty list and not vanish from the comparison.
    out.emplace_back();
    for (const auto& t : session.turns) out.back().push_back({t.new_, t.out, t.think, t.forced});
  }
  return out;
}

// Sizes are checked before elements at both levels, which keeps the indexing in range. A plain
// `==` on the vectors would not do, because a row such as {-0.0, 0, NaN, NaN} would then differ
// from itself.
bool same(const Sessions& a, const Sessions& b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size()) return false;
    for (size_t t = 0; t < a[s].size(); ++t)
      for (size_t f = 0; f < 4; ++f)
        if (!support::Same(a[s][t][f], b[s][t][f])) return false;
  }
  return true;
}

// Prints one pair of square brackets per session and one pair of round brackets per turn: a
// session of two turns reads [(a b c d)(e f g h)]. Rows put into the wrong session are then
// visible in the failure text.
std::string show(const Sessions& sessions) {
  std::string out;
  for (const auto& s : sessions) {
    out += '[';
    for (const auto& r : s) {
      out += '(';
      for (size_t f = 0; f < r.size(); ++f) out.append(f ? " " : "").append(base::show_number(r[f]));
      out += ')';
    }
    out += ']';
  }
  return out;
}

// The session number does not appear in the result; it just decides where a session ends. Rows
// numbered 1, 1, 2, 1 give three sessions, since the last 1 is not adjacent to the first two.
TEST(TraceCsv, ReadsSessions) {
  struct Case {
    const char* what;
    std::string text;
    Sessions want;
  };
  // Some strings are split in two, as in "\x80" followed by "2,0", because a hex escape swallows
  // all hex digits after it. The value 1844674407370955161.5e1 is exactly 18446744073709551615, so
  // its row joins the one before it. Read as a double, that number would round to 2^64, which is
  // out of range.
  const Case cases[] = {
      {"header, five columns, final line feed",
       "session,turn,new,out,think\n1,0,10,5,0.5\n",
       {{{10, 5, 0.5, 0}}}},
      {"adjacent rows with the same number form one session; a return to a number starts another",
       "1,0,1,1,1\n1,1,2,2,2\n2,0,3,3,3\n1,0,4,4,4",
       {{{1, 1, 1, 0}, {2, 2, 2, 0}}, {{3, 3, 3, 0}}, {{4, 4, 4, 0}}}},
      {"a header in the middle is skipped and does not end the session",
       "1,0,1,2,3\nsession,turn,new,out,think\n1,1,4,5,6\n",
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}}},
      {"blank, comment and header lines anywhere; any line starting with session",
       "# recorded\n\n   \nsession\n1,0,1,2,3\n#1,0,9,9,9\n\nsessions of the day\n1,1,4,5,6\n# end",
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}}},
      {"carriage returns and Unicode white space around a line are trimmed",
       "session,turn,new,out,think\r\n\t 1,0,1,2,3 \r\n\xC2\xA0\xE3\x80\x80" "2,0,4,5,6\xE2\x80\xA8\r\n"
       "\xE2\x80\x83  # indented comment\r\n",
       {{{1, 2, 3, 0}}, {{4, 5, 6, 0}}}},
      {"the turn column is never read",
       "1,x,10,5,0.5\n1,,11,5,0.5",
       {{{10, 5, 0.5, 0}, {11, 5, 0.5, 0}}}},
      {"negative whole token counts; any think and forced; forced optional per row",
       "1,0,-3,5,0\n1,0,10,5,-1,7\n1,0,0,0,inf,-inf\n1,0,-0,0,nan,NaN\n1,0,1,1,1",
       {{{-3, 5, 0, 0}, {10, 5, -1, 7}, {0, 0, kInf, -kInf}, {-0.0, 0, kNaN, kNaN}, {1, 1, 1, 0}}}},
      {"whole numbers written with a sign, a point or an exponent",
       "1,0,+10,1e3,0\n1,0,10.000,2.5e1,0\n1,0,1E+2,-7.,0",
       {{{10, 1000, 0, 0}, {10, 25, 0, 0}, {100, -7, 0, 0}}}},
      {"one session number in any spelling of a whole number",
       "3,0,1,1,1\n3.0,0,2,2,2\n+3,0,3,3,3\n0.3e1,0,4,4,4\n300e-2,0,5,5,5\n003.000,0,6,6,6",
       {{{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}, {5, 5, 5, 0}, {6, 6, 6, 0}}}},
      {"zero in any spelling, and the largest number",
       "0,0,1,1,1\n-0,0,2,2,2\n0e999999999999999999999,0,3,3,3\n.0,0,4,4,4\n"
       "18446744073709551615,0,5,5,5\n1844674407370955161.5e1,0,6,6,6",
       {{{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}}, {{5, 5, 5, 0}, {6, 6, 6, 0}}}},
      // Beyond 2^53 a double holds them as one number.
      {"64-bit session numbers that differ in their last digit are two sessions",
       "9007199254740993,0,1,1,1\n9007199254740992,0,2,2,2\n"
       "18446744073709551615,0,3,3,3\n18446744073709551614,0,4,4,4",
       {{{1, 1, 1, 0}}, {{2, 2, 2, 0}}, {{3, 3, 3, 0}}, {{4, 4, 4, 0}}}},
      {"a byte-order mark before the header is skipped",
       "\xEF\xBB\xBFsession,turn,new,out,think\r\n1,0,1,2,3\r\n1,1,4,5,6\r\n",
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}}},
      {"a byte-order mark before a data row",
       "\xEF\xBB\xBF" "7,0,1,2,3",
       {{{1, 2, 3, 0}}}},
      {"lines that end in a carriage return alone",
       "session,turn,new,out,think\r1,0,1,2,3\r1,1,4,5,6\r\r2,0,7,8,9\r",
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}, {{7, 8, 9, 0}}}},
      {"line ends of the three kinds in one file",
       "1,0,1,2,3\n1,1,4,5,6\r\n2,0,7,8,9\r2,1,1,1,1",
       {{{1, 2, 3, 0}, {4, 5, 6, 0}}, {{7, 8, 9, 0}, {1, 1, 1, 0}}}},
  };
  for (const auto& c : cases) {
    auto got = trace::Corpus::from_csv(c.text);
    // The assertion ends the test at the first refused text, because there is no corpus to read
    // then. A wrong corpus is merely recorded and the next case still runs.
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_TRUE(same(rows(*got), c.want)) << c.what << ": got " << show(rows(*got));
  }
}

TEST(TraceCsv, RefusesWithMessages) {
  struct Case {
    std::string text;
    std::string want;
  };
  // This is a complete message and names no line, since no single row is at fault. The strings
  // after it are endings, put behind the line and, where there is one, the column or byte.
  const std::string empty = "empty trace\nhelp: add a data row using session,turn,new,out,think[,forced]";
  const std::string fields = "\nhelp: use session,turn,new,out,think[,forced]";
  const std::string whole = " is not a whole number of tokens\nhelp: a token count is a whole number (#661)";
  // The upper limit is 2^64 - 1. The cases try the next number up, 18446744073709551616, and also
  // spell it with an exponent, so the range must hold for the exact value and not for the
  // spelling.
  const std::string session =
      " is not a session number\nhelp: a session number is a whole number from 0 to "
      "18446744073709551615; adjacent rows with the same number form one session";
  const std::string utf8 = " is not UTF-8 text\nhelp: save the trace as UTF-8 text";
  // Byte places start at 1 and count within the line: in `1,caf` plus 0xE9 the bad byte is the
  // sixth. A sequence cut short is reported at its first byte, so 0xE2 0x80 after nine good bytes
  // is byte 10. A byte-order mark at the start of the file is not counted.
  const Case cases[] = {
      {"", empty},
      {"\n\n", empty},
      {"session,turn,new,out,think\n# nothing recorded\n\nsession,turn,new,out,think,forced\n", empty},
      {"1,0,10,5", "line 1: expected 5 or 6 fields, got 4" + fields},
      {"1,0,10,5,0.5,1,2", "line 1: expected 5 or 6 fields, got 7" + fields},
      {"1;0;10;5;0.5", "line 1: expected 5 or 6 fields, got 1" + fields},
      // A trailing comma makes an empty sixth field.
      {"1,0,10,5,0.5,",
       "line 1: column 6 (forced): invalid number ``\nhelp: replace `forced` with a numeric value"},
      {"1,0,10.5,5,0.5", "line 1: column 3 (new): `10.5`" + whole},
      {"1,0,10,0.25,0.5", "line 1: column 4 (out): `0.25`" + whole},
      {"1,0,inf,5,0", "line 1: column 3 (new): `inf`" + whole},
      {"1,0,10,NaN,0", "line 1: column 4 (out): `NaN`" + whole},
      {"1,0,1e-3,5,0", "line 1: column 3 (new): `1e-3`" + whole},
      {"1,0,10,5,abc",
       "line 1: column 5 (think): invalid number `abc`\nhelp: replace `think` with a numeric value"},
      {"x,0,10,5,0",
       "line 1: column 1 (session): invalid number `x`\nhelp: replace `session` with a numeric value"},
      // Header lines are case-sensitive: this one is a data row.
      {"Session,turn,new,out,think",
       "line 1: column 1 (session): invalid number `Session`\nhelp: replace `session` with a numeric value"},
      // No blanks inside a field.
      {"1,0, 10,5,0",
       "line 1: column 3 (new): invalid number ` 10`\nhelp: replace `new` with a numeric value"},
      {"1,0,10,5 ,0",
       "line 1: column 4 (out): invalid number `5 `\nhelp: replace `out` with a numeric value"},
      // Line numbers count blank and comment lines.
      {"1,0,1,2,3\n\n1,0,1,2", "line 3: expected 5 or 6 fields, got 4" + fields},
      {"# c\r\n\r\nsession,turn,new,out,think\r\n1,0,1,2,x\r\n",
       "line 4: column 5 (think): invalid number `x`\nhelp: replace `think` with a numeric value"},
      // In one row: the field count, then session, new, out, think, forced.
      {"x,0,1.5", "line 1: expected 5 or 6 fields, got 3" + fields},
      {"x,0,1.5,y,z,w",
       "line 1: column 1 (session): invalid number `x`\nhelp: replace `session` with a numeric value"},
      {"1,0,1.5,y,z,w", "line 1: column 3 (new): `1.5`" + whole},
      {"1,0,1,y,z,w", "line 1: column 4 (out): invalid number `y`\nhelp: replace `out` with a numeric value"},
      {"1,0,1,2,z,w",
       "line 1: column 5 (think): invalid number `z`\nhelp: replace `think` with a numeric value"},
      {"1,0,1,2,3,w",
       "line 1: column 6 (forced): invalid number `w`\nhelp: replace `forced` with a numeric value"},
      // The first failure in the file ends the reading.
      {"1,0,1,2,3\n1,0,1,2,x\n1,0\n", "line 2: column 5 (think): invalid number `x`\nhelp: replace `think` with a numeric value"},
      // Session numbers that would merge sessions whose numbers differ.
      {"session,turn,new,out,think\n-1,0,1,1,1\n-2,0,1,1,1\n-3,0,1,1,1", "line 2: column 1 (session): `-1`" + session},
      {"1,0,1,1,1\n1.2,0,1,1,1", "line 2: column 1 (session): `1.2`" + session},
      {"1.7,0,1,1,1", "line 1: column 1 (session): `1.7`" + session},
      {"-0.5,0,1,1,1", "line 1: column 1 (session): `-0.5`" + session},
      {"1e-1,0,1,1,1", "line 1: column 1 (session): `1e-1`" + session},
      {"NaN,0,1,1,1", "line 1: column 1 (session): `NaN`" + session},
      {"-inf,0,1,1,1", "line 1: column 1 (session): `-inf`" + session},
      {"Infinity,0,1,1,1", "line 1: column 1 (session): `Infinity`" + session},
      {"18446744073709551616,0,1,1,1", "line 1: column 1 (session): `18446744073709551616`" + session},
      {"18446744073709551620,0,1,1,1", "line 1: column 1 (session): `18446744073709551620`" + session},
      {"1.8446744073709551616e19,0,1,1,1", "line 1: column 1 (session): `1.8446744073709551616e19`" + session},
      {"1e20,0,1,1,1", "line 1: column 1 (session): `1e20`" + session},
      {"1e999999999999999999999,0,1,1,1", "line 1: column 1 (session): `1e999999999999999999999`" + session},
      {"123456789012345678901234567890,0,1,1,1",
       "line 1: column 1 (session): `123456789012345678901234567890`" + session},
      // The session column is read after the field count and before `new`.
      {"-1,0,1.5,1,1", "line 1: column 1 (session): `-1`" + session},
      {"1,0,1,1,1\n-1,0", "line 2: expected 5 or 6 fields, got 2" + fields},
      // A byte that is not UTF-8, with its line and its place in the line, in
      // any line, read or skipped, before anything else in that line.
      {"session,turn,new,out,think\n1,caf\xE9,1,1,1\n", "line 2: byte 6 of the line (0xE9)" + utf8},
      {"1,0,1,1,1\r\n# caf\xE9\r\n1,0,1", "line 2: byte 6 of the line (0xE9)" + utf8},
      {"1,0,1,1,1\r\r\xFF", "line 3: byte 1 of the line (0xFF)" + utf8},
      {"\xEF\xBB\xBF\xEF\xBB,0,1,1,1", "line 1: byte 1 of the line (0xEF)" + utf8},
      {"\xC0\x80,x", "line 1: byte 1 of the line (0xC0)" + utf8},
      {"1,0,1,1,1\xE2\x80", "line 1: byte 10 of the line (0xE2)" + utf8},
      {"x,0\n\xED\xA0\x80", "line 1: expected 5 or 6 fields, got 2" + fields},
      // A byte-order mark stands only at the start of a file; anywhere else
      // it is a character of its line.
      {"1,0,1,1,1\n\xEF\xBB\xBF" "2,0,1,1,1",
       "line 2: column 1 (session): invalid number `\xEF\xBB\xBF" "2`\nhelp: replace `session` with a numeric value"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "2,0,1,1,1",
       "line 1: column 1 (session): invalid number `\xEF\xBB\xBF" "2`\nhelp: replace `session` with a numeric value"},
      {"\xEF\xBB\xBF", empty},
  };
  // The cases have no names, so the text itself labels a failure.
  for (const auto& c : cases) {
    auto got = trace::Corpus::from_csv(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.want) << c.text;
  }
}

// The `think` column takes any number, so it shows the number reading alone.
TEST(TraceCsv, ReadsNumbers) {
  struct Case {
    std::string field;
    // NaN is a wanted value in some cases, so a refusal needs the empty option and not a special
    // number.
    std::optional<double> want;  // none: an invalid number
  };
  // The first string is 1e-401, far below the smallest positive double, so it reads as 0. The
  // second exceeds 1 by 1e-2001, which rounds away. Both have more digits than a double can keep,
  // so a fixed digit buffer would show here.
  const std::string long_digits = "0." + std::string(400, '0') + "1";
  const std::string long_one = "1." + std::string(2000, '0') + "1";
  // A number too large for a double reads as infinity and one too small as zero with its sign
  // kept; neither is refused. The long integer starts with digits just above those of the largest
  // finite double, yet must still round down to it and not become infinity.
  const Case cases[] = {
      {"0.5", 0.5},
      {"+0.5", 0.5},
      {"-0.5", -0.5},
      {"-0", -0.0},
      {"+0", 0.0},
      {"5.", 5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e99999999999999999999999", kInf},
      {"1e-99999999999999999999999", 0.0},
      {"0e99999999999999999999999", 0.0},
      {long_digits, 0.0},  // 1e-401 underflows
      {long_one, 1.0},
      {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791", 1.7976931348623157e308},
      {"inf", kInf},
      {"+INF", kInf},
      {"-Infinity", -kInf},
      {"iNfInItY", kInf},
      {"nan", kNaN},
      {"-NaN", kNaN},
      {"+nAn", kNaN},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"+.", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1e5.5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"infinityy", std::nullopt},
      {"in", std::nullopt},
      {"+ 1", std::nullopt},
      {"1 ", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
  };
  for (const auto& c : cases) {
    // The field stands in column 5 with `,0` behind it. As the last column, a field such as `1 `
    // would lose its blank when the line is trimmed and would be accepted, although a blank inside
    // a field must be refused.
    auto got = trace::Corpus::from_csv("1,0,1,1," + c.field + ",0");
    if (!c.want) {
      ASSERT_FALSE(got.ok()) << c.field;
      EXPECT_EQ(got.error(), "line 1: column 5 (think): invalid number `" + c.field +
                                 "`\nhelp: replace `think` with a numeric value");
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.field << ": " << got.error();
    // One row was read, so there is exactly one session with one turn to look at.
    double think = got->sessions.at(0).turns.at(0).think;
    EXPECT_TRUE(support::Same(think, c.want)) << c.field << " read as " << think;
  }
}

}  // namespace
