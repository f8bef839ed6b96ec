// ir::Validator: what an expression or a reference may read at each moment,
// table indices, call arguments, `only` clauses and scheduler bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ir/validator.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CtxVar;
using ir::Fun;
using M = ir::Moment;

// Used as an array index in the References test. Every ordered comparison with NaN is false, so a
// check written as "below 0 or at least 4" would let it through; the case there needs it refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every moment's display, as messages quote it.
const char* const kSession = "a session statement, a run or a hold's cache, read when the session gets there";
// The tests join these phrases into the expected messages, so they have to match the validator's
// wording letter for letter. Rewording one moment in the validator means changing one constant
// here and not every row that quotes it.
const char* const kHeader = "a hold's header, read at admission";
const char* const kQueueKeys = "a pool's queue keys, read before selecting a waiting session";
const char* const kEvict = "an eviction key or spill clause, read for one cache entry";
const char* const kPs = "a ps stage's capacity, read for the stage's jobs";
// The refusals that say a place "has no session" use a shorter form, "an engine's `tokens cap` or
// `each at most`", without the "read before" part. Those rows spell it out and don't use this
// constant.
const char* const kCap = "an engine's `tokens cap` or `each at most`, read before the iteration is formed";
const char* const kWorker = "an engine's `worker`, read after the iteration is formed";
// One phrase for two places: the serving keys and an `only` are both read for each running
// session, so the OnlyClauses test expects this text as well.
const char* const kServe = "an engine's `advance running by (…)` keys or an `only`, read for each running session";
const char* const kPreempt = "a pool's preempt keys, read for each candidate victim";
const char* const kScheduler = "an engine's `scheduler`, read as the iteration is formed";
const char* const kGauge = "a gauge, read on the deployment's state with no session";
const char* const kClaimIter = "a claim over iterations, read when an iteration starts";
const char* const kAdmission = "an engine's `taking`, `reuse` or `prefix`, read when the scheduler admits the request";
const char* const kRequestEnd = "an engine's `cache` or a connector's `save`, read when the request gives its pools back";

// A program with something of every kind to read.
struct Fixture {
  // Owns the program. `p()` returns a reference into it, so whatever is built from that reference
  // must not outlive the fixture.
  Builder b;
  // Plain indices, each into its own table: attributes, pools, stages, observations or registers.
  // The ranges overlap, so the type system won't catch a pool index passed where a stage index is
  // meant.
  std::size_t w, secret, kv, kvs, fifo, fifos, gpu, other, lat, r;
  Fixture() {
    w = b.attr("w");
    secret = b.attr("secret");
    // Hiding goes by attribute slot. Without this entry `secret` would behave like `w`, and the
    // rows that expect "is hidden from the scheduler" would fail.
    b.program().hidden.push_back(secret);
    kv = b.pool("kv", 100);
    // Comes after `kv`, so the four members are pools 1 to 4 and the table holds five. The
    // References test quotes these numbers ("1..6 out of range"), so a pool declared earlier or
    // added here changes its messages.
    kvs = b.pool_array("kvs", 4, 100);
    fifo = b.fifo("F");
    // A family of two, so that messages can speak of "a member of `G`" where a single stage is
    // named directly.
    fifos = b.stage_array("G", 2, ir::CStageKind::Fifo{1});
    gpu = b.engine("E");
    // A second engine lets the scheduler tests tell an engine's own budget and registers from
    // those of another engine.
    other = b.engine("O");
    lat = b.observe("lat");
    r = b.reg("r", gpu, 0);
  }
  const ir::Program& p() const { return b.program(); }
};

// Turns the validator's answer into text, with the empty string for a pass, so that a table row
// can hold either outcome. It drops the error's `subject`, which has a test of its own below.
std::string check(const Fixture& f, const ir::CExpr& e, M m) {
  auto s = ir::Validator(f.p()).expr(e, m);
  return s ? "" : s.error().message;
}

struct Case {
  const char* name;
  ir::CExpr expr;
  M moment;
  std::string message;  // empty: passes
};

void run_cases(const Fixture& f, const std::vector<Case>& cases) {
  // EXPECT and not ASSERT, so one wrong row doesn't hide the rows after it; the case name tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(check(f, c.expr, c.moment), c.message) << c.name;
}

