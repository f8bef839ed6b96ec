// The JSON form of declarations: pools, stages and engines with their serve
// rules, scheduler statements, request clauses and connectors.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// The declaration forms go before the test helpers, whose calls name them.
#include "ir/json_decl.h"
#include "ir/json_form.h"
#include "support/builder.h"

namespace {

using json_form::expect_round_trip;
using json_form::outcome;
using json_form::parse;
using json_form::text;

constexpr double kInf = std::numeric_limits<double>::infinity();

// One text that must not parse, with the exact error expected for it, position included.
struct Refusal {
  std::string text;
  std::string message;
};

template <class T>
void expect_refusals(const std::vector<Refusal>& cases) {
  // outcome gives "ok" for a text that parses, so a text accepted by mistake fails here too. The
  // text is added to the failure output because many cases share this one line.
  for (const Refusal& c : cases) EXPECT_EQ(outcome<T>(c.text), c.message) << c.text;
}

// ---- Pools

ir::CPool kv_pool() {
  // Only four fields are set. The others keep their defaults, which the layout test below shows as
  // Lru, None and nulls, or as keys left out.
  ir::CPool p;
  p.name = "kv";
  p.cap = 4096;
  p.block = 16;
  p.admit_via = 1;
  return p;
}

TEST(JsonPool, WritesTheLayoutWithNullsForAbsentOptionals) {
  // The absent queue and spill are written as null, while index, queue_every and reserve_held are
  // left out altogether. Real numbers keep a decimal point (4096.0); indexes such as admit_via do
  // not.
  EXPECT_EQ(text(kv_pool()),
            "{\n"
            "  \"name\": \"kv\",\n"
            "  \"cap\": 4096.0,\n"
            "  \"block\": 16.0,\n"
            "  \"evict\": \"Lru\",\n"
            "  \"preempt\": \"None\",\n"
            "  \"queue\": null,\n"
            "  \"spill\": null,\n"
            "  \"admit_via\": 1\n"
            "}");
}

TEST(JsonPool, EveryClauseRoundTrips) {
  ir::CPool p = kv_pool();
  p.index = 3;
  // JSON has no literal for infinity, so the capacity is written as the string "inf".
  p.cap = kInf;
  p.evict = ir::CEvict::By{{build::ctx(ir::CtxVar::Age), build::neg(build::ctx(ir::CtxVar::Size))}};
  p.preempt = ir::Preempt::Leases{{build::ctx(ir::CtxVar::Position)}, 0.5, ir::Exprs{build::attr(2)}};
  p.queue = ir::Exprs{build::ctx(ir::CtxVar::Waited)};
  p.queue_every = 0.25;
  p.spill = ir::CSpill{2, 4, build::ctx(ir::CtxVar::Size), build::num(1)};
  // Set to true because the key is written only then; false would leave it out.
  p.reserve_held = true;
  expect_round_trip(p);
  // The exact text is compared as well, since a round trip alone would miss a change in key order:
  // the reader takes keys in any order.
  EXPECT_EQ(text(p),
            "{\n"
            "  \"name\": \"kv\",\n"
            "  \"index\": 3,\n"
            "  \"cap\": \"inf\",\n"
            "  \"block\": 16.0,\n"
            "  \"evict\": {\n"
            "    \"By\": [\n"
            "      {\n"
            "        \"Ctx\": \"Age\"\n"
            "      },\n"
            "      {\n"
            "        \"Unary\": [\n"
            "          \"Neg\",\n"
            "          {\n"
            "            \"Ctx\": \"Size\"\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"preempt\": {\n"
            "    \"Leases\": {\n"
            "      \"keys\": [\n"
            "        {\n"
            "          \"Ctx\": \"Position\"\n"
            "        }\n"
            "      ],\n"
            "      \"every\": 0.5,\n"
            "      \"suspend\": [\n"
            "        {\n"
            "          \"Attr\": 2\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  \"queue\": [\n"
            "    {\n"
            "      \"Ctx\": \"Waited\"\n"
            "    }\n"
            "  ],\n"
            "  \"queue_every\": 0.25,\n"
            "  \"spill\": {\n"
            "    \"to\": 2,\n"
            "    \"via\": 4,\n"
            "    \"work\": {\n"
            "      \"Ctx\": \"Size\"\n"
            "    },\n"
            "    \"when\": {\n"
            "      \"Num\": 1.0\n"
            "    }\n"
            "  },\n"
            "  \"admit_via\": 1,\n"
            "  \"reserve_held\": true\n"
            "}");
}

TEST(JsonPool, OmittedAndNullKeysReadAsNone) {
  // Seven keys are missing here: index, block, queue, queue_every, spill, admit_via and
  // reserve_held. Each falls back to the default of a fresh CPool.
  const ir::CPool plain = parse<ir::CPool>(
      R"({"name": "kv", "cap": 10, "evict": "Lru", "preempt": "None"})");
  ir::CPool expected;
  expected.name = "kv";
  expected.cap = 10;
  EXPECT_EQ(plain, expected);
  // Nulls and false where the writer leaves keys out; an unknown key with any
  // value; the keys in another order.
  EXPECT_EQ(parse<ir::CPool>(R"({"preempt": {"None": null}, "reserve_held": false, "index": null,
    "note": {"a": [1, {"b": null}]}, "queue_every": null, "spill": null, "block": null,
    "queue": null, "admit_via": null, "evict": {"Lru": null}, "cap": 10.0, "name": "kv"})"),
            expected);
  // The writer's side of the same rule: these three keys do not appear when they hold their
  // defaults, so older text without them and new text agree.
  EXPECT_EQ(text(expected).find("index"), std::string::npos);
  EXPECT_EQ(text(expected).find("reserve_held"), std::string::npos);
  EXPECT_EQ(text(expected).find("queue_every"), std::string::npos);
}

