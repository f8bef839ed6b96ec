#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/expect.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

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
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->kind(), json::Value::Kind::Array);
  ASSERT_EQ(payload->items().size(), 3u);
  EXPECT_EQ(payload->items()[0].as_string(), "Add");
  EXPECT_EQ(payload->items()[1].find("Ctx")->as_string(), "Queued");
  const json::Value* num = payload->items()[2].find("Num");
  ASSERT_TRUE(num);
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
  EXPECT_EQ(items[0].number_kind(), json::Value::Number::U64);
  EXPECT_EQ(items[0].as_u64(), 3u);
  EXPECT_EQ(items[1].number_kind(), json::Value::Number::I64);
  EXPECT_EQ(items[1].as_i64(), -3);
  EXPECT_EQ(items[2].kind(), json::Value::Kind::Null);
  EXPECT_EQ(items[3].as_string(), "-inf");
  EXPECT_TRUE(items[4].as_boolean());
}

TEST(JsonWrite, CallsOutOfPlaceAreInternalErrors) {
  struct Case {
    std::function<void(json::Writer&)> write;
    const char* what;
  };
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
    EXPECT_EQ(support::internal_error([&] { (void)text(c.write); }), want);
    EXPECT_EQ(support::internal_error([&] { (void)value(c.write); }), want);
  }
}

}  // namespace