// Three rules meet here: the slot must exist, the moment must have a session, and a hidden
// attribute may not be read where the scheduler decides. Hidden attributes stay readable in a
// session's own statements and in a claim's `given`.
TEST(ValidateExpr, Attributes) {
  Fixture f;
  // The two rows with slot 99 pin the order of the checks. At a hold's header the slot is reported
  // as out of range, but in a scheduler the lack of a session is reported first, with `?` for the
  // name that can't be looked up.
  run_cases(f, {
      {"session step", attr(f.w), M::SessionStep, ""},
      {"hidden at session step", attr(f.secret), M::SessionStep, ""},
      {"hidden in a given", attr(f.secret), M::ClaimGiven, ""},
      {"hidden at admission", attr(f.secret), M::EngineAdmission,
       std::string("`secret` is hidden from the scheduler, but is read in ") + kAdmission},
      {"hidden in queue keys", neg(attr(f.secret)), M::QueueKeys,
       std::string("`secret` is hidden from the scheduler, but is read in ") + kQueueKeys},
      {"out of range", attr(99), M::HoldHeader, "attribute slot 99 out of range"},
      {"ps capacity", attr(f.w), M::PsCapacity,
       "`w` is a session attribute, and a ps stage's capacity has no session"},
      {"tokens cap", attr(f.w), M::EngineCap,
       "`w` is a session attribute, and an engine's `tokens cap` or `each at most` has no session"},
      {"worker", attr(f.w), M::EngineWorker,
       "`w` is a session attribute, and an engine's `worker` has no session"},
      {"scheduler, out of range slot named ?", attr(99), M::SchedulerBody,
       "`?` is a session attribute, and an engine's `scheduler` has no session"},
      {"gauge", attr(f.w), M::GaugeExpr, "`w` is a session attribute, and a gauge has no session"},
      {"claim over iterations", attr(f.w), M::ClaimIteration,
       "`w` is a session attribute, and a claim over iterations reads the engine, not a session"},
      {"claim at end", attr(f.w), M::ClaimAtEnd,
       "`w` is a session attribute, and a claim `at end` reads the run, not a session"},
  });
}

// Each variable exists at a fixed set of moments, and a refusal lists that whole set in order,
// joined by " or ". For `decoders`, the five rows that pass are the five places named by the
// message of the gauge row. `now` is handled apart, with its own reasons for gauges and for
// `given`.
TEST(ValidateExpr, ContextVariables) {
  Fixture f;
  auto c = [](CtxVar v) { return ctx(v); };
  // The last two rows show that the search goes into nested expressions. The conditional's test is
  // the constant 1, yet the variable in its else-branch is still refused, so branches are checked
  // without asking which one would be taken.
  run_cases(f, {
      {"now at end", c(CtxVar::Now), M::ClaimAtEnd, ""},
      {"now in a session", c(CtxVar::Now), M::SessionStep, ""},
      {"now in a gauge", c(CtxVar::Now), M::GaugeExpr,
       "a gauge may not read `now`: it changes between events, and a gauge is held constant "
       "between them"},
      {"now in a given", c(CtxVar::Now), M::ClaimGiven,
       "a claim's `given` may not read `now`: it is a condition on one session's attributes"},
      {"waited in a worker", c(CtxVar::Waited), M::EngineWorker,
       std::string("`waited` is read in ") + kWorker + ", but it exists only in " + kQueueKeys},
      {"waited in queue keys", c(CtxVar::Waited), M::QueueKeys, ""},
      {"waiting in evict keys", c(CtxVar::Queued), M::EvictKeys, ""},
      {"present in a session", c(CtxVar::N), M::SessionStep,
       std::string("`present` is read in ") + kSession + ", but it exists only in " + kPs},
      {"decoders in a tokens cap", c(CtxVar::Ndec), M::EngineCap, ""},
      {"decoders in a worker", c(CtxVar::Ndec), M::EngineWorker, ""},
      {"decoders in serve keys", c(CtxVar::Ndec), M::ServeKeys, ""},
      {"decoders in a scheduler", c(CtxVar::Ndec), M::SchedulerBody, ""},
      {"decoders in a claim over iterations", c(CtxVar::Ndec), M::ClaimIteration, ""},
      {"decoders in a gauge", c(CtxVar::Ndec), M::GaugeExpr,
       std::string("`decoders` is read in ") + kGauge + ", but it exists only in " + kCap +
           " or " + kWorker + " or " + kServe + " or " + kScheduler + " or " + kClaimIter},
      {"tokens in a tokens cap", c(CtxVar::Ntok), M::EngineCap,
       std::string("`tokens` is read in ") + kCap + ", but it exists only in " + kWorker +
           " or " + kScheduler + " or " + kClaimIter},
      {"attention in a claim over iterations", c(CtxVar::Attn), M::ClaimIteration, ""},
      {"position in serve keys", c(CtxVar::Position), M::ServeKeys,
       std::string("`position` is read in ") + kServe + ", but it exists only in " + kPreempt},
      {"admission in preempt keys", c(CtxVar::Admission), M::PreemptKeys, ""},
      {"preempted in a scheduler", c(CtxVar::Preempted), M::SchedulerBody, ""},
      {"arrived in a scheduler", c(CtxVar::Arrived), M::SchedulerBody,
       std::string("`arrived` is read in ") + kScheduler + ", but it exists only in " + kClaimIter},
      {"request.input at the request's end", c(CtxVar::Input), M::RequestEnd, ""},
      {"request.hit at the request's end", c(CtxVar::Hit), M::RequestEnd,
       std::string("`request.hit` is read in ") + kRequestEnd + ", but it exists only in " +
           kAdmission},
      {"request.finished at admission", c(CtxVar::Finished), M::EngineAdmission,
       std::string("`request.finished` is read in ") + kAdmission + ", but it exists only in " +
           kRequestEnd},
      {"request.preempted at admission", c(CtxVar::Requeued), M::EngineAdmission, ""},
      {"looked for under a negation", neg(c(CtxVar::Remaining)), M::HoldHeader,
       std::string("`remaining` is read in ") + kHeader + ", but it exists only in " + kServe},
      {"inside a conditional's else-branch", cond(num(1), num(2), c(CtxVar::Demand)), M::SessionStep,
       std::string("`demand` is read in ") + kSession + ", but it exists only in " + kClaimIter},
  });
}

