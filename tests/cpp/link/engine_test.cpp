// Engines into the steps their members carry: the per-run cap, the granule,
// the serve order, the scheduler and its registers, the request clause with
// its records, and the members of an engine family.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/link/engine.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using link_fixture::text;

const std::string kExplained =
    "an `each at most` is a constant, `inf`, or `max(k, e)` with `k` a constant above 0, so that no run is given 0 "
    "or below, which the kernel reads as no cap; its condition may read the iteration (write the `?:` outermost: "
    "`c ? 8 : 16`, not `(c ? 4 : 8) * 2`)";
const std::string kNothing =
    "engine `E`: `each at most ({})`: a run would be given nothing, and the kernel reads 0 as no cap; no cap is "
    "written `inf`";

// Attributes e (slot 9), f (10), c (11); `let zero = 0;`, `let big = 4096;`.
ast::Program cap_program() {
  ast::Program p = program();
  let(p, "zero", "0");
  let(p, "big", "4096");
  session_sets(p, {"e", "f", "c"});
  return p;
}

std::string cap(linker::Linker& l, std::string_view text_in) {
  return outcome(l.per_run_cap(parsed(text_in), "E", std::nullopt));
}

TEST(Engine, PerRunCap) {
  const ast::Program p = cap_program();
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  const std::vector<std::pair<std::string, std::string>> cases = {
      // No cap is 0 to the kernel.
      {"inf", "0"},
      {"8", "8"},
      // Numbers are written without a position; a call is at its name.
      {"0", base::fmt(kNothing, "0")},
      {"-1", base::fmt(kNothing, "-1")},
      {"-inf", base::fmt(kNothing, "-inf")},
      {"0/0", base::fmt(kNothing, "NaN")},
      {"zero - 1", base::fmt(kNothing, "-1")},
      // A floor known before the run keeps the cap above 0, as written.
      {"max(4, e)", "(max 4 a9)"},
      {"max(e, 4)", "(max a9 4)"},
      {"max(e, big)", "(max a9 4096)"},
      {"max(0, e)", "engine `E`: `each at most (max(0, …))`: a run could be given 0; " + kExplained + " @1:1.3"},
      {"max(e, -2)", "engine `E`: `each at most (max(-2, …))`: a run could be given -2; " + kExplained + " @1:1.3"},
      {"max(0/0, e)",
       "engine `E`: `each at most (max(NaN, …))`: a run could be given NaN; " + kExplained + " @1:1.3"},
      {"max(inf, e)", "engine `E`: `each at most (max(inf, …))` is no cap whatever it reads; write `inf` @1:1.3"},
      {"max(e, f)", "engine `E`: " + kExplained + " @1:1.3"},
      {"min(8, e)",
       "engine `E`: `each at most (min(…))` could give a run 0 or below; a cap that shrinks writes its floor: "
       "`max(1, min(k, e))`; " + kExplained + " @1:1.3"},
      {"e * 2", "engine `E`: " + kExplained},
      {"(c ? 4 : 8) * 2", "engine `E`: " + kExplained},
      {"abs(e)", "engine `E`: " + kExplained + " @1:1.3"},
      // A condition read as the iteration forms chooses between two caps.
      {"c ? 8 : 16", "(? a11 8 16)"},
      {"c ? inf : max(2, e)", "(? a11 0 (max 2 a9))"},
      {"c ? 0 : 16", base::fmt(kNothing, "0")},
      {"c ? max(0, e) : 16", "engine `E`: `each at most (max(0, …))`: a run could be given 0; " + kExplained + " @1:5.3"},
      // A condition known before the run examines one branch only.
      {"zero ? 0 : 16", "16"},
      {"zero + 1 ? 12 : 0", "12"},
      // A condition that folds to NaN picks no branch: it is read as the
      // iteration forms.
      {"0/0 ? 8 : 16", "(? (/ 0 0) 8 16)"},
      // The cap's own lowering errors point at the nearest position.
      {"qq", "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.2"},
      {"c ? qq : 8",
       "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:5.2"},
      {"qq ? 8 : 16",
       "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.2"},
      {"max(4, e, f)", "`max` takes 2 argument(s), got 3 @1:1.3"},
  };
  for (const auto& [text_in, want] : cases) EXPECT_EQ(cap(*l, text_in), want) << text_in;
}

TEST(Engine, PerRunCapWithoutAPosition) {
  const ast::Program p = cap_program();
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // Errors made of a tree without positions have none; the enclosing span
  // given is the one they take.
  using ast::Expr;
  EXPECT_EQ(outcome(l->per_run_cap(Expr::Num{0}, "E", std::nullopt)), base::fmt(kNothing, "0"));
  EXPECT_EQ(outcome(l->per_run_cap(Expr::Num{0}, "E", span(3, 4, 5))), base::fmt(kNothing, "0") + " @3:4.5");
  EXPECT_EQ(outcome(l->per_run_cap(Expr::Var{"qq"}, "E", span(3, 4, 5))),
            "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @3:4.5");
}

