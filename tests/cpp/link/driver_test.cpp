// The linker's passes after its name tables: the arrival, the root blocks,
// the run settings, hidden attributes, gauges, claims, the assembly of the
// program, Cost record names and cost types, in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using ast_build::at;
using ast_build::num;
using ast_build::var;

const std::string kNanHelp = "\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";

// A program with a workload that arrives by `arrival`.
ast::Program with_workload(ast::Arrival arrival = ast::Arrival::None{}) {
  // The workload is created even when the arrival is `None`, so callers can go on to fill its
  // blocks, trace and hidden names without checking the optional.
  ast::Program p = program();
  p.workload = ast::Workload{};
  p.workload->arrival = std::move(arrival);
  return p;
}

// Folded rates and counts print as numbers and a renewal gap as an expression. Whatever
// alternative is left after the checks prints `sessions`, so a new arrival kind needs its own
// branch or it will be reported under that word.
std::string arrival_text(const ir::CArrival& a) {
  using A = ir::CArrival;
  if (const auto* n = std::get_if<A::Poisson>(&a)) return "poisson " + base::show_number(n->rate);
  if (const auto* n = std::get_if<A::Renewal>(&a)) return "renewal " + text(n->gap);
  if (const auto* n = std::get_if<A::Closed>(&a)) return base::fmt("closed {}", n->count);
  if (const auto* n = std::get_if<A::Batch>(&a)) return base::fmt("batch {}", n->count);
  if (std::holds_alternative<A::None>(a)) return "none";
  return "sessions";
}

TEST(Driver, Arrivals) {
  using A = ast::Arrival;
  struct Case {
    ast::Arrival arrival;
    std::string want;
  };
  std::vector<Case> cases;
  // `k` is bound to 4 in the loop below, so this folds to 8. A Poisson rate must be a constant,
  // which is why the sampling case further on is an error here but fine as a renewal gap.
  cases.push_back({A::Poisson{parsed("k * 2")}, "poisson 8"});
  cases.push_back({A::Poisson{at(span(2, 3, 3), parsed("0/0"))}, "the poisson rate is NaN" + kNanHelp + " @2:3.3"});
  cases.push_back({A::Poisson{parsed("~exp(1)")}, "a constant cannot sample @1:2.3"});
  // A gap that folds is a number; one that does not is lowered.
  cases.push_back({A::Renewal{parsed("k / 2")}, "renewal 2"});
  // The index runs from 0, so the sum is 0 + 1 + 2 = 3.
  cases.push_back({A::Renewal{parsed("sum i in 3 (i)")}, "renewal 3"});
  // Sampling keeps the whole gap from folding, yet the constant inside it is still replaced by 4.
  cases.push_back({A::Renewal{parsed("~exp(k)")}, "renewal (~exp 4)"});
  cases.push_back({A::Renewal{parsed("~exp(qqqq)")},
                   "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before using it "
                   "@1:6.4"});
  cases.push_back({A::Closed{parsed("k")}, "closed 4"});
  // The cases for counts try 0, just below the range, 1000000, its upper end and accepted, and
  // 2.5, inside the range but not whole.
  cases.push_back({A::Closed{parsed("0")}, "the closed population is 0: a count is a whole number from 1 to 1000000"});
  cases.push_back({A::Batch{parsed("1000000")}, "batch 1000000"});
  cases.push_back({A::Batch{parsed("2.5")}, "the batch size is 2.5: a count is a whole number from 1 to 1000000"});
  cases.push_back({A::None{}, "none"});
  for (Case& c : cases) {
    ast::Program p = with_workload(std::move(c.arrival));
    let(p, "k", "4");
    lang::Folding<linker::Linked> l = linked(p);
    // Success and failure share one comparison, so a case that links when it should fail shows the
    // arrival it produced instead of only a failed check.
    EXPECT_EQ(l ? arrival_text(l->program.arrival) : shown(l.error()), c.want);
  }
}

TEST(Driver, AFoldedGapChargesItsTermsOnce) {
  // 4000 terms fold; lowering them again would pass the budget.
  ast::Program p = with_workload(ast::Arrival::Renewal{parsed("sum i in 4000 (i) + qqqq")});
  EXPECT_EQ(link_error(p), "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before "
                           "using it @1:21.4");
}