// These three kinds of read depend on the moment in different ways: a draw is refused where
// reading must not change the run, an aggregate needs the finished run, and a register belongs to
// an engine's schedule, though a gauge may read it too.
TEST(ValidateExpr, DrawsAggregatesRegisters) {
  Fixture f;
  using ir::DistKind;
  // Shared by `given`, claims over iterations and claims `at end`, which refuse a draw in the same
  // words. A gauge has its own sentence.
  const std::string claim_draw =
      "a claim may not draw (`~`): it reads and does not act, and a draw would move the run's "
      "streams";
  // The moment is checked before the argument count: `~uniform` with no arguments in a claim `at
  // end` gets the refusal to draw, while `~uniform` with one argument in a session gets "takes 2
  // argument(s), got 1". Arguments of draws and the quantity inside a cost are then checked at the
  // same moment as the whole.
  run_cases(f, {
      {"exp in a session", sample(DistKind::Exp, {num(1)}), M::SessionStep, ""},
      {"uniform of one", sample(DistKind::Uniform, {num(1)}), M::SessionStep,
       "`~uniform` takes 2 argument(s), got 1"},
      {"bernoulli of two", sample(DistKind::Bernoulli, {num(1), num(2)}), M::HoldHeader,
       "`~bernoulli` takes 1 argument(s), got 2"},
      {"argument checked", sample(DistKind::Det, {ctx(CtxVar::Waited)}), M::QueueKeys, ""},
      {"argument refused", sample(DistKind::Det, {attr(99)}), M::SessionStep,
       "attribute slot 99 out of range"},
      {"in a gauge", sample(DistKind::Exp, {num(1)}), M::GaugeExpr,
       "a gauge may not draw (`~`): it reads the state, and a draw would move the run's streams"},
      {"in a given", sample(DistKind::Exp, {num(1)}), M::ClaimGiven, claim_draw},
      {"in a claim over iterations", sample(DistKind::Exp, {num(1)}), M::ClaimIteration, claim_draw},
      {"in a claim at end, before the count", sample(DistKind::Uniform, {}), M::ClaimAtEnd, claim_draw},
      {"aggregate at end", agg(ir::Agg::Total, f.lat), M::ClaimAtEnd, ""},
      {"aggregate of no observation", agg(ir::Agg::Count, 5), M::ClaimAtEnd,
       "observation 5 out of range"},
      {"aggregate in a gauge", agg(ir::Agg::PrefixTotal, f.lat), M::GaugeExpr,
       std::string("`prefix_total(…)` aggregates the run's observations and is read only by a "
                   "claim `at end`, but is read in ") +
           kGauge},
      {"register in a scheduler", reg(f.r), M::SchedulerBody, ""},
      {"register in a gauge", reg(f.r), M::GaugeExpr, ""},
      {"register out of range", reg(3), M::SchedulerBody, "register 3 out of range"},
      {"register in a session", reg(f.r), M::SessionStep,
       std::string("`r` is an engine's register (`state`), which its schedule reads; it is read "
                   "in ") +
           kSession},
      {"register at the request's end", reg(f.r), M::RequestEnd,
       std::string("`r` is an engine's register (`state`), which its schedule reads; it is read "
                   "in ") +
           kRequestEnd},
      {"cost of a stage", cost(stage_target(f.fifo), num(1)), M::SessionStep, ""},
      {"cost out of range", cost(stage_target(f.fifo, 99), num(1)), M::SessionStep,
       "cost resource is out of range"},
      {"inside a cost", cost(pool_target(f.kv), ctx(CtxVar::Size)), M::SessionStep,
       std::string("`size` is read in ") + kSession + ", but it exists only in " + kEvict},
  });
}