TEST(JsonPool, NumbersThatAreNotFinite) {
  ir::CPool p = kv_pool();
  p.cap = kInf;
  // NaN has no written form of its own and becomes null, which the reader takes as no block at
  // all. This pool therefore does not survive a round trip unchanged, unlike one with an infinite
  // cap.
  p.block = std::numeric_limits<double>::quiet_NaN();
  const std::string written = text(p);
  EXPECT_NE(written.find("\"cap\": \"inf\""), std::string::npos);
  EXPECT_NE(written.find("\"block\": null"), std::string::npos);
  // A block that is not finite comes back as none.
  ir::CPool back = parse<ir::CPool>(written);
  EXPECT_EQ(back.cap, kInf);
  EXPECT_FALSE(back.block);
  // The two numbers follow different rules. cap accepts "inf" but not null or other spellings such
  // as "Infinity"; block accepts null but not "inf". Columns count from 1 and point at the last
  // character read: in the first text, null fills columns 23 to 26.
  expect_refusals<ir::CPool>({
      {R"({"name": "kv", "cap": null})",
       "data did not match any variant of untagged enum Real at line 1 column 26"},
      {R"({"name": "kv", "cap": "Infinity"})",
       R"(expected a number, "inf" or "-inf", found "Infinity" at line 1 column 32)"},
      {R"({"name": "kv", "cap": 1, "block": "inf"})",
       R"(invalid type: string "inf", expected f64 at line 1 column 39)"},
  });
}

