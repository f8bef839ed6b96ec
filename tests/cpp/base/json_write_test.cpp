/*
 * Drives the JSON writer interface with the same calls into its two sinks, `TextWriter` for text
 * and `ValueWriter` for a `json::Value`, and checks layout, scalars, escapes and misuse. The
 * helpers `text` and `value` each run a callback on a fresh writer and then call `take`, which
 * also demands that exactly one complete top-level value was written. Longer tests build the
 * expected text beside the calls, with `append_string` as the reference for literals.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json_text.h"

#include "support/expect.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Uses the writer's default form, which the tests below expect to be the indented one.
std::string text(const std::function<void(json::Writer&)>& write) {
  json::TextWriter w;
  write(w);
  return w.take();
}

json::Value value(const std::function<void(json::Writer&)>& write) {
  json::ValueWriter w;
  write(w);
  return w.take();
}

// {"Binary": ["Add", {"Ctx": "Queued"}, {"Num": 1.0}]}
void binary(json::Writer& w) {
  // A variant comes out as an object with a single member: the name is the key, and the one value
  // written before `end_variant` is its payload.
  w.begin_variant("Binary");
  w.begin_array();
  w.string("Add");
  w.begin_variant("Ctx");
  w.string("Queued");
  w.end_variant();
  w.begin_variant("Num");
  w.real(1.0);
  w.end_variant();
  w.end_array();
  w.end_variant();
}

TEST(JsonWrite, PrettyLayout) {
  EXPECT_EQ(text(binary),
            "{\n"
            "  \"Binary\": [\n"
            "    \"Add\",\n"
            "    {\n"
            "      \"Ctx\": \"Queued\"\n"
            "    },\n"
            "    {\n"
            "      \"Num\": 1.0\n"
            "    }\n"
            "  ]\n"
            "}");
  // A variant's payload may be a container or a scalar. Each object or array that is opened
  // indents its contents by two more spaces, so "base" ends up eight spaces in, below the outer
  // variant, the array, the inner variant and its object.
  EXPECT_EQ(text([](json::Writer& w) {
              w.begin_variant("Cost");
              w.begin_array();
              w.begin_variant("Pool");
              w.begin_object();
              w.key("base");
              w.u64(0);
              w.key("count");
              w.u64(1);
              w.end_object();
              w.end_variant();
              w.begin_variant("Attr");
              w.u64(2);
              w.end_variant();
              w.end_array();
              w.end_variant();
            }),
            "{\n"
            "  \"Cost\": [\n"
            "    {\n"
            "      \"Pool\": {\n"
            "        \"base\": 0,\n"
            "        \"count\": 1\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"Attr\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(text([](json::Writer& w) {
              w.begin_object();
              w.key("base");
              w.u64(2);
              w.key("count");
              w.u64(4);
              w.key("index");
              w.null();
              w.end_object();
            }),
            "{\n  \"base\": 2,\n  \"count\": 4,\n  \"index\": null\n}");
}

// The line form: no whitespace at all, numbers in the standard display
// (never an exponent, whole numbers without a point), non-finite ones null.
TEST(JsonWrite, LineForm) {
  json::TextWriter w(json::TextWriter::Form::Line);
  w.begin_object();
  w.key("a b");
  w.begin_array();
  // These doubles would read differently in the indented form: 1500 would be "1500.0" there, and
  // 1e21 and 1e-7 would have exponents. Negative zero keeps its sign in both forms.
  for (double d : {1500.0, 1e21, 1e-7, -0.0, 0.1 + 0.2, inf}) w.number(d);
  w.end_array();
  w.key("o");
  w.begin_object();
  w.end_object();
  w.key("n");
  w.u64(7);
  w.end_object();
  EXPECT_EQ(w.take(),
            "{\"a b\":[1500,1000000000000000000000,0.0000001,-0,0.30000000000000004,null],"
            "\"o\":{},\"n\":7}");
}

TEST(JsonWrite, ScalarsAndEmptyContainers) {
  struct Case {
    std::function<void(json::Writer&)> write;
    const char* want;
  };
  // The integer cases are the ends of the 64-bit ranges. The lowest signed one is written as a
  // subtraction because 9223372036854775808 does not fit a signed 64-bit literal. For non-finite
  // doubles `number` gives null, while `real` gives a string, "-inf" for minus infinity and "inf"
  // for both infinity and NaN.
  const Case cases[] = {
      {[](json::Writer& w) { w.null(); }, "null"},
      {[](json::Writer& w) { w.boolean(false); }, "false"},
      {[](json::Writer& w) { w.u64(18446744073709551615u); }, "18446744073709551615"},
      {[](json::Writer& w) { w.i64(-9223372036854775807 - 1); }, "-9223372036854775808"},
      {[](json::Writer& w) { w.number(100); }, "100.0"},
      {[](json::Writer& w) { w.number(std::nan("")); }, "null"},
      {[](json::Writer& w) { w.number(-inf); }, "null"},
      {[](json::Writer& w) { w.real(-0.0); }, "-0.0"},
      {[](json::Writer& w) { w.real(inf); }, "\"inf\""},
      {[](json::Writer& w) { w.real(std::nan("")); }, "\"inf\""},
      {[](json::Writer& w) { w.real(-inf); }, "\"-inf\""},
      {[](json::Writer& w) { w.string("a\"\n\x01"); }, R"("a\"\n\u0001")"},
      {[](json::Writer& w) { w.begin_array(); w.end_array(); }, "[]"},
      {[](json::Writer& w) { w.begin_object(); w.end_object(); }, "{}"},
      {[](json::Writer& w) {
         // Empty containers stay closed up even inside an indented one, both as array items and as
         // a member's value, and the comma after them is still written.
         w.begin_array();
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.key("k\"ey");
         w.begin_object();
         w.end_object();
         w.end_object();
         w.u64(1);
         w.end_array();
       },
       "[\n  [],\n  {\n    \"k\\\"ey\": {}\n  },\n  1\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.write), c.want);
}

// The value sink yields the structure of the text: objects, arrays and
// strings as written, integers as unsigned integers, finite numbers as
// doubles, non-finite reals as their strings.
TEST(JsonWrite, ValueSinkMirrorsTheText) {
  json::Value v = value(binary);
  ASSERT_EQ(v.kind(), json::Value::Kind::Object);
  ASSERT_EQ(v.keys().size(), 1u);
  const json::Value* payload = v.find("Binary");
  // A failed lookup gives a null pointer, so the test stops here before the lines below follow it.
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->kind(), json::Value::Kind::Array);
  ASSERT_EQ(payload->items().size(), 3u);
  EXPECT_EQ(payload->items()[0].as_string(), "Add");
  EXPECT_EQ(payload->items()[1].find("Ctx")->as_string(), "Queued");
  const json::Value* num = payload->items()[2].find("Num");
  ASSERT_TRUE(num);
  // A real that is a whole number keeps its kind: 1.0 is held as a double and not as an integer.
  EXPECT_EQ(num->number_kind(), json::Value::Number::F64);
  EXPECT_EQ(num->as_f64(), 1.0);

  json::Value scalars = value([](json::Writer& w) {
    w.begin_array();
    w.u64(3);
    w.i64(-3);
    w.number(inf);
    w.real(-inf);
    w.boolean(true);
    w.end_array();
  });
  auto items = scalars.items();
  ASSERT_EQ(items.size(), 5u);
  // The kind is checked before the number, since 3 and -3 were written through different calls and
  // have to stay apart as unsigned and signed.
  EXPECT_EQ(items[0].number_kind(), json::Value::Number::U64);
  EXPECT_EQ(items[0].as_u64(), 3u);
  EXPECT_EQ(items[1].number_kind(), json::Value::Number::I64);
  EXPECT_EQ(items[1].as_i64(), -3);
  EXPECT_EQ(items[2].kind(), json::Value::Kind::Null);
  EXPECT_EQ(items[3].as_string(), "-inf");
  EXPECT_TRUE(items[4].as_boolean());
}

// Strings and keys without a byte to escape are copied whole, a word at a
// time: every length around the word sizes, with a byte at each position that
// needs an escape or stands for itself (the neighbours of the quote and of the
// backslash, DEL, bytes of multi-byte characters), comes out as
// `append_string` writes it.
TEST(JsonWrite, LiteralsAreAppendStringsText) {
  const char bytes[] = {'"', '\\', '\0', '\x1f', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xff'};
  std::vector<std::string> strings = {""};
  // Twenty bytes make two whole eight-byte words and a rest of four, so a special byte falls in
  // the first word, in a later one and in the tail.
  for (std::size_t n = 1; n <= 20; ++n) {
    strings.push_back(std::string(n, 'x'));
    for (std::size_t at = 0; at < n; ++at)
      for (char b : bytes) {
        // One special byte among plain ones per string: with the empty string and the twenty plain
        // ones this makes 2541 strings.
        strings.push_back(std::string(n, 'x'));
        strings.back()[at] = b;
      }
  }
  for (const std::string& s : strings) {
    std::string literal;
    json::append_string(literal, s);
    EXPECT_EQ(text([&](json::Writer& w) { w.string(s); }), literal);
    // Keys are checked apart from strings, as they go through another call of the writer. The null
    // after the key is there because an object cannot end on a key without its value.
    EXPECT_EQ(text([&](json::Writer& w) {
                w.begin_object();
                w.key(s);
                w.null();
                w.end_object();
              }),
              "{\n  " + literal + ": null\n}");
  }
}

// A long text, in both forms: members whose keys and strings take every
// length up to a few hundred bytes, some with escapes, one far longer than the
// rest, each in arrays nested up to twenty deep.
TEST(JsonWrite, LongText) {
  std::vector<std::string> strings;
  for (int i = 0; i < 3000; ++i) {
    strings.push_back(std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)));
    // The newline goes in the middle and grows to two bytes when escaped: for i = 7 the string is
    // seven bytes of 'h' with the one at index 3 replaced.
    if (i % 7 == 0 && !strings.back().empty()) strings.back()[strings.back().size() / 2] = '\n';
  }
  strings.push_back(std::string(300000, 'z'));

  // The strings serve as keys too, and the empty one comes up ten times, at each multiple of 300.
  // The text writer lets repeated keys pass, whereas the value sink reports them as an internal
  // error, so this test stays with text.
  for (const auto form : {json::TextWriter::Form::Pretty, json::TextWriter::Form::Line}) {
    const bool pretty = form == json::TextWriter::Form::Pretty;
    // What separates items at a given depth: a newline and two spaces per level in the indented
    // form, nothing in the line form.
    const auto line = [&](std::size_t depth) { return pretty ? "\n" + std::string(2 * depth, ' ') : ""; };
    const auto literal = [](const std::string& s) {
      std::string out;
      json::append_string(out, s);
      return out;
    };
    json::TextWriter w(form);
    // The expected text grows in step with the calls on `w`, so each call below is paired with the
    // piece of text it should produce.
    std::string want = "{";
    w.begin_object();
    for (std::size_t i = 0; i < strings.size(); ++i) {
      const std::size_t nesting = i % 21;
      w.key(strings[i]);
      want += (i > 0 ? "," : "") + line(1) + literal(strings[i]) + (pretty ? ": " : ":");
      // With a nesting of 2 the value opens as "[", line(2), "[", line(3) and then the string.
      // Members sit at depth 1, so the items of array `d` sit at depth d + 2.
      for (std::size_t d = 0; d < nesting; ++d) {
        w.begin_array();
        want += "[" + line(d + 2);
      }
      w.string(strings[i]);
      want += literal(strings[i]);
      // Counts down from the innermost array; testing before the decrement keeps the unsigned `d`
      // from wrapping when the nesting is 0. Each array gets a number as its last item, which puts
      // a comma right after a string or after a closed array. The bracket goes back to the depth
      // of the array itself, d + 1.
      for (std::size_t d = nesting; d-- > 0;) {
        w.u64(i);
        w.end_array();
        want += "," + line(d + 2) + std::to_string(i) + line(d + 1) + "]";
      }
    }
    w.end_object();
    want += line(0) + "}";
    // Whole texts of megabytes are too long for a readable difference: the
    // lengths are compared, then the bytes around the first that differs.
    const std::string got = w.take();
    // Given both ends, `mismatch` stops at the end of the shorter text, so `at` is never past the
    // end of either and both `substr` calls below are in range. When the texts are equal it is
    // their length, and the last 40 bytes are compared.
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(from, 80), want.substr(from, 80)) << "from byte " << from;
  }
}

TEST(JsonWrite, CallsOutOfPlaceAreInternalErrors) {
  struct Case {
    std::function<void(json::Writer&)> write;
    const char* what;
  };
  // The unfinished cases, a lone `begin_array` and no call at all, are noticed at `take`, which
  // the helpers call after the callback returns. A second key in a row gets the same message as an
  // object ended on a key.
  const Case cases[] = {
      {[](json::Writer& w) { w.begin_object(); w.u64(1); }, "an object member without a key"},
      {[](json::Writer& w) { w.begin_array(); w.key("k"); }, "a key outside an object"},
      {[](json::Writer& w) { w.begin_array(); w.end_object(); }, "an end without its begin"},
      {[](json::Writer& w) { w.begin_object(); w.key("k"); w.end_object(); }, "a key without its value"},
      {[](json::Writer& w) { w.begin_object(); w.key("k"); w.key("l"); }, "a key without its value"},
      {[](json::Writer& w) { w.null(); w.null(); }, "a second top-level value"},
      {[](json::Writer& w) { w.begin_array(); }, "the value is not complete"},
      {[](json::Writer&) {}, "the value is not complete"},
  };
  for (const auto& c : cases) {
    const std::string want = std::string("internal error: entered unreachable code: JSON writer: ") + c.what;
    // Both sinks have to report the same words, so code that writes through the interface sees the
    // same rules whichever one it is given.
    EXPECT_EQ(support::internal_error([&] { (void)text(c.write); }), want);
    EXPECT_EQ(support::internal_error([&] { (void)value(c.write); }), want);
  }
}

}  // namespace