TEST(Driver, RootBlocksAndTrace) {
  ast::Program p = with_workload(ast::Arrival::Poisson{num(1)});
  p.workload->trace = "sessions.csv";
  p.workload->trace_ordered = true;
  p.workload->init = {set("a", "1")};
  // The nested `if` takes its two blocks right after the turn's own: 2 for the branch and 3 for
  // the empty else. That is why the session, lowered last, is block 4 and not 2.
  p.workload->turn = {set("b", "a"), ast::Stmt::If{parsed("b > 1"), {set("c", "1")}, {}}};
  p.session = {set("d", "b")};
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  const ir::Program& out = l->program;
  EXPECT_EQ(out.trace, "sessions.csv");
  EXPECT_TRUE(out.trace_ordered);
  EXPECT_EQ(out.init, 0u);
  EXPECT_EQ(out.turn, 1u);
  EXPECT_EQ(out.session, 4u);
  EXPECT_EQ(blocks_text(out), (std::vector<std::string>{"set a9 = 1", "set a10 = a9; if (> a10 1) -> b2 else b3",
                                                        "set a11 = 1", "", "set a12 = a10"}));
  // The nine built-in names fill slots 0 to 8, and the program's own follow in the order they are
  // first set, so `a` is 9 and `d`, set in the session, is 12.
  EXPECT_EQ(out.attrs, (std::vector<std::string>{"cached", "serial", "turn_no", "new", "out", "think", "more",
                                                 "forced", "computed", "a", "b", "c", "d"}));
  // Sources run parallel to the blocks, one entry for each, including the empty else.
  EXPECT_EQ(l->sources.size(), out.blocks.size());

  // Without a workload: no arrival, no trace, and two empty blocks first.
  ast::Program bare = program();
  // The init and turn blocks are still made when there is no workload, so the session is block 2
  // here and `d` gets the first free slot, 9.
  bare.session = {set("d", "1")};
  l = linked(bare);
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_EQ(arrival_text(l->program.arrival), "none");
  EXPECT_EQ(l->program.trace, std::nullopt);
  EXPECT_FALSE(l->program.trace_ordered);
  EXPECT_EQ(blocks_text(l->program), (std::vector<std::string>{"", "", "set a9 = 1"}));
  EXPECT_EQ(l->program.session, 2u);
  EXPECT_EQ(l->program.version, ir::IR_VERSION);
  EXPECT_EQ(l->program.hidden, std::vector<std::size_t>{});
}

TEST(Driver, RunSettings) {
  struct Case {
    std::optional<double> horizon, warmup;
    std::optional<std::uint64_t> seed;
    std::optional<std::size_t> arrivals;
    std::string want;
  };
  // The expected text is horizon, warmup, seed and arrivals, with `-` for no arrival limit; the
  // first case shows the defaults of 0 and 1. A warmup equal to the horizon fails too, so the
  // bound is strict.
  const std::vector<Case> cases = {
      {100, std::nullopt, std::nullopt, std::nullopt, "100 0 1 -"},
      {100, 20, 7, 50, "100 20 7 50"},
      {100, 100, std::nullopt, std::nullopt, "warmup must be below the horizon"},
      {100, 150, std::nullopt, std::nullopt, "warmup must be below the horizon"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "no horizon: supply --horizon T, --instance FILE, or Overrides.horizon"},
  };
  for (const Case& c : cases) {
    lang::Overrides o;
    o.horizon = c.horizon;
    o.warmup = c.warmup;
    o.seed = c.seed;
    o.arrivals = c.arrivals;
    lang::Folding<linker::Linked> l = linked(program(), o);
    if (!l) {
      EXPECT_EQ(shown(l.error()), c.want);
      // A failed link holds no program, so the settings below must not be read.
      continue;
    }
    const ir::Program& out = l->program;
    const std::string arrivals = out.arrivals ? base::fmt("{}", *out.arrivals) : "-";
    EXPECT_EQ(base::fmt("{} {} {} {}", out.horizon, out.warmup, out.seed, arrivals), c.want);
  }
  // The blocks are lowered before the settings are judged: their error wins.
  ast::Program failing = program();
  failing.session = {set("x", "qqqq")};
  // Empty overrides leave the horizon unset, so this program has two faults and the message shows
  // which is found first.
  EXPECT_EQ(link_error(failing, lang::Overrides{}),
            "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.4");
}

TEST(Driver, HiddenNames) {
  ast::Program p = with_workload();
  p.workload->init = {set("x", "1"), set("y", "2")};
  // The names are listed against their slot order, `x` being 9 and `y` 10. The result `{10, 9}`
  // shows that the linker keeps the order of the `hidden` line and does not sort.
  p.workload->hidden = {"y", "x"};
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_EQ(l->program.hidden, (std::vector<std::size_t>{10, 9}));
  // A hidden name that nothing sets has no slot to hide.
  p.workload->hidden = {"x", "z"};
  EXPECT_EQ(link_error(p),
            "hidden `z`: nothing in the program sets it\nhelp: set it in the workload, or remove it from the `hidden` "
            "line");
}

ast::ClaimDecl claim(std::string name, std::string_view expr, ast::ClaimOver over = ast::ClaimOver::AtEnd{},
                     std::optional<std::string_view> given = std::nullopt) {
  // Claims are placed at 9:7 with the length of their name, far from the expressions, whose
  // positions count from 1:1. An error's position therefore tells whether it came from the
  // expression or fell back to the claim.
  ast::ClaimDecl c{span(9, 7, name.size()), name, std::nullopt, std::move(over), parsed(expr)};
  if (given) c.given = parsed(*given);
  return c;
}

