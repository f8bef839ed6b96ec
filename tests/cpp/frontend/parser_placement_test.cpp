// The helpers of device, pool and engine placement, called directly: how a
// declared name is shown, the messages and candidates of a missing capacity,
// the renaming of a request's pools, the pools an engine admits and the sum
// its `waiting.count` stands for, and the walks over an engine's clauses.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace {

using namespace ast_build;
using ast::Expr;
using ast_text::text;
namespace device = checker::device;

// A name declared inside a queue is held as `queue.member`; the text shown to a user takes it
// apart again, and a name with no dot is shown as it is.
TEST(ParserPlacement, ShownNames) {
  EXPECT_EQ(device::shown("gpu"), "`gpu`");
  EXPECT_EQ(device::shown("q.gpu"), "`gpu` of queue `q`");
  // Split at the first dot: the member keeps the second.
  EXPECT_EQ(device::shown("q.a.b"), "`a.b` of queue `q`");
  // The quoted part repeats what a user would write, so the queue goes outside the backticks: with
  // `q.gpu` the quote says `on gpu`, never `on q.gpu`.
  EXPECT_EQ(device::pool_on_as_written("kv", "gpu"), "`pool kv on gpu { … }`");
  EXPECT_EQ(device::pool_on_as_written("kv", "q.gpu"), "`pool kv on gpu { … }` in queue `q`");
  EXPECT_EQ(device::pool_on_as_written("kv", "q.a.b"), "`pool kv on a.b { … }` in queue `q`");
}

// A coded refusal as the user sees it.
std::string said(diagnostic::Coded refusal) {
  // Line and column 0 stand for no position, so the rendered text starts at `error[...]` with no
  // place before it. Only the message is moved out of the refusal; its code is still read on the
  // next line.
  diagnostic::Diagnostic d = diagnostic::parse_error(std::move(refusal.message), 0, 0);
  d.code = refusal.code;
  return diagnostic::render(d);
}

TEST(ParserPlacement, MissingCapacity) {
  // The candidates for the spelling hint: `kvv` is close to `kv`, which is suggested. The second
  // call passes no candidates, and its text ends after the first help line.
  const std::vector<std::string> free = {"kv", "slots"};
  EXPECT_EQ(said(device::no_capacity("`gpu`", free, "kvv")),
            "error[E-pool-no-capacity]: `gpu` has no capacity `kvv`\nhelp: a pool on `gpu` is one of its capacities: "
            "declare `kvv cap …;` in it\nhelp: did you mean `kv`?");
  EXPECT_EQ(said(device::no_capacity("`gpu` of queue `q`", {}, "kvv")),
            "error[E-pool-no-capacity]: `gpu` of queue `q` has no capacity `kvv`\nhelp: a pool on `gpu` of queue `q` "
            "is one of its capacities: declare `kvv cap …;` in it");

  // A capacity is free on a device unless a pool placed on that same device has its name. Here
  // `kv` is taken on `gpu` and `slots` on `tpu`, so each device loses just one of the three, and
  // the rest keep their declared order.
  const std::vector<device::Capacity> caps = {{"kv", num(1), 0}, {"kw", num(2), 0}, {"slots", num(3), 0}};
  const std::vector<device::PoolOn> placed = {
      {"kv", device::On{"gpu", std::nullopt, 0}, 0},
      {"slots", device::On{"tpu", std::nullopt, 0}, 1},
  };
  EXPECT_EQ(device::free_caps("gpu", caps, placed), (std::vector<std::string>{"kw", "slots"}));
  EXPECT_EQ(device::free_caps("tpu", caps, placed), (std::vector<std::string>{"kv", "kw"}));
  // No pool is placed on `npu`, so nothing is taken away.
  EXPECT_EQ(device::free_caps("npu", caps, placed), (std::vector<std::string>{"kv", "kw", "slots"}));
}