// A failure names the declared name it is about, as data beside its words:
// the name a failure about a statement points at where the statement
// mentions it. A word of the language is no such name.
TEST(ValidateExpr, AFailureGivesTheNameItIsAbout) {
  Fixture f;
  struct Subject {
    const char* name;
    ir::CExpr expr;
    M moment;
    // Empty where the failure has no name to point at, as for a draw or a slot outside the table.
    // For a nested fault it is the inner name: `r`, not the sum around it.
    std::string subject;
  };
  const Subject cases[] = {
      {"an attribute with no session", attr(f.w), M::PsCapacity, "w"},
      {"a hidden attribute", neg(attr(f.secret)), M::QueueKeys, "secret"},
      {"inside an expression", add(num(1), reg(f.r)), M::SessionStep, "r"},
      {"a context variable", ctx(CtxVar::Waited), M::EngineWorker, "waited"},
      {"a call's arguments", call(Fun::Queue, {}), M::SessionStep, "queue"},
      {"a draw", sample(ir::DistKind::Exp, {num(1)}), M::GaugeExpr, ""},
      {"out of range", attr(99), M::SessionStep, ""},
  };
  for (const Subject& c : cases) {
    auto s = ir::Validator(f.p()).expr(c.expr, c.moment);
    // Must stop here on a pass, because the next line reads the error and a successful result has
    // none.
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().subject, c.subject) << c.name;
  }
}

