// The JSON form of expressions: the vocabulary names, the pretty layout,
// round trips of every variant, the reader's faults and the nesting limit.
#include "ir/json_expr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "ir/json_form.h"
#include "ir/json_stmt.h"
#include "support/builder.h"

namespace {

using namespace build;
using json_form::expect_round_trip;
using json_form::outcome;
using json_form::parse;
using json_form::text;

// Pins the JSON text of expressions from both sides: values are written and compared with exact
// text, and texts are read and compared with a value or with the reader's exact message. The work
// goes through the json_form helpers: `text` writes, `outcome` reads a whole text and yields "ok"
// or the message, and `parse` expects "ok" and hands back the value. Columns in the messages count
// the bytes taken so far on the line, so an unknown name is placed at its closing quote. Values
// come from the `build` functions or, for random trees, from a seeded generator.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The vocabulary

// Each enumeration's names as the IR JSON form declares them, in order;
// writing every variant gives its name and reads back as the variant, and an
// unknown name lists them all.
template <class E>
void expect_names(const std::vector<std::string_view>& names, std::string_view expected_list) {
  // A failed ASSERT leaves the function, so a list of the wrong length stops here instead of
  // pairing names with the wrong enumerators in the loop.
  ASSERT_EQ(names.size(), ir::enum_size<E>);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The cast relies on the enumerators being numbered from 0 without gaps, in the order the
    // names are listed: for BinOp, i = 4 must be Pow.
    auto v = static_cast<E>(i);
    EXPECT_EQ(text(v), base::fmt("\"{}\"", names[i]));
    EXPECT_EQ(parse<E>(text(v)), v);
    // A variant without data may also be spelt as an object with one key and null. The format call
    // replaces just the inner `{}` and leaves the outer braces in the text.
    EXPECT_EQ(parse<E>(base::fmt("{\"{}\": null}", names[i])), v);
    // With room after it, where the name is found where it stands, its
    // enumeration's table probed by its first two bytes.
    const std::string room(40, ' ');
    EXPECT_EQ(parse<E>(text(v) + room), v);
    EXPECT_EQ(parse<E>(base::fmt("{\"{}\": null}", names[i]) + room), v);
  }
  // The column is that of the closing quote: the name with its two quotes is 7 bytes long, and it
  // is judged once it has been read whole.
  EXPECT_EQ(outcome<E>(R"("Bogus")"),
            base::fmt("unknown variant `Bogus`, expected {} at line 1 column 7", expected_list));
}

TEST(JsonVocab, NamesInDeclarationOrder) {
  // The names are spelt out by hand rather than taken from the IR, so renaming or moving an
  // enumerator, which changes the saved form, fails here.
  expect_names<ir::BinOp>(
      {"Add", "Sub", "Mul", "Div", "Pow", "Lt", "Le", "Gt", "Ge", "Eq", "Ne", "And", "Or"},
      "one of `Add`, `Sub`, `Mul`, `Div`, `Pow`, `Lt`, `Le`, `Gt`, `Ge`, `Eq`, `Ne`, `And`, `Or`");
  expect_names<ir::UnOp>({"Neg", "Not"}, "`Neg` or `Not`");
  expect_names<ir::CtxVar>(
      {"Now",       "Waited",   "Size",      "Age",      "Last",     "Queued",   "N",
       "Ntok",      "Ndec",     "Npre",      "Nres",     "Kvb",      "Kvp",      "Attn",
       "Decoding",  "Admission", "Remaining", "Position", "Admitted", "Preempted", "Demand",
       "Served",    "Arrived",  "Input",     "Output",   "Known",    "Hit",      "Finished",
       "Loaded",    "Requeued"},
      "one of `Now`, `Waited`, `Size`, `Age`, `Last`, `Queued`, `N`, `Ntok`, `Ndec`, `Npre`, "
      "`Nres`, `Kvb`, `Kvp`, `Attn`, `Decoding`, `Admission`, `Remaining`, `Position`, "
      "`Admitted`, `Preempted`, `Demand`, `Served`, `Arrived`, `Input`, `Output`, `Known`, "
      "`Hit`, `Finished`, `Loaded`, `Requeued`");
  expect_names<ir::Fun>(
      {"Min",  "Max",      "Abs",       "Floor",   "Ceil",   "Sqrt",  "Exp",        "Ln",
       "Queue", "Busy",    "Work",      "Used",    "Free",   "CachedIn", "Allocated", "Holders",
       "Queued", "Price",  "BudgetLeft", "EstLambda", "EstRho", "EstWait"},
      "one of `Min`, `Max`, `Abs`, `Floor`, `Ceil`, `Sqrt`, `Exp`, `Ln`, `Queue`, `Busy`, "
      "`Work`, `Used`, `Free`, `CachedIn`, `Allocated`, `Holders`, `Queued`, `Price`, "
      "`BudgetLeft`, `EstLambda`, `EstRho`, `EstWait`");
  expect_names<ir::Agg>({"Total", "Count", "Largest", "Smallest", "PrefixTotal"},
                        "one of `Total`, `Count`, `Largest`, `Smallest`, `PrefixTotal`");
  expect_names<ir::DistKind>({"Exp", "Det", "Uniform", "Erlang", "H2", "Bernoulli"},
                             "one of `Exp`, `Det`, `Uniform`, `Erlang`, `H2`, `Bernoulli`");
}