TEST(JsonPool, RefusesWhatItsShapesDoNotAllow) {
  // Values are checked as they are read and missing keys only at the closing brace, so a text
  // holding just a bad index reports the index and not the absent name. A duplicate is reported at
  // the end of the second key, before its value: column 21 in the name case. A map or array of the
  // wrong type is reported one column before it opens, because it has been seen but not consumed:
  // the map after "queue" opens at column 11 and the error says 10. The value 4294967296 is one
  // more than a u32 can hold.
  expect_refusals<ir::CPool>({
      {"5", "invalid type: integer `5`, expected struct CPool at line 1 column 1"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name": "kv"})", "missing field `cap` at line 1 column 14"},
      {R"({"name": "kv", "cap": 1})", "missing field `evict` at line 1 column 24"},
      {R"({"name": "kv", "cap": 1, "evict": "Lru"})", "missing field `preempt` at line 1 column 40"},
      {R"({"name": "kv", "name": "kv"})", "duplicate field `name` at line 1 column 21"},
      {R"({"index": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"index": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"reserve_held": null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"queue": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"admit_via": 1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 17"},
      // Eviction: two variants.
      {R"({"evict": "By"})", "invalid type: unit variant, expected newtype variant at line 1 column 14"},
      {R"({"evict": "Fifo"})", "unknown variant `Fifo`, expected `Lru` or `By` at line 1 column 16"},
      {R"({"evict": {"Lru": 1}})", "invalid type: integer `1`, expected unit at line 1 column 19"},
      // Preemption: three variants, two with named fields.
      {R"({"preempt": "Lifo"})",
       "unknown variant `Lifo`, expected one of `None`, `By`, `Leases` at line 1 column 18"},
      {R"({"preempt": "By"})", "invalid type: unit variant, expected struct variant at line 1 column 16"},
      {R"({"preempt": "Leases"})",
       "invalid type: unit variant, expected struct variant at line 1 column 20"},
      {R"({"preempt": {"By": {"tail": true}}})", "missing field `keys` at line 1 column 33"},
      {R"({"preempt": {"Leases": {"every": 1}}})", "missing field `keys` at line 1 column 35"},
      {R"({"preempt": {"By": 5}})",
       "invalid type: integer `5`, expected struct variant Preempt::By at line 1 column 20"},
      {R"({"preempt": {"Leases": []}})",
       "invalid length 0, expected struct variant Preempt::Leases with 3 elements at line 1 column 25"},
      {R"({"preempt": {"By": [[], true, 1]}})", "trailing characters at line 1 column 31"},
      {R"({"preempt": {"None": null, "By": {}}})", "expected value at line 1 column 26"},
      // Spill: four required keys.
      {R"({"spill": true})", "invalid type: boolean `true`, expected struct CSpill at line 1 column 14"},
      {R"({"spill": {"via": 1, "work": {"Num": 1}, "when": {"Num": 1}}})",
       "missing field `to` at line 1 column 60"},
      {R"({"spill": {"to": 1, "work": {"Num": 1}, "when": {"Num": 1}}})",
       "missing field `via` at line 1 column 59"},
      {R"({"spill": {"to": 1, "via": 1, "when": {"Num": 1}}})", "missing field `work` at line 1 column 49"},
      {R"({"spill": {"to": 1, "via": 1, "work": {"Num": 1}}})", "missing field `when` at line 1 column 49"},
      {R"({"spill": [1, 2]})",
       "invalid length 2, expected struct CSpill with 4 elements at line 1 column 16"},
  });
}

TEST(JsonPool, ArrayForm) {
  // Ten values (index and queue_every as null) read; reserve_held may be left off.
  const ir::CPool p = parse<ir::CPool>(R"(["kv", null, 64, 8, "Lru", "None", null, null, null, 2])");
  ir::CPool expected;
  expected.name = "kv";
  expected.cap = 64;
  expected.block = 8;
  expected.admit_via = 2;
  EXPECT_EQ(p, expected);
  // With the eleventh value present, the flag is read from it.
  EXPECT_TRUE(parse<ir::CPool>(
                  R"(["kv", 1, 64, null, "Lru", "None", null, 0.5, null, null, true])")
                  .reserve_held);
  // The first missing value that is not index, queue_every or reserve_held
  // is named by its position.
  const std::string with11 = "expected struct CPool with 11 elements";
  // Positions count from 0. The text with only a name has one value but reports length 2: the
  // index at position 1 may be missing, so cap at position 2 is the first real gap. In the same
  // way seven values report 8, since queue_every at position 7 is passed over and spill is named.
  // A twelfth value is refused as trailing characters.
  expect_refusals<ir::CPool>({
      {"[]", "invalid length 0, " + with11 + " at line 1 column 2"},
      {R"(["kv"])", "invalid length 2, " + with11 + " at line 1 column 6"},
      {R"(["kv", null, 64])", "invalid length 3, " + with11 + " at line 1 column 16"},
      {R"(["kv", null, 64, null])", "invalid length 4, " + with11 + " at line 1 column 22"},
      {R"(["kv", null, 64, null, "Lru"])", "invalid length 5, " + with11 + " at line 1 column 29"},
      {R"(["kv", null, 64, null, "Lru", "None"])", "invalid length 6, " + with11 + " at line 1 column 37"},
      {R"(["kv", null, 64, null, "Lru", "None", null])",
       "invalid length 8, " + with11 + " at line 1 column 43"},
      {R"(["kv", null, 64, null, "Lru", "None", null, null])",
       "invalid length 8, " + with11 + " at line 1 column 49"},
      {R"(["kv", null, 64, null, "Lru", "None", null, null, null])",
       "invalid length 9, " + with11 + " at line 1 column 55"},
      {R"(["kv", null, 64, null, "Lru", "None", null, null, null, null, false, 0])",
       "trailing characters at line 1 column 70"},
  });
}

// ---- Stages