// A claim judged at the end prints no marker; the other two print the number of the stage whose
// iterations they follow.
std::string claim_text(const ir::Claim& c) {
  std::string out = c.name;
  if (c.given) out += " given " + text(*c.given);
  if (const auto* k = std::get_if<ir::ClaimKind::EveryIteration>(&c.kind)) out += base::fmt(" every {}", k->stage);
  if (const auto* k = std::get_if<ir::ClaimKind::SomeIteration>(&c.kind)) out += base::fmt(" some {}", k->stage);
  return out + " " + text(c.expr);
}

TEST(Driver, GaugesAndClaims) {
  ast::Program p = program();
  stage(p, "A");
  // `A` is stage 0 and the two members of `E` are 1 and 2, so the claim over `E[1]` is expected on
  // stage 2.
  stage(p, "E", 2);
  p.session = {set("x", "1")};
  p.gauges = {ast::NamedExpr{"g", parsed("x * 2")}, ast::NamedExpr{"h", parsed("now")}};
  p.claims = {claim("c1", "x > 0", ast::ClaimOver::AtEnd{}, "x < 5"),
              claim("c2", "x >= 0", ast::ClaimOver::EveryIteration{ast::Ref{std::nullopt, "E", parsed("1")}}),
              claim("c3", "x <= 9", ast::ClaimOver::SomeIteration{ast::Ref{std::nullopt, "A", std::nullopt}})};
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  std::vector<std::string> got;
  for (const ir::Gauge& g : l->program.gauges) got.push_back(g.name + " " + text(g.expr));
  for (const ir::Claim& c : l->program.claims) got.push_back(claim_text(c));
  EXPECT_EQ(got, (std::vector<std::string>{"g (* a9 2)", "h $now", "c1 given (< a9 5) (> a9 0)", "c2 every 2 (>= a9 0)",
                                           "c3 some 0 (<= a9 9)"}));
}

TEST(Driver, GaugeAndClaimErrorsNameTheirOwner) {
  const std::string kUnknown =
      "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before using it";
  struct Case {
    std::vector<ast::NamedExpr> gauges;
    std::vector<ast::ClaimDecl> claims;
    std::string want;
  };
  // Where a case holds several faults, the expected text names the one that is found first;
  // swapping the linker's checks would change these messages.
  std::vector<Case> cases;
  cases.push_back({{ast::NamedExpr{"g", parsed("1 + qqqq")}}, {}, "gauge `g`: " + kUnknown + " @1:5.4"});
  // `var` builds a name without a position and a gauge offers none to fall back on, so the message
  // ends at the help.
  cases.push_back({{ast::NamedExpr{"g", var("qqqq")}}, {}, "gauge `g`: " + kUnknown});
  // A claim's error has its own position, else the claim's.
  cases.push_back({{}, {claim("c", "qqqq > 1")}, "claim `c`: " + kUnknown + " @1:1.4"});
  // Links as written, which shows that the next case fails only because its expression is
  // replaced.
  cases.push_back({{}, {claim("cc", "1")}, "ok"});
  // The expression is swapped for a name without a position, so the error takes the claim's own:
  // 9:7, with length 2 for `cc`.
  ast::ClaimDecl unplaced = claim("cc", "1");
  unplaced.expr = var("qqqq");
  cases.push_back({{}, {unplaced}, "claim `cc`: " + kUnknown + " @9:7.2"});
  // `given`, then the stage, then the claim.
  cases.push_back(
      {{}, {claim("c", "qqqq", ast::ClaimOver::EveryIteration{ast::Ref{std::nullopt, "Z", std::nullopt}}, "1 > rate")},
       "claim `c`: unknown name `rate`\nhelp: declare a `let` constant or assign a session attribute before using it "
       "@1:5.4"});
  // The stage reference has no span either, so its error also falls back to the claim. `qqqq` is
  // wrong as well but is not reached.
  cases.push_back({{}, {claim("c", "qqqq", ast::ClaimOver::EveryIteration{ast::Ref{std::nullopt, "Z", std::nullopt}})},
                   "claim `c`: unknown stage `Z`\nhelp: declare this stage or use the name of an existing stage @9:7.1"});
  // Gauges before claims.
  cases.push_back({{ast::NamedExpr{"g", parsed("qqqq")}}, {claim("c", "qqqq")}, "gauge `g`: " + kUnknown + " @1:1.4"});
  for (Case& c : cases) {
    ast::Program p = program();
    p.gauges = c.gauges;
    p.claims = c.claims;
    EXPECT_EQ(link_error(p), c.want);
  }
}