TEST(JsonVocab, ProgramSpellingsCaseAndBlanksAreRefused) {
  const std::string ctx_names =
      "one of `Now`, `Waited`, `Size`, `Age`, `Last`, `Queued`, `N`, `Ntok`, `Ndec`, `Npre`, "
      "`Nres`, `Kvb`, `Kvp`, `Attn`, `Decoding`, `Admission`, `Remaining`, `Position`, "
      "`Admitted`, `Preempted`, `Demand`, `Served`, `Arrived`, `Input`, `Output`, `Known`, "
      "`Hit`, `Finished`, `Loaded`, `Requeued`";
  // Names are matched exactly, so a lower-case or underscored spelling is unknown. Column 9 is
  // made up of the 7 letters of `waiting` and its two quotes.
  EXPECT_EQ(outcome<ir::CtxVar>(R"("waiting")"),
            "unknown variant `waiting`, expected " + ctx_names + " at line 1 column 9");
  EXPECT_EQ(parse<ir::CtxVar>(R"("Queued")"), ir::CtxVar::Queued);
  EXPECT_EQ(outcome<ir::Fun>(R"("budget_left")"),
            "unknown variant `budget_left`, expected one of `Min`, `Max`, `Abs`, `Floor`, `Ceil`, "
            "`Sqrt`, `Exp`, `Ln`, `Queue`, `Busy`, `Work`, `Used`, `Free`, `CachedIn`, "
            "`Allocated`, `Holders`, `Queued`, `Price`, `BudgetLeft`, `EstLambda`, `EstRho`, "
            "`EstWait` at line 1 column 13");
  const std::string binop_names =
      "one of `Add`, `Sub`, `Mul`, `Div`, `Pow`, `Lt`, `Le`, `Gt`, `Ge`, `Eq`, `Ne`, `And`, `Or`";
  EXPECT_EQ(outcome<ir::BinOp>(R"("+")"),
            "unknown variant `+`, expected " + binop_names + " at line 1 column 3");
  EXPECT_EQ(outcome<ir::BinOp>(R"("add")"),
            "unknown variant `add`, expected " + binop_names + " at line 1 column 5");
  EXPECT_EQ(outcome<ir::UnOp>(R"("Neg ")"),
            "unknown variant `Neg `, expected `Neg` or `Not` at line 1 column 6");
  // Escapes are resolved before the name is compared.
  EXPECT_EQ(parse<ir::BinOp>(R"("\u0041dd")"), ir::BinOp::Add);
}