TEST(JsonStage, WritesTheLayout) {
  // A stage without an index has no "index" key, not a null one. The payload of Fifo is a bare
  // integer.
  EXPECT_EQ(text(ir::CStage{"db", std::nullopt, ir::CStageKind::Fifo{2}}),
            "{\n"
            "  \"name\": \"db\",\n"
            "  \"kind\": {\n"
            "    \"Fifo\": 2\n"
            "  }\n"
            "}");
  // Ps holds an expression where Fifo holds a count, so its payload is an object naming the
  // expression's kind.
  EXPECT_EQ(text(ir::CStage{"think", 1, ir::CStageKind::Ps{build::ctx(ir::CtxVar::N)}}),
            "{\n"
            "  \"name\": \"think\",\n"
            "  \"index\": 1,\n"
            "  \"kind\": {\n"
            "    \"Ps\": {\n"
            "      \"Ctx\": \"N\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(JsonStage, EngineWithoutOptionalClauses) {
  // The builder's engine: no granule, memory, scheduler, request or connector.
  const ir::CStage engine{"e", std::nullopt, build::step()};
  // Of the absent clauses only memory is written, as null. granule, iteration, request and
  // connector leave no trace in the text. The unlimited budget and chunk are ordinary Num
  // expressions holding infinity, so the string form appears inside them too.
  EXPECT_EQ(text(engine),
            "{\n"
            "  \"name\": \"e\",\n"
            "  \"kind\": {\n"
            "    \"Step\": {\n"
            "      \"budget\": {\n"
            "        \"Num\": \"inf\"\n"
            "      },\n"
            "      \"cost\": {\n"
            "        \"Num\": 0.01\n"
            "      },\n"
            "      \"chunk\": {\n"
            "        \"Num\": \"inf\"\n"
            "      },\n"
            "      \"serve\": {\n"
            "        \"By\": []\n"
            "      },\n"
            "      \"memory\": null\n"
            "    }\n"
            "  }\n"
            "}");
  expect_round_trip(engine);
  // Without "memory", with null index and granule, in another order.
  EXPECT_EQ(parse<ir::CStage>(R"({"kind": {"Step": {"serve": {"By": []}, "chunk": {"Num": "inf"},
    "granule": null, "cost": {"Num": 0.01}, "budget": {"Num": "inf"}, "extra": [1]}},
    "index": null, "name": "e"})"),
            engine);
}

TEST(JsonStage, EmptySchedulerBodyDiffersFromNone) {
  ir::CStep with_body = build::step();
  // Gives the optional an empty list, which is a scheduler body with no statements, as opposed to
  // no body.
  with_body.iteration.emplace();
  const std::string written = text(with_body);
  // The writer must test whether the optional is set, not whether the list is empty. Otherwise
  // both engines would give the same text and the reader could not tell them apart.
  EXPECT_NE(written.find("\"iteration\": []"), std::string::npos);
  EXPECT_EQ(text(build::step()).find("iteration"), std::string::npos);
  EXPECT_EQ(parse<ir::CStep>(written), with_body);
  EXPECT_FALSE(parse<ir::CStep>(written) == build::step());
}

TEST(JsonStage, EngineWithEveryClauseRoundTrips) {
  ir::CStep s = build::step();
  s.granule = build::num(16);
  s.memory = 0;
  s.serve = ir::CServe::ExclusivePrefill{};
  // Built step by step: GCC 12 misreads the nested braced form as using an
  // uninitialised optional.
  std::vector<ir::CIter> inner_then;
  // The inner branch goes into the list that later becomes the "then" side of the outer one, so
  // the text nests one statement list inside another.
  inner_then.push_back(ir::CIter::Set{0, build::num(2)});
  std::vector<ir::CIter> serve_only;
  serve_only.push_back(ir::CIter::Serve{});
  inner_then.push_back(ir::CIter::Branch{build::num(1), {}, std::move(serve_only)});
  std::vector<ir::CIter> body;
  // The condition is set and the key list is present but empty, which differs from having no key
  // list.
  body.push_back(ir::CIter::Serve{build::num(1), ir::Exprs{}});
  body.push_back(ir::CIter::Admit{std::nullopt, build::ctx(ir::CtxVar::Nres)});
  // inner_then is moved from here and must not be used afterwards.
  body.push_back(ir::CIter::Branch{build::reg(0), std::move(inner_then), {}});
  s.iteration = std::move(body);
  ir::CRequest req;
  // One entry has its third part and the other does not, which covers both forms of the triple.
  req.pools = {ir::Taking{build::ref(0, 2, build::attr(3)), build::ctx(ir::CtxVar::Input), build::num(8)},
               ir::Taking{build::ref(2), build::num(1), std::nullopt}};
  req.reuse = build::attr(0);
  req.cache = build::ctx(ir::CtxVar::Output);
  req.prefix = std::vector{ir::Segment{build::attr(1), build::inf()}};
  // The six numbers all differ, so a key read into the wrong field breaks the equality after the
  // round trip. The connector below uses 7 to 13 for the same reason.
  req.records = {1, 2, 3, 4, 5, 6};
  s.request = req;
  s.connector = ir::CConnector{ir::Hook{build::num(3), 7}, ir::Hook{build::num(4), 8}, 9, 10, 11, 12, 13};
  expect_round_trip(ir::CStage{"e", 0, s});
  expect_round_trip(ir::CStage{"p", std::nullopt, ir::CStageKind::Ps{build::num(2.5)}});
}