// A call can fail on its moment, on the number of arguments, on an argument's kind (stage, pool or
// expression), or inside an argument. Each row breaks one of these, and a few break two to fix
// which is reported.
TEST(ValidateExpr, Calls) {
  Fixture f;
  // Wraps a single stage, so an index past the table shows up as a range of one: stage 40 is
  // reported as "40..41", with the end excluded.
  auto stage_call = [](Fun fn, std::size_t s) { return call(fn, {stage_arg(ref(s))}); };
  auto pool_call = [](Fun fn, std::size_t p) { return call(fn, {pool_arg(ref(p))}); };
  // Starts in the middle of a quoted name: the rows supply the opening backtick and the function's
  // name, and this text closes the quote. Keep the two halves in step when changing either.
  const std::string claim_iter_tail =
      "(…)`: it reads the deployment as the iteration starts through `queue`, `busy`, `used`, "
      "`free`, `holders` and `queued` (`work` drains between events, `budget_left` plans an "
      "iteration, `cachedin` is a session's)";
  // `allocated` with no arguments in a gauge is refused for the moment and not for the count, so
  // that check comes first. `budget_left` is refused in a tokens cap, in preempt keys and in a
  // gauge, for a different reason in each; where it is allowed, its stage must still be an engine,
  // and for a family the message speaks of a member.
  run_cases(f, {
      {"min of two", call(Fun::Min, {arg(num(1)), arg(attr(f.w))}), M::SessionStep, ""},
      {"sqrt of two", call(Fun::Sqrt, {arg(num(1)), arg(num(2))}), M::SessionStep,
       "`sqrt` takes 1 argument(s), got 2"},
      {"price of one", call(Fun::Price, {stage_arg(ref(f.gpu))}), M::SessionStep,
       "`price` takes 3 argument(s), got 1"},
      {"price with a number first",
       call(Fun::Price, {arg(num(2)), stage_arg(ref(f.gpu)), stage_arg(ref(f.gpu))}),
       M::SessionStep, "`price` expects a stage here"},
      {"used of a stage", call(Fun::Used, {stage_arg(ref(f.fifo))}), M::SessionStep,
       "`used` expects a pool here"},
      {"max of a pool", call(Fun::Max, {arg(num(1)), pool_arg(ref(f.kv))}), M::SessionStep,
       "`max` expects an expression here"},
      {"queue of a stage out of range", stage_call(Fun::Queue, 40), M::SessionStep,
       "stage reference 40..41 out of range"},
      {"argument expression", call(Fun::Abs, {arg(ctx(CtxVar::Age))}), M::EvictKeys, ""},
      {"queue in a gauge", stage_call(Fun::Queue, f.gpu), M::GaugeExpr, ""},
      {"queue at end", stage_call(Fun::Queue, f.gpu), M::ClaimAtEnd,
       "`queue(…)` reads the deployment's state, and a claim `at end` reads the constants, `now` "
       "and the aggregates of the observations"},
      {"used in a given", pool_call(Fun::Used, f.kv), M::ClaimGiven,
       "`used(…)` reads the deployment's state, and a claim's `given` reads the session's "
       "attributes and the constants"},
      {"min in a given", call(Fun::Min, {arg(num(1)), arg(num(2))}), M::ClaimGiven, ""},
      {"holders over iterations", pool_call(Fun::Holders, f.kv), M::ClaimIteration, ""},
      {"price over iterations",
       call(Fun::Price, {stage_arg(ref(f.gpu)), arg(num(1)), arg(num(2))}), M::ClaimIteration,
       "a claim over iterations may not read `price" + claim_iter_tail},
      {"work over iterations", stage_call(Fun::Work, f.gpu), M::ClaimIteration,
       "a claim over iterations may not read `work" + claim_iter_tail},
      {"work in a gauge", stage_call(Fun::Work, f.gpu), M::GaugeExpr,
       "a gauge may not read `work(…)`: the work left drains between events, and a gauge is held "
       "constant between them"},
      {"cachedin in a gauge", pool_call(Fun::CachedIn, f.kv), M::GaugeExpr,
       "`cachedin` is the session's own cached prefix, and a gauge has no session"},
      {"allocated in a gauge, before its arguments", call(Fun::Allocated, {}), M::GaugeExpr,
       "`allocated` is the session's own allocation, and a gauge has no session"},
      {"budget_left in a tokens cap", stage_call(Fun::BudgetLeft, f.gpu), M::EngineCap,
       "an engine's `tokens cap` or `each at most` may not read `budget_left(…)`: budget_left "
       "plans an iteration from a `tokens cap`, so a `tokens cap` that reads it can read itself"},
      {"budget_left in preempt keys", stage_call(Fun::BudgetLeft, f.gpu), M::PreemptKeys,
       "a preempt key may not read `budget_left(…)`: a victim is chosen while the iteration that "
       "would answer it is being planned"},
      {"budget_left in a gauge", stage_call(Fun::BudgetLeft, f.gpu), M::GaugeExpr,
       "a gauge may not read `budget_left(…)`: it plans the next iteration, which evaluates the "
       "engine's `tokens cap` and may draw"},
      {"budget_left of an engine", stage_call(Fun::BudgetLeft, f.gpu), M::SchedulerBody, ""},
      {"budget_left of a fifo", stage_call(Fun::BudgetLeft, f.fifo), M::SessionStep,
       "`budget_left(F)`: `F` is a fifo stage; only an engine has a token budget (`tokens cap`)"},
      {"budget_left of a family of fifos",
       call(Fun::BudgetLeft, {stage_arg(ref(f.fifos, 2, attr(f.w)))}), M::SessionStep,
       "`budget_left(G)`: a member of `G` is a fifo stage; only an engine has a token budget "
       "(`tokens cap`)"},
  });
}