// Terms written out by the cap count once, however often the cap folds what
// it lowered: 4096 pass wherever they stand.
TEST(Engine, PerRunCapChargesItsTermsOnce) {
  const ast::Program p = cap_program();
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {"sum i in 4096 (i)", "ok", 4096},
      {"max(sum i in 4096 (i), e)", "ok", 4096},
      {"max(e, sum i in 4096 (i + 1))", "ok", 4096},
      {"sum i in 4096 (e) > 0 ? 8 : 16", "ok", 4096},
      {"sum i in 4096 (i) > 0 ? 8 : 16", "ok", 4096},
      {"sum i in 4096 (e) + 1", "engine `E`: " + kExplained, 4096},
      {"sum i in 4000 (e) + sum i in 97 (e) ? 8 : 16",
       "`sum i in`: the program's aggregates write out 4097 terms, at most 4096 @1:21.3", 4000},
  };
  for (const auto& [text_in, want, terms] : cases) {
    lang::Folding<linker::Linker> l = started(p);
    ASSERT_TRUE(l);
    lang::Folding<ir::CExpr> got = l->per_run_cap(parsed(text_in), "E", std::nullopt);
    EXPECT_EQ(got ? "ok" : shown(got.error()), want) << text_in;
    EXPECT_EQ(l->aggregate_terms, terms) << text_in;
  }
}

using Spec = std::function<void(ast::StepSpec&)>;

// The steps of a program's engine members, one line each, or its error.
std::vector<std::string> steps(const ast::Program& p) {
  lang::Folding<linker::Linked> l = linked(p);
  if (!l) return {shown(l.error())};
  std::vector<std::string> out;
  for (const ir::CStage& s : l->program.stages)
    if (const auto* step = std::get_if<ir::CStep>(&s.kind)) out.push_back(text(*step));
  return out;
}

// Engine `E` with the clauses `step` gives and those `change` sets, in a
// program whose session sets c (slot 9) and d (10), with `let zero = 0;` and
// the pools `kv` and `wp`, the latter the workload file's.
std::vector<std::string> engine_steps(const Spec& change) {
  ast::Program p = cap_program();
  p.session.clear();
  session_sets(p, {"c", "d"});
  pool(p, "kv");
  pool(p, "wp");
  p.workload_stations = std::vector<std::string>{"wp"};
  ast::StepSpec spec = step();
  change(spec);
  engine(p, "E", std::move(spec));
  return steps(p);
}

const std::string kStep = "budget 8192 cost 1 chunk 0";

TEST(Engine, Granule) {
  const std::string kGranule =
      "engine `E`: granule {}: a prefill takes a multiple of it, so it is above 0 (`inf` for whole or nothing)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"16", kStep + " granule 16 serve ()"},
      {"inf", kStep + " granule inf serve ()"},
      {"zero + 0.5", kStep + " granule 0.5 serve ()"},
      {"0", base::fmt(kGranule, "0")},
      {"-2", base::fmt(kGranule, "-2")},
      {"-0", base::fmt(kGranule, "-0")},
      {"zero", base::fmt(kGranule, "0")},
      {"-inf", base::fmt(kGranule, "-inf")},
      {"inf - inf",
       "engine `E`: granule is NaN\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not"},
      {"c", "`c` is not a constant\nhelp: declare this constant or use the name of an existing constant @1:1.1"},
  };
  for (const auto& [granule, want] : cases)
    EXPECT_EQ(engine_steps([&, granule = granule](ast::StepSpec& s) { s.granule = parsed(granule); }),
              std::vector<std::string>{want})
        << granule;
}

TEST(Engine, ServeOrders) {
  using O = ast::Serve;
  const std::vector<std::pair<O, std::string>> cases = {
      {O::Unordered{}, kStep + " serve ()"},
      {O::DecodeFirst{}, kStep + " serve ((? $decoding 0 1))"},
      {O::By{{parsed("c"), parsed("-d")}}, kStep + " serve (a9 (- a10))"},
      {O::By{}, kStep + " serve ()"},
      {O::ExclusivePrefill{}, kStep + " serve exclusive"},
      {O::By{{parsed("c"), parsed("qq")}},
       "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.2"},
  };
  for (const auto& [order, want] : cases)
    EXPECT_EQ(engine_steps([&, order = order](ast::StepSpec& s) { s.serve = order; }), std::vector<std::string>{want})
        << want;
}