TEST(ParserPlacement, EnginesAndTheirCapacities) {
  // The empty text is there only to get a parser with a model; the engines are put into it by
  // hand.
  parser::Parser p = parser_fixture::over("");
  // Engine ids are turned into plain numbers, which are the engines' positions in `model.engines`.
  const auto on = [&](std::string_view device) {
    std::vector<std::size_t> running;
    for (const checker::EngineId e : p.model.engines_on(device)) running.push_back(e.value());
    return running;
  };
  p.model.engines.resize(2);
  p.model.engines[checker::EngineId(0)].device = "gpu";
  p.model.engines[checker::EngineId(1)].device = "tpu";
  EXPECT_EQ(on("gpu"), (std::vector<std::size_t>{0}));
  // An engine declared after a lookup is found by the next.
  p.model.engines.emplace_back().device = "gpu";
  // The first lookup of `gpu` gave only engine 0. The answer must now include engine 2, so a
  // result remembered from before the append would fail here.
  EXPECT_EQ(on("gpu"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(on("npu"), (std::vector<std::size_t>{}));
  const std::vector<device::Capacity> own = {{"slots", num(1), 0}};
  const std::vector<device::Capacity> device_caps = {{"kv", num(1), 0}, {"hbm", num(2), 0}};
  // The engine's own capacities come first, then the device's, each list in declared order.
  EXPECT_EQ(device::capacity_names(own, device_caps), (std::vector<std::string>{"slots", "kv", "hbm"}));
}

TEST(ParserPlacement, QualifyingARequest) {
  // Every reference is visited in order and may be renamed; a reference's
  // own index is not searched.
  ast::RequestSpec request;
  // `x` sits in the index of `a`, so it must not be visited. `b` shows that the optional third
  // part of a taking is walked, right after its amount.
  request.pools.push_back(ast::Taking{ref("kv"), call("used", {arg(ref("a", call("used", {arg(ref("x"))})))}),
                                      call("max", {arg(ref("b")), arg(num(1))})});
  request.pools.push_back(ast::Taking{ref("slots"), num(1), std::nullopt});
  // The arguments of an unread are visited before its inner call, hence `c` before `d`.
  request.reuse = unread({arg(ref("c"))}, call("cachedin", {arg(ref("d"))}));
  request.cache = add(call("free", {arg(ref("e"))}), num(1));
  request.prefix = std::vector<ast::Segment>{{call("used", {arg(ref("f"))}), call("used", {arg(ref("g"))})}};
  std::vector<std::string> seen;
  // The callback gets the reference itself, not a copy, so the name is recorded first and then
  // changed in place.
  device::qualify_request(request, [&](ast::Ref& r) {
    seen.push_back(r.name);
    r.name = "q." + r.name;
  });
  // The order is each pool with its amounts, then reuse, cache and prefix, although the test fills
  // prefix last too. `x` is absent.
  EXPECT_EQ(seen, (std::vector<std::string>{"kv", "a", "b", "slots", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(text(request.pools[0].amount), "(used &q.a[(used &x)])");
  EXPECT_EQ(text(*request.cache), "(+ (free &q.e) 1)");
}

// A count above 1 makes the pool a family, whose members are then indexed; without `by` the pool
// names no engine that admits it.
ast::PoolDecl pool_admitted(std::string name, std::optional<std::string> by, std::size_t count = 1) {
  ast::PoolDecl p;
  p.name = std::move(name);
  p.count = count;
  p.family = count > 1;
  if (by) p.admit_via = ref(*by);
  return p;
}

TEST(ParserPlacement, TheWaitingSum) {
  // With no pool to add up the sum is the number 0, so there is still an expression to substitute.
  EXPECT_EQ(text(device::waiting_sum({})), "0");
  const std::vector<ast::PoolDecl> pools = {
      pool_admitted("other", "f"), pool_admitted("P", "e", 3), pool_admitted("free", std::nullopt),
      pool_admitted("kv", "e"),
  };
  const std::vector<ast::Ref> refs = device::admitted(pools, "e");
  // Engine `e` admits `P`, a family of 3, and `kv`: 3 + 1 = 4 references. `other` belongs to `f`,
  // and `free` names no engine.
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(text(device::waiting_sum(refs)),
            "(+ (+ (+ (queued &P[0]) (queued &P[1])) (queued &P[2])) (queued &kv))");
  EXPECT_EQ(text(device::waiting_sum(device::admitted(pools, "f"))), "(queued &other)");
  EXPECT_TRUE(device::admitted(pools, "g").empty());
}

TEST(ParserPlacement, ReadsName) {
  const std::string w = "waiting.count";
  // The reads below stand in different places of an expression: alone, as an operand, as an
  // argument, in a reference's index, in a condition and in an aggregate's body.
  EXPECT_TRUE(device::reads_name(var(w), w));
  EXPECT_TRUE(device::reads_name(add(num(1), mul(var("x"), var(w))), w));
  EXPECT_TRUE(device::reads_name(call("max", {arg(num(1)), arg(var(w))}), w));
  EXPECT_TRUE(device::reads_name(call("queued", {arg(ref("P", var(w)))}), w));
  EXPECT_TRUE(device::reads_name(cond(var(w), num(1), num(2)), w));
  EXPECT_TRUE(device::reads_name(over(ast::Agg::Sum, "i", num(3), var(w)), w));
  // A reference's own name is no read.
  EXPECT_FALSE(device::reads_name(call("queued", {arg(ref(w))}), w));
  // The whole name must match; the part before the dot is not enough.
  EXPECT_FALSE(device::reads_name(var("waiting"), w));
}

ast::IterStmt set(std::string reg, Expr e) { return ast::IterStmt::Set{std::move(reg), std::move(e)}; }

TEST(ParserPlacement, StepReads) {
  const std::string w = "waiting.count";
  // Every call starts from a fresh spec, so a true answer can come only from the clause that
  // `change` filled in.
  const auto reads = [&](auto change) {
    ast::StepSpec spec;
    change(spec);
    return device::step_reads(spec, w);
  };
  EXPECT_FALSE(reads([](ast::StepSpec&) {}));
  EXPECT_TRUE(reads([&](ast::StepSpec& s) { s.budget = var(w); }));
  EXPECT_TRUE(reads([&](ast::StepSpec& s) { s.cost = add(num(1), var(w)); }));
  EXPECT_TRUE(reads([&](ast::StepSpec& s) { s.chunk = var(w); }));
  // The name is in the second key, so looking at the first alone would miss it.
  EXPECT_TRUE(reads([&](ast::StepSpec& s) { s.serve = ast::Serve::By{{num(1), var(w)}}; }));
  EXPECT_TRUE(reads([&](ast::StepSpec& s) { s.schedule = ast::Schedule::Expr{var(w)}; }));
  // The read is in the second arm of the `if`, with a constant condition and an empty first arm.
  EXPECT_TRUE(reads([&](ast::StepSpec& s) {
    s.schedule = ast::Schedule::Iteration{{ast::IterStmt::If{num(1), {}, {ast::IterStmt::Admit{std::nullopt, var(w)}}}}};
  }));
  EXPECT_TRUE(reads([&](ast::StepSpec& s) {
    s.schedule = ast::Schedule::Iteration{{ast::IterStmt::Serve{std::nullopt, ast::Serve{ast::Serve::By{{var(w)}}}}}};
  }));
  // The granule and the registers' initial values are not looked at.
  EXPECT_FALSE(reads([&](ast::StepSpec& s) {
    s.granule = var(w);
    s.state.push_back(named("r", var(w)));
  }));
}

TEST(ParserPlacement, SubstitutingInAnEngine) {
  const std::string w = "waiting.count";
  ast::StepSpec spec;
  spec.budget = var(w);
  spec.cost = add(num(1), var(w));
  spec.chunk = num(4);
  spec.granule = var(w);
  spec.serve = ast::Serve::By{{var(w)}};
  spec.schedule = ast::Schedule::Iteration{{
      ast::IterStmt::Serve{var(w), std::nullopt},
      ast::IterStmt::If{var(w),
                        {set("r", var(w)), ast::IterStmt::If{num(1), {ast::IterStmt::Admit{var(w), var(w)}}, {}}},
                        {set("s", num(2))}},
  }};
  const std::vector<ast::NamedExpr> sum = {named(w, call("queued", {arg(ref("kv"))}))};
  std::vector<std::size_t> levels;
  // The level tells how many `if` arms enclose an expression. Returning true lets the walk go on.
  ASSERT_TRUE(device::substitute_step(spec, [&](Expr& e, std::size_t level) {
    ast::substitute(e, sum);
    levels.push_back(level);
    return true;
  }));
  // Budget, cost, chunk, the serve key, then the statements with the arms
  // of each `if` one level down.
  EXPECT_EQ(levels, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1}));
  EXPECT_EQ(text(spec.budget), "(queued &kv)");
  EXPECT_EQ(text(spec.cost), "(+ 1 (queued &kv))");
  EXPECT_EQ(text(*spec.granule), w);
  // `step_reads` looks at no more than `substitute_step` rewrites: the granule still holds the
  // name, yet the answer is false.
  EXPECT_FALSE(device::step_reads(spec, w));

  // The walk stops where the substitution says so.
  std::size_t visited = 0;
  std::vector<ast::IterStmt> body = {set("a", num(1)), set("b", num(2)), set("c", num(3))};
  // The callback returns true for `a` (1 < 2) and false for `b` (2 < 2), so `c` is not reached and
  // the walk itself returns false.
  EXPECT_FALSE(device::substitute_body(body, [&](Expr&, std::size_t) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2u);
}

}  // namespace