TEST(JsonStage, RefusesWhatItsShapesDoNotAllow) {
  // The array form has no way to skip the index: with a name and a kind only, the kind lands in
  // the index position and is refused as a map. In the object form the index may simply be
  // missing. A variant object must hold exactly one key, so both an empty one and one with Fifo
  // and Ps fail. Fifo takes a plain count, but a plain 2 under Ps is refused, since an expression
  // is needed there.
  expect_refusals<ir::CStage>({
      {"null", "invalid type: null, expected struct CStage at line 1 column 4"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name": "db"})", "missing field `kind` at line 1 column 14"},
      // The second value of the array form is the index.
      {R"(["db", null])", "invalid length 2, expected struct CStage with 3 elements at line 1 column 12"},
      {R"(["db", {"Fifo": 2}])", "invalid type: map, expected u32 at line 1 column 7"},
      {R"({"kind": "Fifo"})", "invalid type: unit variant, expected newtype variant at line 1 column 15"},
      {R"({"kind": {"Fifo": 2, "Ps": {"Num": 1}}})", "expected value at line 1 column 20"},
      {R"({"kind": {}})", "expected value at line 1 column 11"},
      {R"({"kind": {"Delay": 1}})",
       "unknown variant `Delay`, expected one of `Fifo`, `Ps`, `Step` at line 1 column 17"},
      {R"({"kind": {"Fifo": -2}})", "invalid value: integer `-2`, expected usize at line 1 column 20"},
      {R"({"kind": {"Ps": 2}})", "expected value at line 1 column 17"},
      {R"({"kind": {"Step": 5}})", "invalid type: integer `5`, expected struct CStep at line 1 column 19"},
  });
  // A ten-character expression used as filler. The columns below depend on its length: `{"budget":
  // ` is 11 characters, so with this value and the closing brace the first text ends at column 22.
  const std::string b = R"({"Num": 1})";
  const std::string with9 = "expected struct CStep with 9 elements";
  // Missing keys are reported in field order, not in the order of the text: the fourth case starts
  // with chunk and still names serve, the first field not given. In the array form three values
  // report length 4, because granule at position 3 may be missing but serve at position 4 may not.
  // Five values report 5 because memory needs a place in an array, although an object may omit it.
  expect_refusals<ir::CStep>({
      {"{}", "missing field `budget` at line 1 column 2"},
      {"{\"budget\": " + b + "}", "missing field `cost` at line 1 column 22"},
      {"{\"budget\": " + b + ", \"cost\": " + b + "}", "missing field `chunk` at line 1 column 42"},
      {"{\"chunk\": " + b + ", \"budget\": " + b + ", \"cost\": " + b + "}",
       "missing field `serve` at line 1 column 63"},
      // The array form needs its first six values; granule may be left off
      // only where serve follows.
      {"[" + b + ", " + b + ", " + b + "]", "invalid length 4, " + with9 + " at line 1 column 36"},
      {"[" + b + ", " + b + ", " + b + ", null, \"ExclusivePrefill\"]",
       "invalid length 5, " + with9 + " at line 1 column 62"},
  });
  // Six values are enough. The three that would follow (iteration, request and connector) are read
  // as none.
  const ir::CStep six = parse<ir::CStep>("[" + b + ", " + b + ", " + b + ", null, \"ExclusivePrefill\", 3]");
  EXPECT_EQ(six.memory, 3u);
  EXPECT_FALSE(six.iteration);
}

// ---- Serve rule and scheduler statements