TEST(Engine, Schedules) {
  using I = ast::IterStmt;
  const std::string kBody = kStep + " serve () iteration ";
  const std::string kNotOne =
      "engine `E`: `set {}` in its schedule: not one of its registers; a schedule sets a register, not a session "
      "attribute (declare it with `state {0} = …;`)";
  const std::string kSetByNothing =
      "engine `E`: register `r` is set by nothing: a schedule that sets it is written with `set r = …;`";
  struct Case {
    Spec change;
    std::string want;
  };
  const auto body = [](std::vector<I> stmts) { return ast::Schedule::Iteration{std::move(stmts)}; };
  const auto reg = [](ast::StepSpec& s) { s.state.push_back(ast::NamedExpr{"r", parsed("3")}); };
  const std::vector<Case> cases = {
      {[](ast::StepSpec&) {}, kStep + " serve ()"},
      // The two-statement form: admission waits while a running request was
      // preempted.
      {[](ast::StepSpec& s) { s.schedule = ast::Schedule::Expr{parsed("c > 1")}; },
       kBody + "{serve only (> a9 1); admit only (> a9 1) gate (! $preempted)}"},
      {[&](ast::StepSpec& s) {
         reg(s);
         s.schedule = body({I::Serve{parsed("c"), ast::Serve{ast::Serve::DecodeFirst{}}},
                            I::Serve{std::nullopt, std::nullopt},
                            I::Admit{std::nullopt, parsed("waiting > 0")},
                            I::If{parsed("r > 0"), {I::Set{"r", parsed("r - 1")}}, {I::Admit{parsed("d"), std::nullopt}}},
                            I::Serve{std::nullopt, ast::Serve{ast::Serve::By{{parsed("d")}}}}});
       },
       kBody + "{serve only a9 by ((? $decoding 0 1)); serve; admit gate (> $waiting 0); if (> r0 0) {set r0 = (- r0 "
               "1)} else {admit only a10}; serve by (a10)}"},
      {[&](ast::StepSpec& s) { s.schedule = body({}); }, kBody + "{}"},
      // A register needs a schedule that sets it.
      {reg, kSetByNothing},
      {[&](ast::StepSpec& s) {
         reg(s);
         s.schedule = ast::Schedule::Expr{parsed("c")};
       },
       kSetByNothing},
      {[&](ast::StepSpec& s) { s.schedule = body({I::Set{"c", parsed("1")}}); }, base::fmt(kNotOne, "c")},
      {[&](ast::StepSpec& s) { s.schedule = body({I::Set{"qq", parsed("1")}}); }, base::fmt(kNotOne, "qq")},
      {[&](ast::StepSpec& s) {
         reg(s);
         s.schedule = body({I::If{parsed("c"), {}, {I::Set{"c", parsed("qq")}}}});
       },
       base::fmt(kNotOne, "c")},
      // Each part in order, the first error the result.
      {[&](ast::StepSpec& s) { s.schedule = body({I::Admit{parsed("qq"), parsed("zz")}}); },
       "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.2"},
      {[&](ast::StepSpec& s) {
         reg(s);
         s.schedule = body({I::Set{"r", parsed("zz")}});
       },
       "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_steps(c.change), std::vector<std::string>{c.want}) << c.want;
}

// `set r` of another engine's register, which it declares after `E`.
TEST(Engine, AnotherEnginesRegister) {
  ast::Program p = program();
  ast::StepSpec spec = step();
  spec.schedule = ast::Schedule::Iteration{{ast::IterStmt::Set{"r", parsed("1")}}};
  engine(p, "E", std::move(spec));
  engine(p, "F", 1, {{"r", "0"}});
  EXPECT_EQ(steps(p), std::vector<std::string>{"engine `E`: `set r` in its schedule: the register is another "
                                               "engine's; a schedule sets its own engine's"});
}

TEST(Engine, RequestClauses) {
  using ast_build::ref_at;
  const std::string kUnknown =
      "unknown name `qq`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.2";
  const auto taking = [](ast::Ref pool, std::string_view units, std::optional<std::string> reserve = std::nullopt) {
    ast::RequestSpec r;
    r.pools.push_back(ast::Taking{std::move(pool), parsed(units), reserve ? std::optional(parsed(*reserve)) : std::nullopt});
    return r;
  };
  const auto whole = [&]() {
    // Names of the request are read as the parser leaves them.
    ast::RequestSpec r = taking(ref_at(span(2, 3, 2), "kv"), "1", "c");
    r.pools.front().amount = ast_build::var("request.input");
    r.prefix = std::vector<ast::Segment>{{parsed("c"), parsed("8")}, {parsed("d"), ast_build::var("request.known")}};
    r.reuse = parsed("d");
    r.cache = parsed("c + 1");
    return r;
  };
  struct Case {
    ast::RequestSpec request;
    std::string want;
  };
  std::vector<Case> cases;
  // Its attributes follow the program's own; the observations come last.
  cases.push_back({whole(), kStep + " serve () request {taking P{0,1} $request.input reserve a9; prefix (a9 8); "
                                    "prefix (a10 $request.known); reuse a10; cache (+ a9 1); records o0 o1 a11 a12 a13 "
                                    "a14}"});
  cases.push_back({ast::RequestSpec{}, kStep + " serve () request {taking; records o0 o1 a11 a12 a13 a14}"});
  // Each pool's station check, then its reference, units and reserve.
  cases.push_back({taking(ref_at(span(2, 3, 2), "wp"), "qq"),
                   "pool `wp` is the workload file's: the deployment runs on and holds its own stages and pools @2:3.2"});
  cases.push_back({taking(ref_at(span(2, 3, 2), "kz"), "qq"),
                   "unknown pool `kz`\nhelp: did you mean pool `kv`? @2:3.2"});
  cases.push_back({taking(ref_at(span(2, 3, 2), "kv"), "qq"), kUnknown});
  cases.push_back({taking(ref_at(span(2, 3, 2), "kv"), "1", "qq"), kUnknown});
  ast::RequestSpec r = whole();
  r.prefix->back().length = parsed("qq");
  r.reuse = parsed("zz");
  cases.push_back({r, kUnknown});
  r = whole();
  r.reuse = parsed("qq");
  r.cache = parsed("zz");
  cases.push_back({r, kUnknown});
  r = whole();
  r.cache = parsed("qq");
  cases.push_back({r, kUnknown});
  for (Case& c : cases)
    EXPECT_EQ(engine_steps([&](ast::StepSpec& s) { s.request = c.request; }), std::vector<std::string>{c.want})
        << c.want;
}

// An engine family `E[N]`: one step, each member with its own memory pool
// and request clause, all reporting through one set of slots.
struct Family {
  std::size_t engines;
  std::size_t kv;           // members of the pool family `kv`
  bool memory = true;       // `kv` holds the engine's KV
  bool takes_bare = false;  // its requests take `kv` without an index
};

std::vector<std::string> family_steps(const Family& f) {
  ast::Program p = program();
  session_sets(p, {"c"});
  pool(p, "solo");
  pool(p, "kv", f.kv);
  ast::StepSpec spec = step();
  if (f.memory) spec.memory = ast_build::ref("kv");
  spec.request = ast::RequestSpec{};
  if (f.takes_bare)
    spec.request->pools.push_back(ast::Taking{ast_build::ref_at(span(4, 5, 2), "kv"), parsed("used(kv)"), {}});
  spec.request->pools.push_back(ast::Taking{ast_build::ref("solo"), parsed("1"), {}});
  engine(p, "E", std::move(spec), f.engines);
  return steps(p);
}

TEST(Engine, FamilyMembers) {
  const std::string kShared = "; records o0 o1 a10 a11 a12 a13}";
  const std::string kSolo = " P{0,1} 1";
  std::vector<std::string> four;
  for (std::size_t i = 0; i < 4; ++i)
    four.push_back(base::fmt("{} serve () memory {} request {taking P{{},1} (used P{{},1}){}{}", kStep, i + 1, i + 1,
                             i + 1, kSolo, kShared));
  EXPECT_EQ(family_steps({4, 4, true, true}), four);
  // One pool for all.
  EXPECT_EQ(family_steps({3, 1, true, false}),
            std::vector<std::string>(3, kStep + " serve () memory 1 request {taking" + kSolo + kShared));
  EXPECT_EQ(family_steps({2, 2, false, false}),
            std::vector<std::string>(2, kStep + " serve () request {taking" + kSolo + kShared));
  // A family of one is its own member.
  EXPECT_EQ(family_steps({1, 1, true, true}),
            std::vector<std::string>{kStep + " serve () memory 1 request {taking P{1,1} (used P{1,1})" + kSolo +
                                     kShared});
  EXPECT_EQ(family_steps({4, 2, true, false}),
            std::vector<std::string>{"`E`: `memory` names a family of 2, and `E` is a family of 4: one for one, or "
                                     "one for all"});
  // The request is lowered before the memory is resolved.
  EXPECT_EQ(family_steps({4, 3, true, true}), std::vector<std::string>{"pool `kv` is a family of 3; index it @4:5.2"});
  EXPECT_EQ(family_steps({4, 3, true, false}),
            std::vector<std::string>{"`E`: `memory` names a family of 3, and `E` is a family of 4: one for one, or "
                                     "one for all"});
}

TEST(Engine, MemoryNamesAPool) {
  ast::Program p = program();
  pool(p, "kv");
  ast::StepSpec spec = step();
  spec.memory = ast_build::ref_at(span(2, 9, 2), "kw");
  engine(p, "E", std::move(spec));
  EXPECT_EQ(steps(p), std::vector<std::string>{"unknown pool `kw`\nhelp: did you mean pool `kv`? @2:9.2"});
}

}  // namespace