TEST(ValidateExpr, References) {
  Fixture f;
  // Calls `cref` directly, giving it the table's size and the word to use in messages. This tests
  // the reference rules without a call expression around them; the stage word is tried later
  // through `expr`.
  auto pool_ref = [&](ir::CRef r, M m) {
    auto s = ir::Validator(f.p()).cref(r, f.p().pools.size(), "pool", m);
    return s ? std::string() : s.error().message;
  };
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(pool_ref(ref(f.kvs, 4), M::SessionStep), "");
  // Ranges exclude their end. The family starts at pool 1 and the table has five pools, so a count
  // of 4 gives 1..5 and fits, while a count of 5 gives 1..6 and is one too many.
  EXPECT_EQ(pool_ref(ref(f.kvs, 5), M::SessionStep), "pool reference 1..6 out of range");
  // An empty reference is refused even though 0..0 lies within the table: it names no pool at all.
  EXPECT_EQ(pool_ref(ref(0, 0), M::SessionStep), "pool reference 0..0 out of range");
  // With a 64-bit size, the start plus 1 wraps to 0, which would look like a valid end. The
  // message must show the true sum, 2 to the power 64, so neither the check nor the text may use
  // the wrapped value.
  EXPECT_EQ(pool_ref(ref(max, 1), M::SessionStep),
            "pool reference 18446744073709551615..18446744073709551616 out of range");
  // The same trap with the large number as the count: 2 plus the maximum wraps to 1, but the
  // message shows the unwrapped end.
  EXPECT_EQ(pool_ref(ref(2, max), M::SessionStep),
            "pool reference 2..18446744073709551617 out of range");
  // A constant index counts from the start of the family, so an array of 4 takes 0 to 3 whatever
  // its place in the pool table.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, num(4)), M::SessionStep),
            "pool index 4: a member of an array of 4 is 0 to 3");
  // A fraction is refused outright, not rounded to a neighbouring member.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, num(1.5)), M::SessionStep),
            "pool index 1.5: a member of an array of 4 is 0 to 3");
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, num(-1)), M::SessionStep),
            "pool index -1: a member of an array of 4 is 0 to 3");
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, num(kNaN)), M::SessionStep),
            "pool index NaN: a member of an array of 4 is 0 to 3");
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, add(num(1), num(2))), M::SessionStep), "");
  // Constant arithmetic is worked out before the range check: 1 + 2 gives 3 and passes above, 2 +
  // 2 gives 4 and is refused with the computed value in the message.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, add(num(2), num(2))), M::SessionStep),
            "pool index 4: a member of an array of 4 is 0 to 3");
  // An attribute index is not constant: it is checked as an expression.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, attr(f.w)), M::SessionStep), "");
  // The index expression gets the full check of its moment, so a bad slot inside it is reported as
  // an attribute fault and not as a pool fault.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, attr(77)), M::SessionStep), "attribute slot 77 out of range");
  // `waited` may serve as an index here because the reference itself stands in queue keys, where
  // that variable exists.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, ctx(CtxVar::Waited)), M::QueueKeys), "");
  // In a gauge and a claim over iterations only a literal index in range.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, num(3)), M::GaugeExpr), "");
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, attr(f.w)), M::GaugeExpr),
            "a gauge's pool index is a number in range (`kv[0]`, or an aggregate's `kv[k]`), not "
            "one read from the state");
  // 1 + 1 is constant and in range, and would pass in a session statement. Here the index must be
  // written as a literal, so even a constant sum is refused.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, add(num(1), num(1))), M::ClaimIteration),
            "a claim's pool index is a number in range (`kv[0]`, or an aggregate's `kv[k]`), not "
            "one read from the state");
  // A literal past the end gets this moment's message too, in place of the "a member of an array
  // of 4 is 0 to 3" used elsewhere.
  EXPECT_EQ(pool_ref(ref(f.kvs, 4, num(4)), M::ClaimIteration),
            "a claim's pool index is a number in range (`kv[0]`, or an aggregate's `kv[k]`), not "
            "one read from the state");
  // Through a call in a gauge, with the stage word.
  EXPECT_EQ(check(f, call(Fun::Queue, {stage_arg(ref(f.fifos, 2, attr(f.w)))}), M::GaugeExpr),
            "a gauge's stage index is a number in range (`kv[0]`, or an aggregate's `kv[k]`), not "
            "one read from the state");
  EXPECT_EQ(check(f, call(Fun::Used, {pool_arg(ref(f.kvs, 4, attr(f.w)))}), M::GaugeExpr),
            "a gauge's pool index is a number in range (`kv[0]`, or an aggregate's `kv[k]`), not "
            "one read from the state");

  ir::Validator v(f.p());
  EXPECT_TRUE(v.attr(f.w));
  // The size is the first slot past the end. The 11 counts the builder's own attributes plus the
  // two of the fixture, so adding an attribute to either changes this text.
  EXPECT_EQ(v.attr(f.p().attrs.size()).error(), "attribute slot 11 out of range");
}