TEST(JsonServe, FormsAndRefusals) {
  // A variant without a payload is written as a bare string. The reader also takes it as an object
  // with a null value.
  EXPECT_EQ(text(ir::CServe{ir::CServe::ExclusivePrefill{}}), "\"ExclusivePrefill\"");
  // By always carries its list, even an empty one, which is why the bare string "By" is refused
  // below.
  EXPECT_EQ(text(ir::CServe{ir::CServe::By{}}), "{\n  \"By\": []\n}");
  EXPECT_EQ(parse<ir::CServe>(R"({"ExclusivePrefill": null})"), ir::CServe{ir::CServe::ExclusivePrefill{}});
  EXPECT_EQ(parse<ir::CServe>(R"({"By": []})"), ir::CServe{ir::CServe::By{}});
  expect_refusals<ir::CServe>({
      {R"("By")", "invalid type: unit variant, expected newtype variant at line 1 column 4"},
      {R"("Lru")", "unknown variant `Lru`, expected `By` or `ExclusivePrefill` at line 1 column 5"},
      {R"({"ExclusivePrefill": []})", "invalid type: sequence, expected unit at line 1 column 21"},
      {R"({"By": null})", "invalid type: null, expected a sequence at line 1 column 11"},
  });
}

TEST(JsonIter, ServeAndAdmitWithoutFields) {
  // Both fields of Serve are optional, so it is written as an empty object. It still counts as a
  // variant with fields and does not shrink to a bare string, which the reader refuses.
  const ir::CIter serve{ir::CIter::Serve{}};
  EXPECT_EQ(text(serve), "{\n  \"Serve\": {}\n}");
  // Five texts for one value: no keys, an empty array, one or two nulls, and an unknown key, which
  // is skipped together with its value.
  for (const char* t : {R"({"Serve": {}})", R"({"Serve": []})", R"({"Serve": {"only": null}})",
                        R"({"Serve": {"only": null, "by": null}})", R"({"Serve": {"gate": {"Num": 1}}})"})
    EXPECT_EQ(parse<ir::CIter>(t), serve) << t;
  EXPECT_EQ(text(ir::CIter{ir::CIter::Admit{}}), "{\n  \"Admit\": {}\n}");
  // An empty key list is kept, not dropped.
  const ir::CIter empty_keys{ir::CIter::Serve{std::nullopt, ir::Exprs{}}};
  EXPECT_EQ(text(empty_keys), "{\n  \"Serve\": {\n    \"by\": []\n  }\n}");
  EXPECT_EQ(parse<ir::CIter>(text(empty_keys)), empty_keys);
  // The array form: the condition alone.
  const ir::CIter admit{ir::CIter::Admit{build::num(1), std::nullopt}};
  // The second field may be left off the array, and is then read as none.
  EXPECT_EQ(parse<ir::CIter>(R"({"Admit": [{"Num": 1}]})"), admit);
}