TEST(JsonVocab, ObjectFormAndWrongValues) {
  // `result` is "ok" or a message, the two things `outcome` returns, so accepted and refused texts
  // share one table. The object form takes a single key: after `{"Ne": null` the reader stops at
  // the comma, byte 12, where the closing brace had to be.
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({"Ne": null})", "ok"},
      {R"({"Ne": 0})", "invalid type: integer `0`, expected unit at line 1 column 8"},
      {R"({"Ne": null, "Eq": null})", "expected value at line 1 column 12"},
      {R"({})", "expected value at line 1 column 2"},
      {"3", "expected value at line 1 column 1"},
      {"[\"Ne\"]", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<ir::BinOp>(c.text), c.result) << c.text;
}

// ---- Layout

TEST(JsonExpr, PrettyLayoutOfTheExamples) {
  EXPECT_EQ(text(add(ctx(ir::CtxVar::Queued), num(1))),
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
  // A cost's target has two fields, `base` and `count`, and no `index`, unlike the reference
  // written below.
  EXPECT_EQ(text(cost(pool_target(0, 1), attr(2))),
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
  // An absent index is written as null rather than left out, though the reader accepts both.
  EXPECT_EQ(text(ref(2, 4)),
            "{\n"
            "  \"base\": 2,\n"
            "  \"count\": 4,\n"
            "  \"index\": null\n"
            "}");
}

TEST(JsonExpr, LayoutOfListsArgumentsAndJoints) {
  // `Pool` in an argument wraps a whole reference, index included, whereas `Pool` in a cost target
  // holds just base and count. The index is itself an expression and is laid out like one, further
  // in.
  EXPECT_EQ(text(call(ir::Fun::Queue, {pool_arg(ref(1, 2, attr(0))), arg(reg(3))})),
            "{\n"
            "  \"Call\": [\n"
            "    \"Queue\",\n"
            "    [\n"
            "      {\n"
            "        \"Pool\": {\n"
            "          \"base\": 1,\n"
            "          \"count\": 2,\n"
            "          \"index\": {\n"
            "            \"Attr\": 0\n"
            "          }\n"
            "        }\n"
            "      },\n"
            "      {\n"
            "        \"Expr\": {\n"
            "          \"Reg\": 3\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  ]\n"
            "}");
  EXPECT_EQ(text(sample(ir::DistKind::Det, {})),
            "{\n"
            "  \"Sample\": [\n"
            "    \"Det\",\n"
            "    []\n"
            "  ]\n"
            "}");
  // `pool_target(0)` is written with a count of 1, the builder's default. The members of a joint
  // look as they would standing alone, indented two levels deeper.
  EXPECT_EQ(text(ir::CostTarget{ir::CostTarget::Joint{{pool_target(0), stage_target(3, 2)}}}),
            "{\n"
            "  \"Joint\": [\n"
            "    {\n"
            "      \"Pool\": {\n"
            "        \"base\": 0,\n"
            "        \"count\": 1\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"Stage\": {\n"
            "        \"base\": 3,\n"
            "        \"count\": 2\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonExpr, NumbersInTheRealForm) {
  // The rows lie where the notation changes: 0.00001 is written without an exponent and 1e-6 with
  // one, and 1e16 gains a plus sign. JSON has no number for an infinity, so those become strings.
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {
      {0.0, "0.0"},         {-0.0, "-0.0"},        {1500, "1500.0"},      {0.00001, "0.00001"},
      {1e16, "1e+16"},      {1e-6, "1e-6"},        {kInf, "\"inf\""},     {-kInf, "\"-inf\""},
      {std::nan(""), "\"inf\""},
  };
  for (const Case& c : cases) {
    std::string written = text(num(c.value));
    EXPECT_EQ(written, "{\n  \"Num\": " + std::string(c.text) + "\n}");
    auto back = parse<ir::CExpr>(written);
    double v = std::get<ir::CExpr::Num>(back).value;
    // NaN comes back as plus infinity; everything else exactly, sign of zero
    // included.
    double want = std::isnan(c.value) ? kInf : c.value;
    // Equality treats 0.0 and -0.0 as the same number, hence the separate comparison of the sign
    // bits.
    EXPECT_EQ(v, want);
    EXPECT_EQ(std::signbit(v), std::signbit(want));
  }
  EXPECT_EQ(parse<ir::CExpr>(R"({"Num": "-inf"})"), num(-kInf));
  EXPECT_EQ(parse<ir::CExpr>(R"({"Num": 100})"), num(100));
}

// ---- Round trips

TEST(JsonExpr, EveryVariantRoundTrips) {
  // The last row is a boundary: with a 64-bit size_t it is 18446744073709551615, and one more is
  // refused among the expression faults further down. Empty parameter and argument lists, a joint
  // target, a nested condition and an infinity have rows of their own.
  const ir::CExpr cases[] = {
      cost(pool_target(0), attr(2)),
      cost(ir::CostTarget{ir::CostTarget::Joint{{pool_target(1, 2), stage_target(0, 3)}}}, num(4)),
      cost(stage_target(5, 1), neg(num(1))),
      num(0.25),
      num(-kInf),
      attr(7),
      ctx(ir::CtxVar::Requeued),
      sample(ir::DistKind::Erlang, {num(2), div(num(1), attr(3))}),
      sample(ir::DistKind::Exp, {}),
      call(ir::Fun::EstWait, {stage_arg(ref(4, 2, attr(1))), pool_arg(ref(0)), arg(num(2))}),
      call(ir::Fun::Min, {}),
      unary(ir::UnOp::Not, ctx(ir::CtxVar::Hit)),
      binary(ir::BinOp::Or, reg(1), agg(ir::Agg::PrefixTotal, 2)),
      cond(attr(1), num(2), cond(ctx(ir::CtxVar::N), num(3), num(4))),
      agg(ir::Agg::Smallest, 9),
      reg(std::numeric_limits<std::size_t>::max()),
  };
  for (const ir::CExpr& e : cases) expect_round_trip(e);
  expect_round_trip(ref(2, 4));
  expect_round_trip(ref(2, 4, add(attr(0), num(1))));
  expect_round_trip(ir::Exprs{num(1), attr(2)});
  expect_round_trip(std::optional<ir::CExpr>{});
  expect_round_trip(std::optional<ir::CExpr>{reg(0)});
}

// Lists of every length about the steps of their room as they are read (one
// element in a slot of the node pool, then four, then sixteen, then more),
// of expressions and of call arguments, and as a sample's parameters; a
// copy of each keeps its elements.
TEST(JsonExpr, ListsOfEveryLengthRoundTrip) {
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 15, 16, 17, 40}) {
    ir::Exprs exprs;
    ir::Args args;
    for (std::size_t i = 0; i < n; ++i) {
      // The index goes into the element twice, so a lost, doubled or misplaced element makes the
      // lists unequal.
      exprs.push_back(add(attr(i), num(static_cast<double>(i))));
      args.push_back(i % 2 == 0 ? arg(attr(i)) : pool_arg(ref(i, 2, attr(i))));
    }
    expect_round_trip(exprs);
    expect_round_trip(args);
    expect_round_trip(sample(ir::DistKind::Exp, exprs));
    const ir::Args copied = args;
    EXPECT_TRUE(copied == args) << n;
  }
}

// A random tree of every kind of node, `depth` levels at most.
class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : gen_(seed) {}

  // Draws the kind of a node, then builds its children one level shallower. Kinds 0 to 4 are
  // leaves, and a depth of 1 or less draws from those alone, which ends the recursion: `expr(7)`
  // can nest six inner nodes above a leaf.
  ir::CExpr expr(int depth) {
    int kind = pick(depth <= 1 ? 5 : 11);
    switch (kind) {
      case 0: return num(number());
      case 1: return attr(pick(1000));
      case 2: return ctx(static_cast<ir::CtxVar>(pick(ir::enum_size<ir::CtxVar>)));
      case 3: return agg(static_cast<ir::Agg>(pick(ir::enum_size<ir::Agg>)), pick(50));
      case 4: return reg(pick(50));
      // The target's depth is fixed at 2, apart from the expression's, which allows a joint inside
      // a joint but no third one.
      case 5: return cost(target(2), expr(depth - 1));
      case 6: {
        ir::Exprs params;
        // The count, 0 to 3, is drawn once in the initializer; drawn in the condition it would
        // give a new bound on every turn.
        for (int i = pick(4); i > 0; --i) params.push_back(expr(depth - 1));
        return sample(static_cast<ir::DistKind>(pick(ir::enum_size<ir::DistKind>)), std::move(params));
      }
      case 7: {
        ir::Args args;
        for (int i = pick(4); i > 0; --i) {
          int which = pick(3);
          if (which == 0)
            args.push_back(arg(expr(depth - 1)));
          else
            args.push_back(which == 1 ? pool_arg(cref(depth)) : stage_arg(cref(depth)));
        }
        return call(static_cast<ir::Fun>(pick(ir::enum_size<ir::Fun>)), std::move(args));
      }
      case 8: return unary(static_cast<ir::UnOp>(pick(2)), expr(depth - 1));
      case 9:
        // Both operands draw from the shared generator, and C++ leaves the order of evaluating
        // arguments to the compiler. The seed therefore repeats the trees of one build, while
        // another compiler may grow different ones.
        return binary(static_cast<ir::BinOp>(pick(ir::enum_size<ir::BinOp>)), expr(depth - 1),
                      expr(depth - 1));
      default: return cond(expr(depth - 1), expr(depth - 1), expr(depth - 1));
    }
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1. The bounds passed in this class are at most 100000,
  // so the result fits an int.
  int pick(std::size_t n) { return static_cast<int>(gen_() % n); }

  // NaN is not among the results: it reads back as plus infinity, so a tree holding it could not
  // round trip.
  double number() {
    switch (pick(6)) {
      case 0: return kInf;
      case 1: return -kInf;
      // The two zeros compare equal, so comparing trees cannot tell them apart; the second
      // comparison of texts in the random test can.
      case 2: return pick(2) ? 0.0 : -0.0;
      case 3: return static_cast<double>(pick(100000));
      // Draws 4 and 5 both land here. Exponents within 300 of zero keep the power inside double's
      // finite range, which ends near 1.8e308, and above its smallest normal value, near 2.2e-308.
      default: {
        std::uniform_real_distribution<double> exponent(-300, 300);
        return std::pow(10.0, exponent(gen_)) * (pick(2) ? 1 : -1);
      }
    }
  }

  // At depth 0 the draw is between a pool and a stage, so joints end. A joint may have no members
  // and a count may be 0; the reader takes both.
  ir::CostTarget target(int depth) {
    int kind = pick(depth <= 0 ? 2 : 3);
    if (kind == 0) return pool_target(pick(20), pick(5));
    if (kind == 1) return stage_target(pick(20), pick(5));
    std::vector<ir::CostTarget> members;
    for (int i = pick(4); i > 0; --i) members.push_back(target(depth - 1));
    return ir::CostTarget::Joint{std::move(members)};
  }

  // About half the references get no index. The others get an expression one level below the call
  // that holds them, the same depth as a plain argument.
  ir::CRef cref(int depth) {
    if (pick(2)) return ref(pick(20), pick(5));
    return ref(pick(20), pick(5), expr(depth - 1));
  }

  std::mt19937_64 gen_;
};

TEST(JsonExpr, RandomTreesRoundTrip) {
  TreeMaker make(7);
  for (int i = 0; i < 400; ++i) {
    // Going from a node to its child opens at most five brackets, as in a call with an indexed
    // reference: object, list, argument list, argument, reference. Depth 7 thus stays far below
    // the 127 levels the reader takes.
    ir::CExpr e = make.expr(7);
    std::string written = text(e);
    auto back = parse<ir::CExpr>(written);
    ASSERT_TRUE(back == e) << written;
    // Written again, the tree read back gives the same text.
    ASSERT_EQ(text(back), written);
  }
}

// ---- Reading: other spellings that read the same

TEST(JsonExpr, EquivalentSpellings) {
  // The index may be null or absent; unknown keys are skipped; the array form.
  EXPECT_EQ(parse<ir::CRef>(R"({"base": 2, "count": 4})"), ref(2, 4));
  // Keys are matched by name, so their order is free; the array form goes by place: base, count,
  // index.
  EXPECT_EQ(parse<ir::CRef>(R"({"index": null, "count": 4, "base": 2})"), ref(2, 4));
  EXPECT_EQ(parse<ir::CRef>(R"({"base": 1, "count": 2, "index": null, "note": [1, 2]})"), ref(1, 2));
  // In the array form the index has to be present, if just as null; two values alone are a fault.
  EXPECT_EQ(parse<ir::CRef>(R"([1, 2, null])"), ref(1, 2));
  EXPECT_EQ(parse<ir::CRef>(R"([1, 2, {"Attr": 3}])"), ref(1, 2, attr(3)));
  // A target's record in either form.
  EXPECT_EQ(parse<ir::CostTarget>(R"({"Pool": [3, 1]})"), pool_target(3, 1));
  EXPECT_EQ(parse<ir::CostTarget>(R"({"Pool": {"count": 1, "base": 3, "x": {}}})"), pool_target(3, 1));
  EXPECT_EQ(parse<ir::CostTarget>(R"({"Stage": [3, 1]})"), stage_target(3, 1));
  // Joints the reader accepts and validation refuses.
  EXPECT_EQ(parse<ir::CostTarget>(R"({"Joint": []})"), ir::CostTarget{ir::CostTarget::Joint{}});
  EXPECT_EQ(parse<ir::CostTarget>(R"({"Joint": [{"Joint": []}]})"),
            ir::CostTarget{ir::CostTarget::Joint{{ir::CostTarget{ir::CostTarget::Joint{}}}}});
  // Reading replaces what the value held.
  ir::CRef r = ref(9, 9, attr(9));
  // The reference starts out with an index and the text has none, so the comparison below holds
  // only if reading clears the old one.
  EXPECT_EQ(json_form::outcome(R"({"base": 1, "count": 2})", r), "ok");
  EXPECT_EQ(r, ref(1, 2));
  ir::Exprs list{num(1)};
  // A reader that appended to the list would leave two elements here.
  EXPECT_EQ(json_form::outcome(R"([{"Reg": 2}])", list), "ok");
  EXPECT_EQ(list, ir::Exprs{reg(2)});
  std::optional<ir::CExpr> maybe = num(1);
  EXPECT_EQ(json_form::outcome("null", maybe), "ok");
  EXPECT_FALSE(maybe.has_value());
}

// ---- Reading: faults

struct Fault {
  std::string_view text;
  // Owned rather than viewed, because some rows join their message from pieces and nothing else
  // would keep the result alive.
  std::string message;
};

const std::string kExprNames =
    "one of `Cost`, `Num`, `Attr`, `Ctx`, `Sample`, `Call`, `Unary`, `Binary`, `Cond`, `Agg`, `Reg`";

TEST(JsonExpr, ExpressionFaults) {
  // A list that is too short is reported at its closing bracket, one too long at the first extra
  // value: in the first row `]` is byte 32, in the second the fourth element starts at byte 48. A
  // scalar of the wrong type is reported at its last byte, an object at the byte before its brace,
  // so `{"Binary": {` gives column 11 and not 12.
  const Fault faults[] = {
      {R"({"Binary": ["Add", {"Num": 1.0}]})",
       "invalid length 2, expected tuple variant CExpr::Binary with 3 elements at line 1 column 32"},
      {R"({"Binary": ["Add", {"Num": 1.0}, {"Num": 2.0}, {"Num": 3.0}]})",
       "trailing characters at line 1 column 48"},
      {R"({"Binary": {"op": "Add"}})",
       "invalid type: map, expected tuple variant CExpr::Binary at line 1 column 11"},
      {R"({"Cost": []})", "invalid length 0, expected tuple variant CExpr::Cost with 2 elements at line 1 column 11"},
      {R"({"Sample": "Exp"})",
       "invalid type: string \"Exp\", expected tuple variant CExpr::Sample at line 1 column 16"},
      {R"({"Call": ["Min"]})", "invalid length 1, expected tuple variant CExpr::Call with 2 elements at line 1 column 16"},
      {R"({"Call": ["Min", {"Expr": 1}]})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"Unary": null})", "invalid type: null, expected tuple variant CExpr::Unary at line 1 column 14"},
      {R"({"Cond": [{"Num": 1.0}]})",
       "invalid length 1, expected tuple variant CExpr::Cond with 3 elements at line 1 column 23"},
      {R"({"Agg": ["Total", 1.5]})", "invalid type: floating point `1.5`, expected usize at line 1 column 21"},
      {R"({"Agg": ["Total"]})", "invalid length 1, expected tuple variant CExpr::Agg with 2 elements at line 1 column 17"},
      {R"({"Attr": -1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"Reg": 1e2})", "invalid type: floating point `100.0`, expected usize at line 1 column 11"},
      {R"({"Reg": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 28"},
      {R"({"Ctx": 5})", "expected value at line 1 column 9"},
      {R"({"Num": "Infinity"})", "expected a number, \"inf\" or \"-inf\", found \"Infinity\" at line 1 column 18"},
      {R"({"Num": true})", "data did not match any variant of untagged enum Real at line 1 column 12"},
      {R"({"Num": null})", "data did not match any variant of untagged enum Real at line 1 column 12"},
      {R"({"Num": 1e400})", "number out of range at line 1 column 13"},
      {R"("Num")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {R"("Reg")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {R"("Cond")", "invalid type: unit variant, expected tuple variant at line 1 column 6"},
      {R"("Agg")", "invalid type: unit variant, expected tuple variant at line 1 column 5"},
      {"5", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"Num": 1.0, "Attr": 2})", "expected value at line 1 column 12"},
      {R"({"Num": 1.0)", "EOF while parsing an object at line 1 column 11"},
      {R"({"num": 1.0})", "unknown variant `num`, expected " + kExprNames + " at line 1 column 6"},
      {R"("Mod")", "unknown variant `Mod`, expected " + kExprNames + " at line 1 column 5"},
      {R"({3: 1})", "key must be a string at line 1 column 2"},
      {R"({"Num" 1})", "expected `:` at line 1 column 8"},
      {"{\n  \"Unary\": [\n    \"Minus\",\n    {\"Num\": 1.0}\n  ]\n}",
       "unknown variant `Minus`, expected `Neg` or `Not` at line 3 column 11"},
      {R"({"Num": 1.0} x)", "trailing characters at line 1 column 14"},
  };
  for (const Fault& f : faults) EXPECT_EQ(outcome<ir::CExpr>(f.text), f.message) << f.text;
}

TEST(JsonExpr, ReferenceTargetAndArgumentFaults) {
  // Missing fields are judged at the closing brace, base before count, so `{}` names base. A
  // repeated key is caught at the key: in the sixth row column 18 is the closing quote of the
  // second `base`, before its value is read.
  const Fault ref_faults[] = {
      {"[1, 2]", "invalid length 2, expected struct CRef with 3 elements at line 1 column 6"},
      {"[1, 2, null, 4]", "trailing characters at line 1 column 14"},
      {R"({"count": 1})", "missing field `base` at line 1 column 12"},
      {R"({"base": 1})", "missing field `count` at line 1 column 11"},
      {"{}", "missing field `base` at line 1 column 2"},
      {R"({"base": 1, "base": 2, "count": 1})", "duplicate field `base` at line 1 column 18"},
      {"null", "invalid type: null, expected struct CRef at line 1 column 4"},
      {R"({"base": 1, "count": 2, "index": 3})", "expected value at line 1 column 34"},
      {R"({"base": -1, "count": 2})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
  };
  for (const Fault& f : ref_faults) EXPECT_EQ(outcome<ir::CRef>(f.text), f.message) << f.text;

  // An incomplete inner record is reported at its own closing brace: in `{"Pool": {"base": 1}}`
  // that is byte 20, not the outer brace at 21.
  const Fault target_faults[] = {
      {R"({"Pool": [3]})",
       "invalid length 1, expected struct variant CostTarget::Pool with 2 elements at line 1 column 12"},
      {R"({"Stage": [3, 1, 0]})", "trailing characters at line 1 column 18"},
      {R"({"Stage": 3})", "invalid type: integer `3`, expected struct variant CostTarget::Stage at line 1 column 11"},
      {R"({"Pool": {"base": 1}})", "missing field `count` at line 1 column 20"},
      {R"({"Pool": {"count": 1}})", "missing field `base` at line 1 column 21"},
      {R"({"Pool": {"base": 1, "count": 1, "count": 2}})", "duplicate field `count` at line 1 column 40"},
      {R"("Pool")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"("Joint")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"({"Joint": null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"Share": []})", "unknown variant `Share`, expected one of `Joint`, `Pool`, `Stage` at line 1 column 8"},
      {"1", "expected value at line 1 column 1"},
  };
  for (const Fault& f : target_faults) EXPECT_EQ(outcome<ir::CostTarget>(f.text), f.message) << f.text;

  // Two values fill the `Pool` of a cost target but are too few for the `Pool` of an argument,
  // which holds a reference of three.
  const Fault arg_faults[] = {
      {R"("Expr")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"({"Value": 1})", "unknown variant `Value`, expected one of `Expr`, `Pool`, `Stage` at line 1 column 8"},
      {R"({"Pool": [1, 2]})", "invalid length 2, expected struct CRef with 3 elements at line 1 column 15"},
      {R"({"Expr": {"Reg": 1}, "Pool": 2})", "expected value at line 1 column 20"},
  };
  for (const Fault& f : arg_faults) EXPECT_EQ(outcome<ir::CArg>(f.text), f.message) << f.text;

  // Null does not count as an empty list. An optional expression takes null or an expression, so a
  // bare 5 fails just as it does for an expression.
  EXPECT_EQ(outcome<ir::Exprs>("null"), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(outcome<std::optional<ir::CExpr>>("5"), "expected value at line 1 column 1");
}

// ---- Depth

// `n` negations around the number 1: each negation opens an object and an
// array, the number one object, so the text nests 2n + 1 levels.
ir::CExpr negations(int n) {
  // Built from the inside out: the number ends up as the innermost level and the last turn of the
  // loop adds the outermost negation. With n = 0 the number is returned alone, one level deep.
  ir::CExpr e = num(1);
  for (int i = 0; i < n; ++i) e = neg(std::move(e));
  return e;
}

TEST(JsonExpr, NestingLimit) {
  // 127 levels read.
  ir::CExpr deepest = negations(63);
  expect_round_trip(deepest);
  // The 128th level is the array of the 64th negation: the failure points at
  // its bracket.
  std::string written = text(negations(64));
  EXPECT_EQ(outcome<ir::CExpr>(written), "recursion limit exceeded at " + json_form::opening_of_level(written, 128));
  EXPECT_EQ(json_form::opening_of_level(written, 128), "line 191 column 264");
}

TEST(JsonExpr, DeepTreesAreWrittenWithoutComplaint) {
  // Far past what the reader takes: both sinks write it, and reading it back
  // stops at the limit.
  ir::CExpr deep = negations(2000);
  std::string written = text(deep);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with these words.
  EXPECT_EQ(outcome<ir::CExpr>(written).rfind("recursion limit exceeded at line ", 0), 0u);
  ir::CStmt set = ir::CStmt::Set{0, deep};
  EXPECT_TRUE(ir::same(set, set));
  // The two trees first part 1999 negations down, so a comparison cut short at the reader's limit
  // would call them the same.
  EXPECT_FALSE(ir::same(set, ir::CStmt::Set{0, negations(1999)}));
}

}  // namespace