TEST(Driver, CostRecordNamesAndTypes) {
  // A Cost record named like a pool fails after gauges and claims, and
  // before the types are inferred.
  ast::Program p = program();
  pool(p, "P");
  pool(p, "Q");
  let(p, "k", "1");
  // `c` is declared a Cost and assigned a plain number, a type error that stays in the program
  // throughout. The messages expected before it show which checks run earlier.
  p.session = {ast::Stmt::Declare{"c", ast::DeclaredType::Cost}, set("c", "4")};
  // One name of each kind that clashes: a pool, a constant, a session attribute and a built-in
  // attribute. The valid `Gpu` record stands first, so the linker must look past it.
  for (const std::string name : {"P", "k", "c", "new"}) {
    p.costs = {ast::CostRecord{"Gpu", {"P"}}, ast::CostRecord{name, {"P"}}};
    EXPECT_EQ(link_error(p), "Cost record `" + name +
                                 "` conflicts with a scalar attribute, constant, or resource; give it a separate name");
  }
  // The clashing record `new` from the loop's last pass is still in place, so this program has
  // three faults and the gauge's is the one reported.
  p.gauges = {ast::NamedExpr{"g", parsed("qqqq")}};
  EXPECT_EQ(link_error(p), "gauge `g`: unknown name `qqqq`\nhelp: declare a `let` constant or assign a session "
                           "attribute before using it @1:1.4");
  p.gauges.clear();
  // With the gauge gone and only the valid record left, the type error is the first fault still
  // standing.
  p.costs = {ast::CostRecord{"Gpu", {"P"}}};
  EXPECT_EQ(link_error(p),
            "`c` is declared Cost but its assignments do not have that type; a Cost needs a named resource conversion");

  struct Case {
    std::vector<ast::Stmt> session;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({{ast::Stmt::Declare{"n", ast::DeclaredType::Size}, set("n", "cost(P, 1)")},
                   "`n` is declared Size but its assignments do not have that type; a Cost needs a named resource "
                   "conversion"});
  cases.push_back({{ast::Stmt::Declare{"n", ast::DeclaredType::Size}, set("n", "2")}, "ok"});
  cases.push_back({{ast::Stmt::Declare{"c", ast::DeclaredType::Cost}, set("c", "cost(P, 1)")}, "ok"});
  // Each assignment is a valid cost by itself; the fault is that one attribute would hold costs of
  // both `P` and `Q`.
  cases.push_back({{set("c", "cost(P, 1)"), set("c", "cost(Q, 1)")}, "`c` is assigned costs of different resources"});
  for (Case& c : cases) {
    ast::Program q = program();
    pool(q, "P");
    pool(q, "Q");
    q.session = std::move(c.session);
    EXPECT_EQ(link_error(q), c.want);
  }
}

TEST(Driver, TheAssembledProgram) {
  ast::Program p = program();
  input(p, "rate", "2");
  stage(p, "A");
  engine(p, "E", 1, {{"r", "rate"}});
  // `engine` has just appended `E`, so `back()` is that engine; `std::get` would throw for a stage
  // of another kind. The iteration raises `r`, but the register's starting value must stay at the
  // folded 2, and its stage is 1 because `A` is 0.
  std::get<ast::StageKind::Step>(p.stages.back().kind).spec->schedule =
      ast::Schedule::Iteration{{ast::IterStmt::Set{"r", parsed("r + 1")}}};
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  // A register belongs to its engine's stage and starts at its folded value.
  EXPECT_EQ(l->program.registers, (std::vector<ir::Register>{{"r", 1, 2}}));

  ast::Program q = program();
  pool(q, "P");
  stage(q, "A");
  q.session = {set("x", "1")};
  l = linked(q);
  ASSERT_TRUE(l) << shown(l.error());
  const ir::Program& out = l->program;
  // The version is written out as a number here, while the bare program above compares with
  // `ir::IR_VERSION`. Raising that constant therefore breaks this line until it is changed too.
  EXPECT_EQ(out.version, 14u);
  const std::vector<std::size_t> slots = {out.slot_cached, out.slot_serial, out.slot_turn,
                                          out.slot_new,    out.slot_out,    out.slot_think,
                                          out.slot_more,   out.slot_forced, out.slot_computed};
  // The built-in slots are fixed at 0 to 8, so `x` is attribute 9, the index used for its type
  // below.
  EXPECT_EQ(slots, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(out.attr_types.size(), out.attrs.size());
  EXPECT_EQ(out.attr_types[9], ir::ValueType{ir::ValueType::Size{}});
  // Linking twice gives equal programs.
  lang::Folding<linker::Linked> again = linked(q);
  // Stops the test on failure, because the lines after it dereference the result.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program, out);
  EXPECT_EQ(linker::positions(*again), linker::positions(*l));
}

}  // namespace