TEST(JsonIter, BranchAndSet) {
  const ir::CIter branch{ir::CIter::Branch{build::num(1), {}, {}}};
  // Branch is written by position: the condition, then the two statement lists. Empty lists stay
  // in the text, because the reader insists on three elements.
  EXPECT_EQ(text(branch),
            "{\n"
            "  \"Branch\": [\n"
            "    {\n"
            "      \"Num\": 1.0\n"
            "    },\n"
            "    [],\n"
            "    []\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse<ir::CIter>(text(branch)), branch);
  const ir::CIter set{ir::CIter::Set{2, build::reg(1)}};
  // The first element is a plain integer and the second an expression; the two are not
  // interchangeable.
  EXPECT_EQ(text(set),
            "{\n"
            "  \"Set\": [\n"
            "    2,\n"
            "    {\n"
            "      \"Reg\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse<ir::CIter>(text(set)), set);
}

TEST(JsonIter, Refusals) {
  // Both tuple variants check their length in each direction: too few elements give an invalid
  // length, too many give trailing characters at the first extra one. Variant names are
  // case-sensitive. An array is fine as the payload of Serve but not as its condition, where only
  // an expression or null will do, so the last case fails at the opening bracket in column 20.
  expect_refusals<ir::CIter>({
      {R"({"Branch": [{"Num": 1}, []]})",
       "invalid length 2, expected tuple variant CIter::Branch with 3 elements at line 1 column 27"},
      {R"({"Set": [0]})",
       "invalid length 1, expected tuple variant CIter::Set with 2 elements at line 1 column 11"},
      {R"({"Set": 0})", "invalid type: integer `0`, expected tuple variant CIter::Set at line 1 column 9"},
      {R"({"Set": [0, {"Num": 1}, 2]})", "trailing characters at line 1 column 25"},
      {R"("Serve")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {R"("Admit")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {R"("Branch")", "invalid type: unit variant, expected tuple variant at line 1 column 8"},
      {R"("Set")", "invalid type: unit variant, expected tuple variant at line 1 column 5"},
      {R"("serve")",
       "unknown variant `serve`, expected one of `Serve`, `Admit`, `Branch`, `Set` at line 1 column 7"},
      {R"({"set": [0, {"Num": 1}]})",
       "unknown variant `set`, expected one of `Serve`, `Admit`, `Branch`, `Set` at line 1 column 6"},
      {R"({"Serve": {"by": [], "by": []}})", "duplicate field `by` at line 1 column 25"},
      {R"({"Serve": {"only": []}})", "expected value at line 1 column 20"},
  });
}

TEST(JsonIter, NestedBodiesStopAtTheNestingLimit) {
  // Each level of Branch opens an object, its payload array and the array of
  // the next body: 42 levels open 126 at most, 43 open a 128th.
  auto nested = [](int levels) {
    std::string t;
    // Opens one level in exactly 25 characters, which the column computed at the end relies on: 12
    // up to the payload bracket, 10 for the condition and 3 for the comma, space and bracket of
    // the next body.
    for (int i = 0; i < levels; ++i) t += R"({"Branch": [{"Num": 1}, [)";
    // Closes the inner body, adds an empty second list so that Branch has its three elements, then
    // closes the payload and the object.
    for (int i = 0; i < levels; ++i) t += "], []]}";
    return t;
  };
  // The condition of the innermost Branch reaches the same depth as its body: 125 open brackets
  // before it and one of its own make 126.
  EXPECT_EQ(outcome<ir::CIter>(nested(42)), "ok");
  const std::string deep = nested(43);
  // The 128th is the payload array of the 43rd Branch: after 42 levels of 25
  // characters, the 12th character of `{"Branch": [`.
  EXPECT_EQ(outcome<ir::CIter>(deep),
            "recursion limit exceeded at line 1 column " + std::to_string(42 * 25 + 12));
}

// ---- Request clause and connector

TEST(JsonRequest, OmittedKeysAndTriples) {
  ir::CRequest r;
  r.pools = {ir::Taking{build::ref(0), build::num(1), std::nullopt}};
  r.records = {0, 1, 2, 3, 4, 5};
  // reuse, cache and prefix are left out when absent, but the missing third part of a taking is
  // written as null, because a triple is read by position. The reference writes its absent index
  // as null too.
  EXPECT_EQ(text(r),
            "{\n"
            "  \"pools\": [\n"
            "    [\n"
            "      {\n"
            "        \"base\": 0,\n"
            "        \"count\": 1,\n"
            "        \"index\": null\n"
            "      },\n"
            "      {\n"
            "        \"Num\": 1.0\n"
            "      },\n"
            "      null\n"
            "    ]\n"
            "  ],\n"
            "  \"records\": {\n"
            "    \"reused\": 0,\n"
            "    \"prefill\": 1,\n"
            "    \"admitted\": 2,\n"
            "    \"first\": 3,\n"
            "    \"last_reused\": 4,\n"
            "    \"last_prefill\": 5\n"
            "  }\n"
            "}");
  const std::string records =
      R"({"reused": 0, "prefill": 1, "admitted": 2, "first": 3, "last_reused": 4, "last_prefill": 5})";
  // Reads back with the keys in another order, nulls for the optional clauses and an unknown key.
  // The reference may also omit its index, although the writer includes it.
  EXPECT_EQ(parse<ir::CRequest>(R"({"records": )" + records +
                                R"(, "reuse": null, "cache": null, "prefix": null, "x": 0,
                                   "pools": [[{"base": 0, "count": 1}, {"Num": 1}, null]]})"),
            r);
  ir::CRequest none = r;
  none.pools.clear();
  // An empty pool list is still written, since the reader requires the key.
  EXPECT_NE(text(none).find("\"pools\": []"), std::string::npos);
  // A prefix clause without segments is kept apart from none.
  ir::CRequest empty_prefix = r;
  // Sets the optional to an empty list. The writer must keep it, or the text would read back as no
  // prefix clause.
  empty_prefix.prefix.emplace();
  EXPECT_NE(text(empty_prefix).find("\"prefix\": []"), std::string::npos);
  EXPECT_EQ(parse<ir::CRequest>(text(empty_prefix)), empty_prefix);
  // Parts of a taking or a segment cannot be dropped: the third part of a taking may be null but
  // has to be there. The array form of a request ends with records, so four values leave position
  // 4 empty, and this field has no default.
  expect_refusals<ir::CRequest>({
      {"{\"records\": " + records + "}", "missing field `pools` at line 1 column 104"},
      {R"({"pools": []})", "missing field `records` at line 1 column 13"},
      {R"({"pools": [[{"base": 0, "count": 1}, {"Num": 1}]]})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 48"},
      {R"({"prefix": [[{"Num": 1}]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 24"},
      {R"({"pools": [], "pools": []})", "duplicate field `pools` at line 1 column 21"},
      {"[[], null, null, null]",
       "invalid length 4, expected struct CRequest with 5 elements at line 1 column 22"},
      {"3", "invalid type: integer `3`, expected struct CRequest at line 1 column 1"},
  });
  // All six records are required in both forms. With five values the gap is at position 5, which
  // is last_prefill.
  expect_refusals<ir::RequestRecords>({
      {R"({"reused": 0, "prefill": 1, "admitted": 2, "last_reused": 4, "last_prefill": 5})",
       "missing field `first` at line 1 column 79"},
      {"[0, 1, 2, 3, 4]",
       "invalid length 5, expected struct RequestRecords with 6 elements at line 1 column 15"},
      {R"("records")",
       R"(invalid type: string "records", expected struct RequestRecords at line 1 column 9)"},
  });
}

TEST(JsonConnector, OmittedKeysAndRefusals) {
  // The smallest connector: loaded, saved, load_done and record are plain numbers and must be
  // given, while load, save and from may be absent.
  const ir::CConnector bare{std::nullopt, std::nullopt, 1, 2, 3, std::nullopt, 4};
  EXPECT_EQ(text(bare),
            "{\n"
            "  \"loaded\": 1,\n"
            "  \"saved\": 2,\n"
            "  \"load_done\": 3,\n"
            "  \"record\": 4\n"
            "}");
  EXPECT_EQ(parse<ir::CConnector>(R"({"record": 4, "load": null, "save": null, "from": null,
                                      "load_done": 3, "saved": 2, "loaded": 1})"),
            bare);
  // In an array the absent parts need a null to hold their place, otherwise the numbers would
  // shift into the wrong fields.
  EXPECT_EQ(parse<ir::CConnector>("[null, null, 1, 2, 3, null, 4]"), bare);
  const ir::CConnector full{ir::Hook{build::ctx(ir::CtxVar::Hit), 5}, ir::Hook{build::num(2), 6},
                            1, 2, 3, 7, 4};
  // A hook is written as a pair of an expression and an integer, without key names. from comes
  // between load_done and record, and is written only when set.
  EXPECT_EQ(text(full),
            "{\n"
            "  \"load\": [\n"
            "    {\n"
            "      \"Ctx\": \"Hit\"\n"
            "    },\n"
            "    5\n"
            "  ],\n"
            "  \"save\": [\n"
            "    {\n"
            "      \"Num\": 2.0\n"
            "    },\n"
            "    6\n"
            "  ],\n"
            "  \"loaded\": 1,\n"
            "  \"saved\": 2,\n"
            "  \"load_done\": 3,\n"
            "  \"from\": 7,\n"
            "  \"record\": 4\n"
            "}");
  EXPECT_EQ(parse<ir::CConnector>(text(full)), full);
  // Each of the four required numbers is left out in turn. A hook must have exactly two elements:
  // one is too short, and a third is refused at its own column, 26. Six values in the array form
  // leave out record, which comes last and is required.
  expect_refusals<ir::CConnector>({
      {R"({"saved": 2, "load_done": 3, "record": 4})", "missing field `loaded` at line 1 column 41"},
      {R"({"loaded": 1, "load_done": 3, "record": 4})", "missing field `saved` at line 1 column 42"},
      {R"({"loaded": 1, "saved": 2, "record": 4})", "missing field `load_done` at line 1 column 38"},
      {R"({"loaded": 1, "saved": 2, "load_done": 3})", "missing field `record` at line 1 column 41"},
      {R"({"load": [{"Num": 1}]})", "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"({"load": [{"Num": 1}, 2, 3]})", "trailing characters at line 1 column 26"},
      {"[null, null, 1, 2, 3, null]",
       "invalid length 6, expected struct CConnector with 7 elements at line 1 column 27"},
      {"false", "invalid type: boolean `false`, expected struct CConnector at line 1 column 5"},
  });
}

}  // namespace
