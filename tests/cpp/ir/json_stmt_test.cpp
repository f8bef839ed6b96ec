// The JSON form of statements: the pretty layout, round trips of every
// variant, the other spellings the reader takes, its faults, and the value
// form by which statements are compared.
#include "ir/json_stmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_value.h"
#include "base/json_write.h"
#include "ir/json_form.h"
#include "support/builder.h"

namespace {

using namespace build;
using json::Value;
using json_form::expect_round_trip;
using json_form::outcome;
using json_form::parse;
using json_form::text;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The statement is built straight from the slot and the expression. The value is taken by copy and
// moved on, so a caller can pass a temporary or keep its own expression, as the nesting test does
// with `e`.
ir::CStmt set(std::size_t slot, ir::CExpr value) { return ir::CStmt::Set{slot, std::move(value)}; }

// Just the pools and the body are set, and the one taking has no third part. The layout test and
// the reading cases spell these numbers out as text (base 0, `Num` 2.0, body 3), so a change here
// must be made there too. It returns a `Hold`, not a `CStmt`, so that tests can alter single
// fields before wrapping it.
ir::CStmt::Hold bare_hold() {
  ir::CStmt::Hold h;
  h.pools.push_back(ir::Taking{ref(0), num(2), std::nullopt});
  h.body = 3;
  return h;
}

// Sets stage, mode and work and leaves the rest at its defaults. The values recur literally in the
// expected texts as base 1, `Decode` and `Attr` 4. `full_run` starts from this one.
ir::CStmt::Run bare_run() {
  ir::CStmt::Run r;
  r.stage = ref(1);
  r.mode = ir::RunMode::Decode;
  r.work = attr(4);
  return r;
}

// Gives each optional part a value, so that its text has all six keys of a hold. The key order
// test depends on this: an absent prefix would drop its key from the list.
ir::CStmt full_hold() {
  ir::CStmt::Hold h;
  // The two takings differ on purpose: the first has an indexed reference and a third part, the
  // second has neither. One round trip thus covers both forms of each.
  h.pools.push_back(ir::Taking{ref(0, 2, attr(1)), num(2), num(1)});
  h.pools.push_back(ir::Taking{ref(2), attr(3), std::nullopt});
  h.reuse = ctx(ir::CtxVar::Hit);
  h.body = 4;
  h.cache = num(0.5);
  // The second segment ends in an infinity, which the value form holds as a string and not as a
  // number, so the chain also exercises that spelling.
  h.prefix = std::vector<ir::Segment>{{attr(1), num(64)}, {reg(0), inf()}};
  h.lease = ir::Lease{ref(2), num(30)};
  return h;
}

ir::CStmt full_run() {
  // The stage and work of the bare run stay as they are; the mode is replaced, and the parts a
  // bare run leaves out are filled in. Without them `also`, `share`, `latency` and `poster` would
  // be missing from the key order test.
  ir::CStmt::Run r = bare_run();
  r.mode = ir::RunMode::Prefill;
  r.growing = ref(0, 2, attr(2));
  r.also = {ref(3), ref(4, 2, num(1))};
  r.share = ir::Share::Bottleneck;
  r.latency = num(0.001);
  r.poster = 2;
  return r;
}

// One statement of every variant, the optional parts both present and absent.
std::vector<ir::CStmt> every_statement() {
  // Both the round trip test and the sameness test walk this list. A variant added to `CStmt`
  // needs an entry here, or the check of seen variants fails with its index.
  std::vector<ir::CStmt> all;
  all.push_back(ir::CStmt::Turn{});
  all.push_back(set(7, add(attr(1), num(1))));
  all.push_back(ir::CStmt::Observe{2, ctx(ir::CtxVar::Waited)});
  all.push_back(bare_hold());
  all.push_back(full_hold());
  // A present but empty chain is a third state beside an absent one and a filled one. It has to
  // survive the round trip as present, since the two are not the same statement.
  ir::CStmt::Hold empty_prefix = bare_hold();
  empty_prefix.prefix.emplace();
  all.push_back(empty_prefix);
  all.push_back(ir::CStmt::Grow{ref(0), num(1)});
  all.push_back(ir::CStmt::Shrink{ref(1, 3, attr(0)), num(2)});
  all.push_back(ir::CStmt::Drop{ref(2)});
  all.push_back(ir::CStmt::Release{ref(0, 2, reg(1))});
  all.push_back(ir::CStmt::Load{ref(0), attr(5)});
  all.push_back(bare_run());
  all.push_back(full_run());
  all.push_back(ir::CStmt::Branch{cond(attr(1), num(1), num(0)), 5, 6});
  all.push_back(ir::CStmt::Loop{8});
  all.push_back(ir::CStmt::While{binary(ir::BinOp::Lt, attr(2), num(3)), 9});
  all.push_back(ir::CStmt::Choose{3, num(4), {attr(1), ctx(ir::CtxVar::Now)}});
  // The same statement with an empty key list, the edge case of the entry above it.
  all.push_back(ir::CStmt::Choose{3, num(4), {}});
  all.push_back(ir::CStmt::End{});
  all.push_back(ir::CStmt::Fork{10});
  all.push_back(ir::CStmt::Join{});
  all.push_back(ir::CStmt::Request{ref(5), attr(3), sample(ir::DistKind::Det, {num(8)})});
  return all;
}

// ---- Writing

TEST(JsonStmt, EveryVariantRoundTrips) {
  std::vector<ir::CStmt> all = every_statement();
  // One flag for each alternative of the underlying variant, all starting false. The size comes
  // from the type, so the test notices a new alternative without being edited.
  std::vector<bool> seen(std::variant_size_v<ir::CStmt::Base>);
  for (const ir::CStmt& s : all) {
    seen[s.index()] = true;
    expect_round_trip(s);
  }
  // A flag still false means that `every_statement` has no example of that alternative. The index
  // printed is its position in the variant.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
  // A block, a list of statements.
  expect_round_trip(all);
  // An empty list has no statement to carry the layout, so it is checked apart from the filled
  // one.
  expect_round_trip(std::vector<ir::CStmt>{});
}

TEST(JsonStmt, PrettyLayout) {
  // A variant without a payload is a bare string, with no object around it.
  EXPECT_EQ(text(ir::CStmt{ir::CStmt::Turn{}}), "\"Turn\"");
  // The slot is an integer and is written as `3`, while the number is a double and keeps its
  // fraction as `1.0`. The value tests below rely on the same distinction.
  EXPECT_EQ(text(set(3, num(1))),
            "{\n"
            "  \"Set\": [\n"
            "    3,\n"
            "    {\n"
            "      \"Num\": 1.0\n"
            "    }\n"
            "  ]\n"
            "}");
  // No prefix key without a chain; reuse, cache and lease written as null.
  EXPECT_EQ(text(ir::CStmt{bare_hold()}),
            "{\n"
            "  \"Hold\": {\n"
            "    \"pools\": [\n"
            "      [\n"
            "        {\n"
            "          \"base\": 0,\n"
            "          \"count\": 1,\n"
            "          \"index\": null\n"
            "        },\n"
            "        {\n"
            "          \"Num\": 2.0\n"
            "        },\n"
            "        null\n"
            "      ]\n"
            "    ],\n"
            "    \"reuse\": null,\n"
            "    \"body\": 3,\n"
            "    \"cache\": null,\n"
            "    \"lease\": null\n"
            "  }\n"
            "}");
  // Exactly stage, mode, work and growing when nothing else is present.
  EXPECT_EQ(text(ir::CStmt{bare_run()}),
            "{\n"
            "  \"Run\": {\n"
            "    \"stage\": {\n"
            "      \"base\": 1,\n"
            "      \"count\": 1,\n"
            "      \"index\": null\n"
            "    },\n"
            "    \"mode\": \"Decode\",\n"
            "    \"work\": {\n"
            "      \"Attr\": 4\n"
            "    },\n"
            "    \"growing\": null\n"
            "  }\n"
            "}");
  // A variant with a single payload has it directly after the name, with no array. `Branch`, which
  // has three, puts them in an array in order.
  EXPECT_EQ(text(ir::CStmt{ir::CStmt::Loop{8}}), "{\n  \"Loop\": 8\n}");
  EXPECT_EQ(text(ir::CStmt{ir::CStmt::Branch{attr(0), 5, 6}}),
            "{\n"
            "  \"Branch\": [\n"
            "    {\n"
            "      \"Attr\": 0\n"
            "    },\n"
            "    5,\n"
            "    6\n"
            "  ]\n"
            "}");
}

TEST(JsonStmt, KeysInWrittenOrder) {
  // The members of a full hold and run, in order, one line each at depth 2.
  auto keys = [](const std::string& written) {
    std::string out;
    std::size_t at = 0;
    // The pattern is a newline, four spaces and a quote, six characters in all. Deeper lines have
    // more spaces before their quote and do not match. For `\n    "pools": [` the step of 6 lands
    // on the `p`, and the text up to the next quote is `pools`. Each name gets a trailing space,
    // which is why the expected strings end in one.
    while ((at = written.find("\n    \"", at)) != std::string::npos) {
      at += 6;
      out += written.substr(at, written.find('"', at) - at) + " ";
    }
    return out;
  };
  EXPECT_EQ(keys(text(full_hold())), "pools reuse body cache prefix lease ");
  EXPECT_EQ(keys(text(full_run())), "stage mode work growing also share latency poster ");
  // `Choose` and `Request` are written as objects with named keys, although the reader also takes
  // `Choose` as an array.
  EXPECT_EQ(keys(text(ir::CStmt{ir::CStmt::Choose{3, num(4), {}}})), "var count key ");
  EXPECT_EQ(keys(text(ir::CStmt{ir::CStmt::Request{ref(5), attr(3), attr(4)}})), "stage input output ");
}

// ---- Reading: other spellings that read the same

TEST(JsonStmt, EquivalentSpellings) {
  const std::string_view pool = R"({"base": 0, "count": 1, "index": null})";
  // Spells the single taking of `bare_hold`: the reference, the number 2.0 and a null for the
  // absent third part. The hold cases below are therefore all compared with that helper.
  const std::string taking = "[" + std::string(pool) + R"(, {"Num": 2.0}, null])";
  // The two array forms ask for different lengths. A run reads from its first four values, up to
  // `growing`, while a hold needs all six, with a null in the fifth place for an absent prefix.
  // The largest block number is 2^64 - 1, so the last case expects a 64-bit `std::size_t`.
  struct Case {
    std::string text;
    ir::CStmt want;
  } cases[] = {
      {R"("Turn")", ir::CStmt::Turn{}},
      {R"({"Turn": null})", ir::CStmt::Turn{}},
      {R"({"End": null})", ir::CStmt::End{}},
      {R"("Join")", ir::CStmt::Join{}},
      // Only the required keys of a hold.
      {R"({"Hold": {"pools": [)" + taking + R"(], "body": 3}})", bare_hold()},
      // Keys in another order, unknown keys skipped whatever they hold,
      // null for every optional key.
      {R"({"Hold": {"x": [1, {"y": null}], "lease": null, "prefix": null, "body": 3, "cache": null,)"
       R"( "reuse": null, "pools": [)" + taking + "]}}",
       bare_hold()},
      // The array form: all six values, the fifth null.
      {R"({"Hold": [[)" + taking + R"(], null, 3, null, null, null]})", bare_hold()},
      // A run's first four values in the array form.
      {R"({"Run": [{"base": 1, "count": 1, "index": null}, "Decode", {"Attr": 4}, null]})", bare_run()},
      {R"({"Run": [[1, 1, null], {"Decode": null}, {"Attr": 4}, null, [], null, null, null]})", bare_run()},
      // Without growing; also as an empty list; share, latency, poster as null.
      {R"({"Run": {"work": {"Attr": 4}, "mode": "Decode", "stage": [1, 1, null], "also": [],)"
       R"( "share": null, "latency": null, "poster": null}})",
       bare_run()},
      {R"({"Choose": [3, {"Num": 4}, []]})", ir::CStmt::Choose{3, num(4), {}}},
      {R"({"Request": {"output": {"Attr": 4}, "input": {"Attr": 3}, "stage": [5, 1, null]}})",
       ir::CStmt::Request{ref(5), attr(3), attr(4)}},
      // A block number or slot outside any program reads; validation refuses it.
      {R"({"Loop": 18446744073709551615})", ir::CStmt::Loop{std::numeric_limits<std::size_t>::max()}},
  };
  // The comparison uses the statements' own equality, not the value form, so a NaN in a case would
  // never match. The text is printed to tell which case failed.
  for (const Case& c : cases) EXPECT_TRUE(parse<ir::CStmt>(c.text) == c.want) << c.text;

  // Reading replaces the statement held.
  ir::CStmt s = full_run();
  // The target starts as a full run, so any optional part that the reader failed to reset would
  // remain and show up in the comparison. The assertion stops the test if the read itself fails,
  // as the comparison would then mean nothing.
  ASSERT_EQ(json_form::outcome(text(ir::CStmt{bare_run()}), s), "ok");
  EXPECT_EQ(s, ir::CStmt{bare_run()});
}

// ---- Reading: faults

const std::string kStmtNames =
    "one of `Turn`, `Set`, `Observe`, `Hold`, `Grow`, `Shrink`, `Drop`, `Release`, `Load`, "
    "`Run`, `Branch`, `Loop`, `While`, `Choose`, `End`, `Fork`, `Join`, `Request`";

// Columns count from 1 and name the last character read: `"Stop"` has six characters, so its fault
// is at column 6. A wrong scalar is reported at its end, a wrong array or object just before its
// opening bracket. A missing field is reported at the brace that closes the object, a repeated one
// at the end of the second key, before its value is read.
TEST(JsonStmt, Faults) {
  // A reference in array form, twelve characters long. The expected columns after it include that
  // length, so changing this text shifts them.
  const std::string ref1 = "[1, 1, null]";
  // For a hold in array form, four values and five values both give `invalid length 5`. The fifth,
  // the prefix, may be missing without a fault of its own, so the one reported is the lack of the
  // sixth. Some texts also lack their last brace, as with `Grow`; the length fault comes first,
  // when the inner array closes.
  struct Fault {
    std::string text;
    std::string message;
  } faults[] = {
      // Names.
      {R"("Stop")", "unknown variant `Stop`, expected " + kStmtNames + " at line 1 column 6"},
      {R"("turn")", "unknown variant `turn`, expected " + kStmtNames + " at line 1 column 6"},
      {R"({"Stop": null})", "unknown variant `Stop`, expected " + kStmtNames + " at line 1 column 7"},
      {R"("Set")", "invalid type: unit variant, expected tuple variant at line 1 column 5"},
      {R"("Hold")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"("Loop")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"("Drop")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"({"Turn": 0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
      {R"({"Turn": []})", "invalid type: sequence, expected unit at line 1 column 9"},
      // The object around the variant.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"7", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"Loop" 1})", "expected `:` at line 1 column 9"},
      {R"({"Loop")", "EOF while parsing an object at line 1 column 7"},
      {R"({"Loop": 1, "Fork": 2})", "expected value at line 1 column 11"},
      {R"({"Loop": 1)", "EOF while parsing an object at line 1 column 10"},
      // Tuple variants.
      {R"({"Set": [1]})", "invalid length 1, expected tuple variant CStmt::Set with 2 elements at line 1 column 11"},
      {R"({"Set": [1, {"Num": 1}, 2]})", "trailing characters at line 1 column 25"},
      {R"({"Set": 1})", "invalid type: integer `1`, expected tuple variant CStmt::Set at line 1 column 9"},
      {R"({"Observe": {}})", "invalid type: map, expected tuple variant CStmt::Observe at line 1 column 12"},
      {R"({"Grow": [])", "invalid length 0, expected tuple variant CStmt::Grow with 2 elements at line 1 column 11"},
      {R"({"Shrink": [[1, 1]]})", "invalid length 2, expected struct CRef with 3 elements at line 1 column 18"},
      {R"({"Load": null})", "invalid type: null, expected tuple variant CStmt::Load at line 1 column 13"},
      {R"({"Branch": [{"Num": 1}, 1]})",
       "invalid length 2, expected tuple variant CStmt::Branch with 3 elements at line 1 column 26"},
      {R"({"While": [{"Num": 1}, -2]})", "invalid value: integer `-2`, expected usize at line 1 column 25"},
      {R"({"Loop": 1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 12"},
      {R"({"Fork": null})", "invalid type: null, expected usize at line 1 column 13"},
      {R"({"Drop": [1, 1]})", "invalid length 2, expected struct CRef with 3 elements at line 1 column 15"},
      // Struct variants: holds.
      {R"({"Hold": {"pools": []}})", "missing field `body` at line 1 column 22"},
      {R"({"Hold": {"reuse": null}})", "missing field `pools` at line 1 column 24"},
      {R"({"Hold": {"pools": [], "body": 1, "body": 2}})", "duplicate field `body` at line 1 column 40"},
      {R"({"Hold": [[], null, 3, null]})",
       "invalid length 5, expected struct variant CStmt::Hold with 6 elements at line 1 column 28"},
      {R"({"Hold": [[], null, 3, null, []]})",
       "invalid length 5, expected struct variant CStmt::Hold with 6 elements at line 1 column 32"},
      {R"({"Hold": [[], null, 3, null, null, null, 1]})", "trailing characters at line 1 column 42"},
      {R"({"Hold": [[]]})", "invalid length 1, expected struct variant CStmt::Hold with 6 elements at line 1 column 13"},
      {R"({"Hold": "x"})", "invalid type: string \"x\", expected struct variant CStmt::Hold at line 1 column 12"},
      {R"({"Hold": {"pools": null, "body": 1}})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"Hold": {"pools": [[)" + ref1 + R"(, {"Num": 1}]], "body": 1}})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 46"},
      {R"({"Hold": {"pools": [], "body": 1, "prefix": [[{"Num": 1}]]}})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 57"},
      {R"({"Hold": {"pools": [], "body": 1, "lease": [)" + ref1 + R"(, {"Num": 1}, 3]}})",
       "trailing characters at line 1 column 71"},
      // Struct variants: runs.
      {R"({"Run": [)" + ref1 + R"(, "Plain", {"Num": 1}]})",
       "invalid length 3, expected struct variant CStmt::Run with 8 elements at line 1 column 43"},
      {R"({"Run": {"stage": )" + ref1 + R"(, "mode": "plain", "work": {"Num": 1}}})",
       "unknown variant `plain`, expected one of `Plain`, `Prefill`, `Decode` at line 1 column 47"},
      {R"({"Run": {"stage": )" + ref1 + R"(, "mode": "Plain", "work": {"Num": 1}, "share": "maxmin"}})",
       "unknown variant `maxmin`, expected `MaxMin` or `Bottleneck` at line 1 column 86"},
      {R"({"Run": {"stage": )" + ref1 + R"(, "mode": "Plain", "work": {"Num": 1}, "also": null}})",
       "invalid type: null, expected a sequence at line 1 column 81"},
      {R"({"Run": {"stage": )" + ref1 + R"(, "work": {"Num": 1}}})", "missing field `mode` at line 1 column 51"},
      {R"({"Run": {"stage": )" + ref1 + R"(, "mode": "Plain", "work": {"Num": 1}, "poster": -1}})",
       "invalid value: integer `-1`, expected usize at line 1 column 81"},
      {R"({"Run": {"stage": )" + ref1 + R"(, "mode": null, "work": {"Num": 1}}})",
       "expected value at line 1 column 41"},
      // Struct variants: choose and request.
      {R"({"Choose": {"var": 1, "count": {"Num": 1}}})", "missing field `key` at line 1 column 42"},
      {R"({"Choose": [1, {"Num": 1}]})",
       "invalid length 2, expected struct variant CStmt::Choose with 3 elements at line 1 column 26"},
      {R"({"Request": [)" + ref1 + R"(, {"Num": 1}]})",
       "invalid length 2, expected struct variant CStmt::Request with 3 elements at line 1 column 38"},
      {R"({"Request": {"stage": )" + ref1 + R"(, "stage": 1}})", "duplicate field `stage` at line 1 column 43"},
  };
  // The full message is compared, position included, so rewording a message or moving the point
  // where it is raised breaks these cases.
  for (const Fault& f : faults) EXPECT_EQ(outcome<ir::CStmt>(f.text), f.message) << f.text;
  // A fault deep in a block of a multi-line text carries its line.
  EXPECT_EQ(outcome<std::vector<ir::CStmt>>("[\n  \"Turn\",\n  {\"Set\": [1]}\n]"),
            "invalid length 1, expected tuple variant CStmt::Set with 2 elements at line 3 column 13");
}

TEST(JsonStmt, NestingLimit) {
  // A statement object and its array take two levels; 62 negations and their
  // number 125 more.
  ir::CExpr e = num(1);
  // Each negation adds two levels and the innermost number one, which gives 62 * 2 + 1 = 125. With
  // the two of the statement the text is 127 levels deep, the most the reader takes.
  for (int i = 0; i < 62; ++i) e = neg(std::move(e));
  // `e` is copied here, not moved, because the deeper statement is built from it below.
  ir::CStmt deepest = set(0, e);
  expect_round_trip(deepest);
  EXPECT_TRUE(ir::same(deepest, deepest));
  // One more negation makes 129 levels. Since the levels come in pairs, no statement of this shape
  // has exactly 128.
  ir::CStmt deeper = set(0, neg(e));
  std::string written = text(deeper);
  // The fault is placed where the 128th level opens, the first one past the limit, and not at the
  // end of the text. The position is worked out from the written text, so it does not depend on
  // the indentation.
  EXPECT_EQ(outcome<ir::CStmt>(written), "recursion limit exceeded at " + json_form::opening_of_level(written, 128));
  EXPECT_FALSE(ir::same(deepest, deeper));
}

// ---- The value form

// A reference's value.
Value ref_value(uint64_t base, uint64_t count) {
  // The index is always null here, so this fits just references without one, such as `ref(2, 3)`
  // with base 2 and count 3.
  std::vector<std::pair<std::string, Value>> m;
  m.emplace_back("base", Value::u64(base));
  m.emplace_back("count", Value::u64(count));
  m.emplace_back("index", Value{});
  return Value::object(std::move(m));
}

// Builds an object with one key, the shape of a variant that has a payload. Variants without one
// are plain strings and do not go through here.
Value variant(std::string name, Value payload) {
  std::vector<std::pair<std::string, Value>> m;
  m.emplace_back(std::move(name), std::move(payload));
  return Value::object(std::move(m));
}

Value array(std::vector<Value> items) { return Value::array(std::move(items)); }

// The items are moved in one at a time, as an initializer list could only copy them.
std::vector<Value> values(Value a, Value b) {
  std::vector<Value> v;
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  return v;
}

TEST(JsonStmtValue, ShapesAndLeaves) {
  // Integers are unsigned, numbers doubles, non-finite numbers strings.
  EXPECT_EQ(ir::to_value(set(3, num(1.5))),
            variant("Set", array(values(Value::u64(3), variant("Num", Value::f64(1.5))))));
  // A negative infinity keeps its sign in the string, so it stays distinct from `inf`.
  EXPECT_EQ(ir::to_value(set(3, num(-kInf))),
            variant("Set", array(values(Value::u64(3), variant("Num", Value::string("-inf"))))));
  EXPECT_EQ(ir::to_value(ir::CStmt::Turn{}), Value::string("Turn"));
  EXPECT_EQ(ir::to_value(ir::CStmt::Drop{ref(2, 3)}), variant("Drop", ref_value(2, 3)));
  // A run without the keys left out of its text.
  std::vector<std::pair<std::string, Value>> run;
  // The members are added in another order than the writer's, which starts with `stage`. The
  // comparison still holds because objects are equal whatever the order of their keys.
  run.emplace_back("work", variant("Attr", Value::u64(4)));
  run.emplace_back("growing", Value{});
  run.emplace_back("mode", Value::string("Decode"));
  run.emplace_back("stage", ref_value(1, 1));
  EXPECT_EQ(ir::to_value(bare_run()), variant("Run", Value::object(std::move(run))));
  // A hold without a prefix chain has no prefix key; its nulls are kept.
  const Value hold = ir::to_value(bare_hold());
  // `find` gives a null pointer for a key that is not there. The assertions before each use stop
  // the test there, so that a missing key is a failure and not a null dereference.
  const Value* members = hold.find("Hold");
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->find("prefix"), nullptr);
  ASSERT_NE(members->find("lease"), nullptr);
  // A default `Value` is null, so this tells a key written as null from one left out, as `prefix`
  // is.
  EXPECT_EQ(*members->find("lease"), Value{});
  // The five are `pools`, `reuse`, `body`, `cache` and `lease`.
  EXPECT_EQ(members->keys().size(), 5u);
}

TEST(JsonStmtValue, NumberKindsAndKeyOrder) {
  // The same digits in another number kind differ.
  EXPECT_NE(ir::to_value(set(3, num(1))),
            variant("Set", array(values(Value::f64(3), variant("Num", Value::f64(1))))));
  // The reverse of the case above: the slot is right, but the number is held as an integer.
  // Equality must therefore look at the number kind in both directions.
  EXPECT_NE(ir::to_value(set(3, num(1))),
            variant("Set", array(values(Value::u64(3), variant("Num", Value::u64(1))))));
  // Keys written in another order give the same value.
  json::ValueWriter a;
  // Both writers get the same three members, the second in reverse order. Each call of `key` is
  // followed by the value that belongs to it.
  a.begin_object();
  a.key("base");
  a.u64(1);
  a.key("count");
  a.u64(1);
  a.key("index");
  a.null();
  a.end_object();
  json::ValueWriter b;
  b.begin_object();
  b.key("index");
  b.null();
  b.key("count");
  b.u64(1);
  b.key("base");
  b.u64(1);
  b.end_object();
  // The first value is kept because it is compared twice: with the reversed one, and with
  // `ref_value`, which ties the hand-built helper to what the writer produces.
  Value va = a.take();
  EXPECT_EQ(va, b.take());
  EXPECT_EQ(va, ref_value(1, 1));
}

TEST(JsonStmtValue, WhichStatementsAreTheSame) {
  const double nan = std::nan("");
  // The two zeros differ in sign but are equal as doubles, and sameness follows that.
  EXPECT_TRUE(ir::same(set(1, num(0.0)), set(1, num(-0.0))));
  // NaN, another NaN and plus infinity are all "inf": the same, though the
  // statements themselves compare unequal.
  EXPECT_TRUE(ir::same(set(1, num(nan)), set(1, num(-nan))));
  EXPECT_TRUE(ir::same(set(1, num(nan)), set(1, inf())));
  // A NaN is unequal to itself, so the statements' own equality fails even for identical ones.
  // Sameness has to go through the value form to hold here.
  EXPECT_FALSE(set(1, num(nan)) == set(1, num(nan)));
  EXPECT_FALSE(ir::same(set(1, inf()), set(1, num(-kInf))));
  EXPECT_FALSE(ir::same(set(1, num(1)), set(2, num(1))));
  // No prefix chain against a present empty one.
  ir::CStmt::Hold empty_prefix = bare_hold();
  // Making the chain present is the sole difference between the two holds, so the result rests on
  // telling absent from empty.
  empty_prefix.prefix.emplace();
  EXPECT_FALSE(ir::same(bare_hold(), empty_prefix));
  // A run without further stages against one read with "also": [].
  ir::CStmt read_back = parse<ir::CStmt>(
      R"({"Run": {"stage": [1, 1, null], "mode": "Decode", "work": {"Attr": 4}, "also": []}})");
  // An empty `also` is left out when a run is written, so both runs have the same value even
  // though the text that was read had the key.
  EXPECT_TRUE(ir::same(bare_run(), read_back));
  // Statements that differ only in a block number differ.
  EXPECT_FALSE(ir::same(ir::CStmt::Loop{1}, ir::CStmt::Loop{2}));
  // The payload is 1 in both, so the name of the variant alone must tell them apart.
  EXPECT_FALSE(ir::same(ir::CStmt::Fork{1}, ir::CStmt::Loop{1}));
  ir::CStmt::Hold other_body = bare_hold();
  other_body.body = 4;
  EXPECT_FALSE(ir::same(bare_hold(), other_body));
  // The same two block numbers in swapped places: their order counts, since they stand in an
  // array.
  EXPECT_FALSE(ir::same(ir::CStmt::Branch{attr(0), 1, 2}, ir::CStmt::Branch{attr(0), 2, 1}));
  // Every statement is the same as itself and as its copy read back.
  for (const ir::CStmt& s : every_statement()) {
    EXPECT_TRUE(ir::same(s, s)) << text(s);
    // Goes from the statement to text and back, then compares the value forms, so this also covers
    // the infinity and the optional parts in the list.
    EXPECT_TRUE(ir::same(s, parse<ir::CStmt>(text(s)))) << text(s);
  }
}

}  // namespace