// An `only` is held to the rules of the serving keys, plus bans on drawing, on `now` and on
// `work(…)`. The last two guard against a stall: if the clause excludes every request, the engine
// sleeps until an event, and a condition that changes just with time would not wake it.
TEST(ValidateExpr, OnlyClauses) {
  Fixture f;
  ir::Validator v(f.p());
  auto only = [&](const ir::CExpr& e) {
    auto s = v.only(e);
    return s ? std::string() : s.error();
  };
  EXPECT_EQ(only(binary(ir::BinOp::Gt, ctx(CtxVar::Remaining), num(4))), "");
  EXPECT_EQ(only(ctx(CtxVar::Position)),
            std::string("`position` is read in ") + kServe + ", but it exists only in " + kPreempt);
  EXPECT_EQ(only(sample(ir::DistKind::Bernoulli, {num(0.5)})),
            "an `only` may not draw (`~`): it is read for every resident at every iteration");
  // `now` sits inside a comparison, so the ban has to search the whole clause and not just its
  // outermost node.
  EXPECT_EQ(only(binary(ir::BinOp::Lt, ctx(CtxVar::Now), num(3))),
            "an `only` may not read `now` or `work(…)`: an engine whose requests it all excludes "
            "waits for the next event, and time passing is not one");
  // The work left shrinks as time passes without any event, so it is refused with the same message
  // as the clock.
  EXPECT_EQ(only(call(Fun::Work, {stage_arg(ref(f.gpu))})),
            "an `only` may not read `now` or `work(…)`: an engine whose requests it all excludes "
            "waits for the next event, and time passing is not one");
}

TEST(ValidateExpr, SchedulerBodies) {
  Fixture f;
  // Register 1, owned by the other engine. It is declared before the validator is made, so the
  // rows below can refer to it.
  const std::size_t theirs = f.b.reg("theirs", f.other, 0);
  ir::Validator v(f.p());
  using ir::CIter;
  // Every body is checked as the schedule of `E`. That makes `own_budget` and `r` this engine's
  // own, and `theirs` another engine's.
  auto body = [&](std::vector<CIter> its) {
    auto s = v.iteration(f.gpu, its);
    return s ? std::string() : s.error();
  };
  const ir::CExpr draw = sample(ir::DistKind::Exp, {num(1)});
  const ir::CExpr own_budget = call(Fun::BudgetLeft, {stage_arg(ref(f.gpu))});
  struct Row {
    const char* name;
    std::vector<CIter> its;
    std::string message;
  };
  // In these rows the first slot of `Serve` and `Admit` is the `only` clause. The second is the
  // list of keys for `Serve` and the `admit waiting while` gate for `Admit`. `Branch` holds its
  // test, then the list for true, then the list for false. The nested row puts its fault in the
  // false list under a constant test of 1, so both lists are checked whatever the test says.
  const std::vector<Row> rows = {
      {"serve and admit", {CIter::Serve{}, CIter::Admit{}}, ""},
      {"serve by a key", {CIter::Serve{std::nullopt, ir::Exprs{ctx(CtxVar::Remaining)}}}, ""},
      {"serve by a drawn key", {CIter::Serve{std::nullopt, ir::Exprs{draw}}},
       "an `advance running by (…)` key may not draw (`~`): it is read for every resident at "
       "every iteration, and the order would change under the scheduler's feet"},
      {"serve by a key read elsewhere",
       {CIter::Serve{std::nullopt, ir::Exprs{ctx(CtxVar::Waited)}}},
       std::string("`waited` is read in ") + kServe + ", but it exists only in " + kQueueKeys},
      {"serve only, drawing", {CIter::Serve{draw, std::nullopt}},
       "an `only` may not draw (`~`): it is read for every resident at every iteration"},
      {"admit only, drawing", {CIter::Admit{draw, std::nullopt}},
       "an `only` may not draw (`~`): it is read for every resident at every iteration"},
      {"admit gate, drawing", {CIter::Admit{std::nullopt, draw}},
       "`admit waiting while (…)` may not draw (`~`): it is read at every iteration"},
      {"admit gate, clock", {CIter::Admit{std::nullopt, ctx(CtxVar::Now)}},
       "`admit waiting while (…)` may not read `now` or `work(…)`: an engine whose `scheduler` "
       "schedules nothing waits for an event, and the clock moving is none"},
      {"admit gate, its own budget", {CIter::Admit{std::nullopt, own_budget}},
       "`admit waiting while (…)` may not read this engine's `budget_left(…)`: it plans an "
       "iteration, and the schedule is the plan"},
      {"admit gate, another's budget",
       {CIter::Admit{std::nullopt, call(Fun::BudgetLeft, {stage_arg(ref(f.other))})}}, ""},
      {"if test reads an attribute",
       {CIter::Branch{attr(f.w), {CIter::Serve{}}, {CIter::Admit{}}}},
       "`w` is a session attribute, and an engine's `scheduler` has no session"},
      {"if test draws", {CIter::Branch{draw, {}, {}}},
       "an `if` in a `scheduler` may not draw (`~`): it is read at every iteration"},
      {"nested in the else-list",
       {CIter::Branch{num(1), {CIter::Serve{}}, {CIter::Set{f.r, own_budget}}}},
       "`set r` may not read this engine's `budget_left(…)`: it plans an iteration, and the "
       "schedule is the plan"},
      {"set own register", {CIter::Set{f.r, add(reg(f.r), ctx(CtxVar::Admitted))}}, ""},
      {"set out of range", {CIter::Set{9, num(0)}}, "register 9 out of range"},
      {"set another engine's", {CIter::Set{theirs, num(0)}},
       "`set theirs`: the register is engine `O`'s; a schedule sets its own engine's"},
  };
  // The row's name is printed on failure, since many rows share the same message.
  for (const Row& r : rows) EXPECT_EQ(body(r.its), r.message) << r.name;

  // A register whose engine index is broken is named "?".
  f.b.program().registers[theirs].stage = 1000;
  // Stage 1000 is far past the table, so the message has to be built without looking the engine
  // up. This comes last because it damages the fixture's program, which the rows above need
  // intact.
  EXPECT_EQ(ir::Validator(f.p()).iteration(f.gpu, {CIter::Set{theirs, num(0)}}).error(),
            "`set theirs`: the register is engine `?`'s; a schedule sets its own engine's");
}

// The answer is true when every path through the step serves or admits, whatever the values are at
// run time.
TEST(ValidateExpr, AlwaysServes) {
  using ir::CIter;
  EXPECT_TRUE(ir::always_serves(CIter::Serve{}));
  EXPECT_TRUE(ir::always_serves(CIter::Admit{}));
  // Setting a register moves no request forward, so it doesn't count by itself.
  EXPECT_FALSE(ir::always_serves(CIter::Set{0, num(1)}));
  // Within a list one serving step is enough: the `Set` before the `Admit` does no harm. Across a
  // branch both lists must have one.
  EXPECT_TRUE(ir::always_serves(
      CIter::Branch{num(1), {CIter::Set{0, num(1)}, CIter::Admit{}}, {CIter::Serve{}}}));
  // The test is the constant 1, so the empty else-list would not be taken, yet the answer is still
  // false. Tests are not evaluated; an empty list counts as a path that serves nothing.
  EXPECT_FALSE(ir::always_serves(CIter::Branch{num(1), {CIter::Serve{}}, {}}));
  EXPECT_FALSE(ir::always_serves(CIter::Branch{num(1), {}, {CIter::Serve{}}}));
  // The rule applies again inside a nested branch: both inner lists serve, so the inner branch
  // serves, and with the outer else-list the whole does too.
  EXPECT_TRUE(ir::always_serves(CIter::Branch{
      num(1), {CIter::Branch{num(0), {CIter::Serve{}}, {CIter::Admit{}}}}, {CIter::Admit{}}}));
}

}  // namespace
