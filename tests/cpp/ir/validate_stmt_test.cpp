// Validation's first step: the version, the block tree, each statement's
// checks, gateway routes and workload blocks.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "ir/statement_cases.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CStmt;
using ir::CtxVar;
using ir::DistKind;
using ir::StmtPos;
using ir::Taking;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a check written only as `x < 0` would accept it as an
// amount.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Block 2 in the messages. `in_server` appends to it, so the first statement a case adds is at {S,
// 0}.
constexpr std::size_t S = kSessionBlock;

// A small program for a case to change. The order of the calls in the constructor fixes the
// numbers that the messages quote: pools are `kv` 0 and `kvs` 1 and 2, stages are `S` 0 and `E` 1,
// and the one observation is 0. Another pool or stage put between them shifts these numbers, and
// the expected texts have to follow.
struct Fixture {
  Builder b;
  std::size_t w, kv, kvs, fifo, gpu, lat;
  Fixture() {
    w = b.attr("w");
    kv = b.pool("kv", 100);
    kvs = b.pool_array("kvs", 2, 100);
    fifo = b.fifo("S");
    gpu = b.engine("E");
    lat = b.observe("lat");
  }
  ir::Program& p() { return b.program(); }
  // A hold of `units` of one pool reference around a new body block.
  CStmt::Hold hold(ir::CRef pool, ir::CExpr units, std::optional<std::size_t> body = {}) {
    CStmt::Hold h;
    h.pools.push_back(Taking{std::move(pool), std::move(units), std::nullopt});
    // Without a given body a new block is made, which shifts the numbers of blocks made later. It
    // has no owner until the caller adds the returned hold to a block.
    h.body = body ? *body : b.block();
    return h;
  }
};

// Passes `mode` on unchecked, so a case can pair a stage with a mode that it does not allow.
// `also`, `growing` and `latency` keep their defaults until a case sets them.
CStmt::Run run_on(std::size_t stage, ir::RunMode mode, ir::CExpr work) {
  CStmt::Run r;
  r.stage = ref(stage);
  r.mode = mode;
  r.work = std::move(work);
  return r;
}

using Case = statement_cases::Case<Fixture>;
// A case is a name, a function that changes a `Fixture`, and the expected error. An empty message
// stands for a program that passes, and a message without a position for an error about the
// program as a whole and not about one statement.
void run_cases(const std::vector<Case>& cases) { statement_cases::run(cases); }

// Starts with the backtick that closes the quoted amount, so a case writes only what comes before
// it, such as "session: `run S (-3)" for a run of -3.
const std::string kAmount = "`: an amount of units, tokens or seconds is a number, and not negative";

// These errors come from the version check and the walk of the block tree, both made before the
// checks on statements, so they carry neither a block's name nor a position. The first block that
// a case makes is number 3.
TEST(ValidateStatements, VersionAndBlockTree) {
  run_cases({
      {"a fresh program", [](Fixture&) {}, {""}},
      {"version 13 before anything else",
       [](Fixture& f) {
         // Two faults at once, to fix their order: with the wrong version the bad root is not
         // reported.
         f.p().version = 13;
         f.p().session = 99;
       },
       {"IR version 13 (this interpreter reads 14)"}},
      {"a root out of range", [](Fixture& f) { f.p().session = 99; }, {"block 99 out of range"}},
      {"a body out of range, found by the tree walk",
       [](Fixture& f) { f.b.in_session(CStmt::Loop{42}); },
       {"block 42 out of range"}},
      {"one block the body of two statements",
       [](Fixture& f) {
         // This program also forks and does not join, but the tree walk reports the shared block
         // before that rule is applied.
         std::size_t body = f.b.block();
         f.b.in_server(CStmt::Fork{body});
         f.b.in_server(CStmt::Loop{body});
       },
       {"block 3 is reached twice: a program's blocks form a tree, each the body of one "
        "statement"}},
      {"a root that is also a body",
       [](Fixture& f) { f.b.in_server(CStmt::Branch{num(1), kTurnBlock, f.b.block()}); },
       {"block 1 is reached twice: a program's blocks form a tree, each the body of one "
        "statement"}},
      {"a connector hook that is also the session",
       [](Fixture& f) {
         // Only the load hook is made. A hook's block is walked as the session block is, so
         // pointing the hook at the session reaches block 2 a second time.
         f.b.connector(f.gpu, num(1), std::nullopt);
         f.b.step_of(f.gpu).connector->load->block = S;
       },
       {"block 2 is reached twice: a program's blocks form a tree, each the body of one "
        "statement"}},
      {"a block nothing owns",
       [](Fixture& f) {
         // Unowned blocks are allowed. Later cases use one to hold a statement with a bad body
         // index, which the tree walk would otherwise report first.
         std::size_t orphan = f.b.block();
         f.b.server(orphan, CStmt::Set{f.w, num(1)});
       },
       {""}},
  });
}

// A forbidden statement in a leg is reported at the `fork` in the session block, not where it
// stands. The search for it goes through branches, loops, whiles and holds.
TEST(ValidateStatements, AttributesObservationsAndForks) {
  const std::string leg =
      ": a leg is a part of the request beside it, and the session turns, ends, forks and joins";
  run_cases({
      {"set", [](Fixture& f) { f.b.in_server(CStmt::Set{f.w, attr(kNew)}); }, {""}},
      {"set out of range",
       [](Fixture& f) {
         // The `end` moves the fault to index 1 and shows that the statements after it are checked
         // although they cannot run.
         f.b.in_server(CStmt::End{});
         f.b.in_server(CStmt::Set{50, num(1)});
       },
       {"session: attribute slot 50 out of range", StmtPos{S, 1}}},
      {"set serial", [](Fixture& f) { f.b.in_server(CStmt::Set{kSerial, num(1)}); },
       {"session: `serial` is the session's number, which the run assigns; set another "
        "attribute",
        StmtPos{S, 0}}},
      {"set reading waited",
       [](Fixture& f) { f.b.in_init(CStmt::Set{f.w, ctx(CtxVar::Waited)}); },
       {"init: `waited` is read in a session statement, a run or a hold's cache, read when the "
        "session gets there, but it exists only in a pool's queue keys, read before selecting a "
        "waiting session",
        StmtPos{kInitBlock, 0}}},
      {"observe out of range", [](Fixture& f) { f.b.in_turn(CStmt::Observe{3, num(1)}); },
       {"turn: observation 3 out of range", StmtPos{kTurnBlock, 0}}},
      {"observe a draw",
       [](Fixture& f) { f.b.in_turn(CStmt::Observe{f.lat, sample(DistKind::Exp, {num(1)})}); },
       {""}},
      {"join without fork, never run",
       [](Fixture& f) {
         // The rule goes by the statements that the program has, not by those that run: a `join`
         // behind an `end` is still refused.
         f.b.in_server(CStmt::End{});
         f.b.in_server(CStmt::Join{});
       },
       {"session: a `join` in a program that forks no leg waits for nothing", StmtPos{S, 1}}},
      {"fork and join",
       [](Fixture& f) {
         std::size_t leg = f.b.block();
         f.b.server(leg, run_on(f.fifo, ir::RunMode::Plain, num(1)));
         f.b.in_server(CStmt::Fork{leg});
         f.b.in_server(CStmt::Join{});
       },
       {""}},
      {"fork out of range",
       [](Fixture& f) {
         // In an unowned block the fork's own check of its leg is what finds 77, so the error has
         // a position, {3, 0}.
         std::size_t orphan = f.b.block();
         f.b.server(orphan, CStmt::Fork{77});
       },
       {"session: block 77 out of range", StmtPos{3, 0}}},
      {"fork without join",
       [](Fixture& f) { f.b.in_server(CStmt::Fork{f.b.block()}); },
       {"session: a program that forks a leg and never joins: a session may not end while its "
        "leg runs",
        StmtPos{S, 0}}},
      {"a leg that ends in one branch",
       [](Fixture& f) {
         // The else arm alone ends, and one path that ends is enough to refuse the leg.
         std::size_t leg = f.b.block(), then = f.b.block(), other = f.b.block();
         f.b.server(other, CStmt::End{});
         f.b.server(leg, CStmt::Set{f.w, num(1)});
         f.b.server(leg, CStmt::Branch{attr(f.w), then, other});
         f.b.in_server(CStmt::Fork{leg});
         f.b.in_server(CStmt::Join{});
       },
       {"session: a `fork`'s leg may not `end`" + leg, StmtPos{S, 0}}},
      {"a leg that turns in a loop inside a hold",
       [](Fixture& f) {
         // The leg's hold leads to `body`, the loop there to `inner`, and the `turn` is in that:
         // the search has to follow both kinds of body.
         std::size_t leg = f.b.block(), body = f.b.block(), inner = f.b.block();
         f.b.server(inner, CStmt::Turn{});
         f.b.server(body, CStmt::Loop{inner});
         f.b.server(leg, f.hold(ref(f.kv), num(1), body));
         f.b.in_server(CStmt::Fork{leg});
         f.b.in_server(CStmt::Join{});
       },
       {"session: a `fork`'s leg may not `turn`" + leg, StmtPos{S, 0}}},
      {"a leg that forks",
       [](Fixture& f) {
         // The session's `fork` is reported for what its leg contains, with the `join` present so
         // that the missing-join rule cannot be the fault.
         std::size_t leg = f.b.block(), inner = f.b.block();
         f.b.server(leg, CStmt::Fork{inner});
         f.b.in_server(CStmt::Fork{leg});
         f.b.in_server(CStmt::Join{});
       },
       {"session: a `fork`'s leg may not fork" + leg, StmtPos{S, 0}}},
      {"a leg that joins in a while",
       [](Fixture& f) {
         // The only `join` is the one inside the leg, and the error is about that `join` and not
         // about a program that never joins.
         std::size_t leg = f.b.block(), body = f.b.block();
         f.b.server(body, CStmt::Join{});
         f.b.server(leg, CStmt::While{sample(DistKind::Bernoulli, {num(0.5)}), body});
         f.b.in_server(CStmt::Fork{leg});
       },
       {"session: a `fork`'s leg may not `join`" + leg, StmtPos{S, 0}}},
  });
}

TEST(ValidateStatements, BranchesAndLoops) {
  // The rest of the message after the statement's name, which `loop` and `while` share.
  const std::string loop =
      " must let time pass on every pass through its body: a `run`, a `hold` whose body does, or "
      "`end` on every path";
  auto run = [](Fixture& f, ir::CExpr work) { return run_on(f.fifo, ir::RunMode::Plain, std::move(work)); };
  run_cases({
      {"branch guard",
       [](Fixture& f) { f.b.in_server(CStmt::Branch{attr(99), f.b.block(), f.b.block()}); },
       {"session: attribute slot 99 out of range", StmtPos{S, 0}}},
      {"branch then out of range",
       [](Fixture& f) { f.b.server(f.b.block(), CStmt::Branch{num(1), 50, 60}); },
       {"session: block 50 out of range", StmtPos{3, 0}}},
      {"branch else out of range",
       [](Fixture& f) {
         // The then arm is in range, being the block itself, so the check goes on to the else arm.
         // Nothing owns the block, so the tree walk does not see that it is its own body.
         std::size_t orphan = f.b.block();
         f.b.server(orphan, CStmt::Branch{num(1), orphan, 60});
       },
       {"session: block 60 out of range", StmtPos{3, 0}}},
      {"loop out of range", [](Fixture& f) { f.b.server(f.b.block(), CStmt::Loop{8}); },
       {"session: block 8 out of range", StmtPos{3, 0}}},
      {"loop of a run of zero work",
       [&](Fixture& f) {
         // A literal 0 of work takes no time, so this body could repeat for ever without the clock
         // moving.
         std::size_t body = f.b.block();
         f.b.server(body, run(f, num(0)));
         f.b.in_server(CStmt::Loop{body});
       },
       {"session: a `loop`" + loop, StmtPos{S, 0}}},
      {"loop of a run of attribute work",
       [&](Fixture& f) {
         // An attribute has no value that validation could read, so work given by one is accepted
         // even though it may turn out to be 0.
         std::size_t body = f.b.block();
         f.b.server(body, run(f, attr(f.w)));
         f.b.in_server(CStmt::Loop{body});
       },
       {""}},
      {"loop of a run of zero work with a latency",
       [&](Fixture& f) {
         std::size_t body = f.b.block();
         CStmt::Run r = run(f, num(0));
         // The wait is time that passes too, so the same run of 0 work now satisfies the loop.
         r.latency = num(0.5);
         f.b.server(body, r);
         f.b.in_server(CStmt::Loop{body});
       },
       {""}},
      {"while (0.5)",
       [&](Fixture& f) {
         // The body has a `run` of 1, so the guard alone is at fault: 0.5 is neither 0 nor 1.
         std::size_t body = f.b.block();
         f.b.server(body, run(f, num(1)));
         f.b.in_server(CStmt::While{num(0.5), body});
       },
       {"session: `while (0.5)`: the guard is not 0 or 1; write `~bernoulli(p)` for a "
        "continuation probability",
        StmtPos{S, 0}}},
      {"while (1e-7) in the exact number text",
       [&](Fixture& f) { f.b.in_server(CStmt::While{num(1e-7), f.b.block()}); },
       {"session: `while (1e-7)`: the guard is not 0 or 1; write `~bernoulli(p)` for a "
        "continuation probability",
        StmtPos{S, 0}}},
      {"while of a constant expression is not a literal",
       [&](Fixture& f) {
         // 1 / 2 is also 0.5, but the guard rule looks at a number written as such and not at a
         // constant expression. The amount checks differ: they do refuse `neg(num(2))`.
         std::size_t body = f.b.block();
         f.b.server(body, run(f, num(1)));
         f.b.in_server(CStmt::While{div(num(1), num(2)), body});
       },
       {""}},
      {"while (~bernoulli(0.5))",
       [&](Fixture& f) {
         std::size_t body = f.b.block();
         f.b.server(body, run(f, num(1)));
         f.b.in_server(CStmt::While{sample(DistKind::Bernoulli, {num(0.5)}), body});
       },
       {""}},
      {"while (1) that only sets",
       [&](Fixture& f) {
         // A guard of 1 passes the guard rule, and then the body is judged as a loop's would be: a
         // `set` takes no time.
         std::size_t body = f.b.block();
         f.b.server(body, CStmt::Set{f.w, num(1)});
         f.b.in_server(CStmt::While{num(1), body});
       },
       {"session: a `while`" + loop, StmtPos{S, 0}}},
      {"while out of range",
       [&](Fixture& f) { f.b.in_server(CStmt::While{num(0), 31}); },
       {"block 31 out of range"}},
  });
}

// An output of -2 breaks both the rule on amounts and the rule of at least one token, and the
// first is reported; 0 breaks only the second. The keys of a `choose` are checked past the first
// one, so a good key does not hide a bad one after it.
TEST(ValidateStatements, ChooseAndRequest) {
  // A reference with a count covers that many stages from its start. `ref(f.gpu, 2)` is 1..3 of
  // two stages and fails on its range, while `ref(f.fifo, 2)` is 0..2, which exists, and fails
  // because it starts at a stage that is no engine. An output of 1 / 2 is compared as 0.5 but
  // printed as written.
  run_cases({
      {"choose", [](Fixture& f) { f.b.in_server(CStmt::Choose{f.w, num(3), {attr(kNew)}}); }, {""}},
      {"choose out of range",
       [](Fixture& f) { f.b.in_server(CStmt::Choose{40, num(3), {num(1)}}); },
       {"session: attribute slot 40 out of range", StmtPos{S, 0}}},
      {"choose serial",
       [](Fixture& f) { f.b.in_server(CStmt::Choose{kSerial, num(3), {num(1)}}); },
       {"session: `serial` is the session's number, which the run assigns; set another "
        "attribute",
        StmtPos{S, 0}}},
      {"choose count", [](Fixture& f) { f.b.in_server(CStmt::Choose{f.w, reg(0), {num(1)}}); },
       {"session: register 0 out of range", StmtPos{S, 0}}},
      {"choose without a key", [](Fixture& f) { f.b.in_server(CStmt::Choose{f.w, num(3), {}}); },
       {"session: a `choose` has no key", StmtPos{S, 0}}},
      {"choose's second key",
       [](Fixture& f) { f.b.in_server(CStmt::Choose{f.w, num(3), {num(1), ctx(CtxVar::Age)}}); },
       {"session: `age` is read in a session statement, a run or a hold's cache, read when the "
        "session gets there, but it exists only in an eviction key or spill clause, read for one "
        "cache entry",
        StmtPos{S, 0}}},
      {"request", [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), attr(kNew), num(1)}); },
       {""}},
      {"request out of range",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu, 2), num(1), num(1)}); },
       {"session: stage reference 1..3 out of range", StmtPos{S, 0}}},
      {"request to a fifo",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.fifo, 2), num(1), num(1)}); },
       {"session: a request is to an engine, and `S` is a stage", StmtPos{S, 0}}},
      {"request of negative input",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), num(-1), num(1)}); },
       {"session: `E input (-1)" + kAmount, StmtPos{S, 0}}},
      {"request input expression",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), ctx(CtxVar::Input), num(1)}); },
       {"session: `request.input` is read in a session statement, a run or a hold's cache, read "
        "when the session gets there, but it exists only in an engine's `taking`, `reuse` or "
        "`prefix`, read when the scheduler admits the request or an engine's `cache` or a "
        "connector's `save`, read when the request gives its pools back",
        StmtPos{S, 0}}},
      {"request of NaN output",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), num(1), num(kNaN)}); },
       {"session: `E output (NaN)" + kAmount, StmtPos{S, 0}}},
      {"request of negative output: the amount first",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), num(1), num(-2)}); },
       {"session: `E output (-2)" + kAmount, StmtPos{S, 0}}},
      {"request of no output",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), num(1), num(0)}); },
       {"session: a request to `E` generates 0: a request generates at least one token",
        StmtPos{S, 0}}},
      {"request of half a token, as written",
       [](Fixture& f) { f.b.in_server(CStmt::Request{ref(f.gpu), num(1), div(num(1), num(2))}); },
       {"session: a request to `E` generates 1 / 2: a request generates at least one token",
        StmtPos{S, 0}}},
  });
}

// An engine needs `prefill` or `decode` and another stage allows neither. `growing` and `latency`
// divide the same way: the first needs an engine, and the second is refused on one.
TEST(ValidateStatements, Runs) {
  using ir::RunMode;
  auto run = run_on;
  run_cases({
      {"run on a fifo", [&](Fixture& f) { f.b.in_server(run(f.fifo, RunMode::Plain, num(1))); }, {""}},
      {"run out of range",
       [&](Fixture& f) { f.b.in_server(run(12, RunMode::Plain, num(1))); },
       {"session: stage reference 12..13 out of range", StmtPos{S, 0}}},
      {"prefill on a fifo",
       [&](Fixture& f) { f.b.in_server(run(f.fifo, RunMode::Prefill, num(1))); },
       {"session: `prefill`/`decode` are required on an engine and not allowed on another stage",
        StmtPos{S, 0}}},
      {"plain on an engine",
       [&](Fixture& f) { f.b.in_server(run(f.gpu, RunMode::Plain, num(1))); },
       {"session: `prefill`/`decode` are required on an engine and not allowed on another stage",
        StmtPos{S, 0}}},
      {"growing on a fifo",
       [&](Fixture& f) {
         CStmt::Run r = run(f.fifo, RunMode::Plain, num(1));
         // `kv` is a good pool reference, so what is refused is `growing` itself on this kind of
         // stage.
         r.growing = ref(f.kv);
         f.b.in_server(r);
       },
       {"session: `growing` needs an engine", StmtPos{S, 0}}},
      {"also out of range",
       [&](Fixture& f) {
         CStmt::Run r = run(f.fifo, RunMode::Plain, num(1));
         // The check goes through the whole of `also`. The first reference is in range; the second
         // starts at stage 1, which exists, but has a count of 0, and an empty range is refused as
         // 1..1.
         r.also = {ref(f.fifo), ref(f.gpu, 0)};
         f.b.in_server(r);
       },
       {"session: stage reference 1..1 out of range", StmtPos{S, 0}}},
      {"negative work",
       [&](Fixture& f) { f.b.in_server(run(f.fifo, RunMode::Plain, num(-3))); },
       {"session: `run S (-3)" + kAmount, StmtPos{S, 0}}},
      {"latency on an engine",
       [&](Fixture& f) {
         CStmt::Run r = run(f.gpu, RunMode::Decode, num(1));
         // `Decode` is a mode that an engine allows, which leaves the latency as the only fault.
         r.latency = num(1);
         f.b.in_server(r);
       },
       {"session: a run's `latency` is a wait before a transfer, not before an engine's "
        "iteration",
        StmtPos{S, 0}}},
      {"negative latency",
       [&](Fixture& f) {
         CStmt::Run r = run(f.fifo, RunMode::Plain, num(1));
         // The minus is an operator here and not part of the number, so the constant has to be
         // computed before its sign can be checked.
         r.latency = neg(num(2));
         f.b.in_server(r);
       },
       {"session: `run S latency (-2)" + kAmount, StmtPos{S, 0}}},
      {"growing pool out of range",
       [&](Fixture& f) {
         CStmt::Run r = run(f.gpu, RunMode::Decode, num(1));
         // Three pools exist, 0 to 2, and a count of 3 from pool 1 ends at 4.
         r.growing = ref(f.kvs, 3);
         f.b.in_server(r);
       },
       {"session: pool reference 1..4 out of range", StmtPos{S, 0}}},
  });
}

// An index that is a number is checked against the array's length: 2 in an array of 2 is one past
// the last member. An index such as `w` cannot be, so the `grow` of a family gets as far as its
// amount, and its message names `kvs` without the index.
TEST(ValidateStatements, PoolStatements) {
  run_cases({
      {"drop out of range", [](Fixture& f) { f.b.in_server(CStmt::Drop{ref(9)}); },
       {"session: pool reference 9..10 out of range", StmtPos{S, 0}}},
      {"release index", [](Fixture& f) { f.b.in_server(CStmt::Release{ref(f.kvs, 2, num(2))}); },
       {"session: pool index 2: a member of an array of 2 is 0 to 1", StmtPos{S, 0}}},
      {"load negative", [](Fixture& f) { f.b.in_server(CStmt::Load{ref(f.kv), num(-1)}); },
       {"session: `load kv (-1)" + kAmount, StmtPos{S, 0}}},
      {"grow negative, a family",
       [](Fixture& f) { f.b.in_server(CStmt::Grow{ref(f.kvs, 2, attr(f.w)), num(-0.5)}); },
       {"session: `grow kvs (-0.5)" + kAmount, StmtPos{S, 0}}},
      {"shrink of NaN", [](Fixture& f) { f.b.in_server(CStmt::Shrink{ref(f.kv), num(kNaN)}); },
       {"session: `shrink kv (NaN)" + kAmount, StmtPos{S, 0}}},
      {"shrink expression", [](Fixture& f) { f.b.in_server(CStmt::Shrink{ref(f.kv), reg(4)}); },
       {"session: register 4 out of range", StmtPos{S, 0}}},
  });
}

TEST(ValidateStatements, Holds) {
  // Adds a second pool to the hold that the fixture makes, with one unit of each, so that the two
  // references are all that a case varies.
  auto two = [](Fixture& f, ir::CRef a, ir::CRef b) {
    CStmt::Hold h = f.hold(std::move(a), num(1));
    h.pools.push_back(Taking{std::move(b), num(1), std::nullopt});
    return h;
  };
  // Shared by the cases for units, `reserve` and `reuse`, each of which refuses a draw and asks
  // for an attribute sampled beforehand.
  const ir::CExpr draw = sample(DistKind::Exp, {num(1)});
  // Two takings count as the same when pool and index expression agree: `kvs[w]` twice is refused,
  // although the value of `w` is not known, while the indexes 0 and 1 name different members.
  run_cases({
      {"hold", [](Fixture& f) { f.b.in_server(f.hold(ref(f.kv), attr(kNew))); }, {""}},
      {"hold out of range", [](Fixture& f) { f.b.in_server(f.hold(ref(5), num(1))); },
       {"session: pool reference 5..6 out of range", StmtPos{S, 0}}},
      {"one pool twice",
       [&](Fixture& f) { f.b.in_server(two(f, ref(f.kvs, 2, attr(f.w)), ref(f.kvs, 2, attr(f.w)))); },
       {"session: a hold takes `kvs[w]` twice; hold it once, with the units (and any reserve) "
        "added",
        StmtPos{S, 0}}},
      {"two members", [&](Fixture& f) { f.b.in_server(two(f, ref(f.kvs, 2, num(0)), ref(f.kvs, 2, num(1)))); },
       {""}},
      {"drawn units", [&](Fixture& f) { f.b.in_server(f.hold(ref(f.kv), draw)); },
       {"session: a hold's units may not draw; sample into an attribute first", StmtPos{S, 0}}},
      {"units read at admission",
       [&](Fixture& f) { f.b.in_server(f.hold(ref(f.kv), ctx(CtxVar::Hit))); },
       {"session: `request.hit` is read in a hold's header, read at admission, but it exists only "
        "in an engine's `taking`, `reuse` or `prefix`, read when the scheduler admits the request",
        StmtPos{S, 0}}},
      {"hidden units",
       [&](Fixture& f) {
         // Units stand in the hold's header, which the scheduler reads at admission, so hiding `w`
         // from it turns an otherwise good hold into an error.
         f.p().hidden.push_back(f.w);
         f.b.in_server(f.hold(ref(f.kv), attr(f.w)));
       },
       {"session: `w` is hidden from the scheduler, but is read in a hold's header, read at "
        "admission",
        StmtPos{S, 0}}},
      {"negative units", [&](Fixture& f) { f.b.in_server(f.hold(ref(f.kv), num(-4))); },
       {"session: `hold kv (-4)" + kAmount, StmtPos{S, 0}}},
      {"drawn reserve",
       [&](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), num(1));
         h.pools[0].reserve = draw;
         f.b.in_server(h);
       },
       {"session: a hold's `reserve` may not draw; sample into an attribute first", StmtPos{S, 0}}},
      {"drawn reuse",
       [&](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), num(1));
         h.reuse = draw;
         f.b.in_server(h);
       },
       {"session: a hold's `reuse` may not draw; sample into an attribute first", StmtPos{S, 0}}},
      {"cache read at the session step",
       [&](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), num(1));
         // A hold's cache is read when the session gets there and not at admission, so the message
         // names the session's step where the one for `request.hit` names the header.
         h.cache = ctx(CtxVar::Finished);
         f.b.in_server(h);
       },
       {"session: `request.finished` is read in a session statement, a run or a hold's cache, "
        "read when the session gets there, but it exists only in an engine's `cache` or a "
        "connector's `save`, read when the request gives its pools back",
        StmtPos{S, 0}}},
      {"lease out of range",
       [&](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), num(1));
         h.lease = ir::Lease{ref(f.kvs, 3), num(1)};
         f.b.in_server(h);
       },
       {"session: pool reference 1..4 out of range", StmtPos{S, 0}}},
      {"lease duration",
       [&](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), num(1));
         // The lease's pool is good, so the check goes on to its duration. That is read at the
         // session's step, as the cache is, and not with the header.
         h.lease = ir::Lease{ref(f.kv), ctx(CtxVar::Position)};
         f.b.in_server(h);
       },
       {"session: `position` is read in a session statement, a run or a hold's cache, read when "
        "the session gets there, but it exists only in a pool's preempt keys, read for each "
        "candidate victim",
        StmtPos{S, 0}}},
      {"body out of range", [&](Fixture& f) { f.b.server(f.b.block(), f.hold(ref(f.kv), num(1), 70)); },
       {"session: block 70 out of range", StmtPos{3, 0}}},
  });
}

TEST(ValidateStatements, HoldCapacity) {
  // Gives back a function that appends one pool for each pair of cap and block size, all named
  // `kvc` and numbered from 0, and returns the index of the first. It runs inside a case, when the
  // fixture's three pools are already there, so that index is 3.
  auto capped = [](std::vector<std::pair<double, std::optional<double>>> members) {
    return [members](Fixture& f) {
      std::size_t base = f.p().pools.size();
      for (std::size_t i = 0; i < members.size(); ++i) {
        ir::CPool pool;
        pool.name = "kvc";
        pool.index = static_cast<std::uint32_t>(i);
        pool.cap = members[i].first;
        pool.block = members[i].second;
        f.p().pools.push_back(pool);
      }
      return base;
    };
  };
  // Unlike `Fixture::hold`, this also adds the hold to the session block. The reserve goes to the
  // hold's only taking, and nullopt leaves it without one.
  auto hold_of = [](Fixture& f, ir::CRef r, ir::CExpr units, std::optional<ir::CExpr> reserve) {
    CStmt::Hold h = f.hold(std::move(r), std::move(units));
    h.pools[0].reserve = std::move(reserve);
    f.b.in_server(h);
  };
  run_cases({
      {"12 units, caps 10 and 16: one member fits",
       [&](Fixture& f) {
         // The index `w` may select either member. 12 is over the cap of 10 but not over 16, so
         // the hold can be admitted on one of them and is accepted.
         std::size_t base = capped({{10, {}}, {16, {}}})(f);
         hold_of(f, ref(base, 2, attr(f.w)), num(12), std::nullopt);
       },
       {""}},
      {"12 units on the member of cap 10",
       [&](Fixture& f) {
         // The index 0 settles which member is meant, so its cap of 10 is the limit and the 16 of
         // the other does not help.
         std::size_t base = capped({{10, {}}, {16, {}}})(f);
         hold_of(f, ref(base, 2, num(0)), num(12), std::nullopt);
       },
       {"session: a hold on pool `kvc` waits for 12 units, more than its cap 10", StmtPos{S, 0}}},
      {"12 units, cap 10 in blocks of 8",
       [&](Fixture& f) {
         // Units are rounded up to whole blocks: 12 needs 2 blocks of 8, which is 16. The message
         // gives both numbers because they differ.
         std::size_t base = capped({{10, 8}})(f);
         hold_of(f, ref(base), num(12), std::nullopt);
       },
       {"session: a hold on pool `kvc` waits for 12 units (16 in blocks of 8), more than its cap "
        "10",
        StmtPos{S, 0}}},
      {"16 units, cap 10 in blocks of 8: rounding changes nothing",
       [&](Fixture& f) {
         // 16 is already 2 whole blocks of 8, so the message leaves out the part in parentheses.
         std::size_t base = capped({{10, 8}})(f);
         hold_of(f, ref(base), num(16), std::nullopt);
       },
       {"session: a hold on pool `kvc` waits for 16 units, more than its cap 10", StmtPos{S, 0}}},
      {"9 units in blocks of 8 need 16 of a cap 15",
       [&](Fixture& f) {
         // 9 is under the cap, but it takes 2 blocks of 8, and 16 is over 15. Both members have
         // that cap, so the hold is refused whichever of them `w` selects.
         std::size_t base = capped({{15, 8}, {15, 8}})(f);
         hold_of(f, ref(base, 2, attr(f.w)), num(9), std::nullopt);
       },
       {"session: a hold on pool `kvc` waits for 9 units (16 in blocks of 8), more than the cap "
        "of every member (`kvc`: 15)",
        StmtPos{S, 0}}},
      // A need that rounds to the cap exactly fits: in blocks of a power of
      // two, and of any other size.
      {"9 units in blocks of 8 fill a cap of 16",
       [&](Fixture& f) {
         // 9 rounds up to 16, which equals the cap: a need is refused only when it is more than
         // the cap.
         std::size_t base = capped({{16, 8}})(f);
         hold_of(f, ref(base), num(9), std::nullopt);
       },
       {""}},
      {"10 units in blocks of 3 fill a cap of 12",
       [&](Fixture& f) {
         // 10 / 3 is rounded up to 4 blocks, and 4 * 3 = 12 is the cap. A rounding error that gave
         // a fifth block, or a little more than 12, would refuse this hold.
         std::size_t base = capped({{12, 3}})(f);
         hold_of(f, ref(base), num(10), std::nullopt);
       },
       {""}},
      {"10 units in blocks of 3 need 12 of a cap 11.5",
       [&](Fixture& f) {
         // The cap need not be a whole number of blocks. The 10 units would fit under 11.5, but
         // the 12 that they take in blocks do not.
         std::size_t base = capped({{11.5, 3}})(f);
         hold_of(f, ref(base), num(10), std::nullopt);
       },
       {"session: a hold on pool `kvc` waits for 10 units (12 in blocks of 3), more than its cap "
        "11.5",
        StmtPos{S, 0}}},
      {"the reserve raises the need",
       [&](Fixture& f) {
         std::size_t base = capped({{10, {}}})(f);
         // The need is the larger of units and reserve, max(4, 10.5) = 10.5, and not their sum,
         // which would be 14.5.
         hold_of(f, ref(base), num(4), num(10.5));
       },
       {"session: a hold on pool `kvc` waits for 10.5 units, more than its cap 10", StmtPos{S, 0}}},
      {"units unknown, the reserve alone",
       [&](Fixture& f) {
         std::size_t base = capped({{10, {}}})(f);
         // The units give no number, but the hold needs at least its reserve, and 11 alone is over
         // the cap.
         hold_of(f, ref(base), attr(kNew), num(11));
       },
       {"session: a hold on pool `kvc` waits for 11 units, more than its cap 10", StmtPos{S, 0}}},
      {"no constant need",
       [&](Fixture& f) {
         std::size_t base = capped({{10, {}}})(f);
         // Neither the units nor the reserve is a constant, so there is nothing to compare with
         // the cap and the hold is accepted.
         hold_of(f, ref(base), attr(kNew), attr(kOut));
       },
       {""}},
      {"an infinite cap",
       [&](Fixture& f) {
         // 1e300 is beyond every built-in integer type, so rounding it to blocks of 4 cannot go
         // through one. A finite need fits an infinite cap.
         std::size_t base = capped({{kInf, 4}})(f);
         hold_of(f, ref(base), num(1e300), std::nullopt);
       },
       {""}},
  });
}

TEST(ValidateStatements, HoldPrefix) {
  // Gives back the setup of a case: a hold of one unit of `kv` with `segs` as its prefix. A prefix
  // needs a pool with blocks, so `kv` gets blocks of 16 unless `blocked` is false. The segments
  // are captured by value because the setup runs after this call has returned.
  auto prefixed = [](std::vector<ir::Segment> segs, bool blocked = true) {
    return [segs, blocked](Fixture& f) {
      if (blocked) f.p().pools[f.kv].block = 16;
      CStmt::Hold h = f.hold(ref(f.kv), num(1));
      // An empty list still sets `prefix`, which differs from a hold that leaves it unset. That is
      // how `prefixed({})` gets the error about an empty chain.
      h.prefix = segs;
      f.b.in_server(h);
    };
  };
  // Follows either "key" or "length" in a message, since both parts of a segment obey the same
  // rule.
  const std::string moves_tail =
      " reads the state, the clock, a draw, or the `cached` and `computed` admission sets; a key "
      "names content, so it is an attribute or a number, read the same while the hold waits and "
      "when it is admitted";
  // A segment is a key and a length. Just a literal infinity counts as endless, with either sign:
  // `num(-kInf)` is refused before another segment, while `neg(inf())` is accepted. The chain
  // `(serial: inf)` is refused as the default one, but with a length of 1000 it is a different
  // chain and passes.
  run_cases({
      {"a chain", prefixed({{attr(kNew), num(100)}, {attr(kSerial), inf()}}), {""}},
      {"a key that reads the clock", prefixed({{ctx(CtxVar::Now), num(1)}}),
       {"session: a `prefix` segment's key" + moves_tail, StmtPos{S, 0}}},
      {"a key that reads cached", prefixed({{attr(kCached), num(1)}}),
       {"session: a `prefix` segment's key" + moves_tail, StmtPos{S, 0}}},
      {"a length that reads computed", prefixed({{num(1), attr(kComputed)}}),
       {"session: a `prefix` segment's length" + moves_tail, StmtPos{S, 0}}},
      {"a length that draws, before the block rule",
       prefixed({{num(1), sample(DistKind::Exp, {num(1)})}}, false),
       {"session: a `prefix` segment's length" + moves_tail, StmtPos{S, 0}}},
      {"a key read elsewhere", prefixed({{ctx(CtxVar::Waited), num(1)}}),
       {"session: `waited` is read in a hold's header, read at admission, but it exists only in a "
        "pool's queue keys, read before selecting a waiting session",
        StmtPos{S, 0}}},
      {"an empty chain", prefixed({}),
       {"session: an empty `prefix`: a chain has a segment", StmtPos{S, 0}}},
      {"an endless segment before another", prefixed({{num(1), inf()}, {num(2), num(1)}}),
       {"session: a `prefix` segment other than the last is endless (`inf`): no segment after it "
        "would be reached",
        StmtPos{S, 0}}},
      {"a negated inf is no literal", prefixed({{num(1), neg(inf())}, {num(2), num(1)}}), {""}},
      {"a literal -inf only", prefixed({{num(1), num(-kInf)}, {num(2), num(1)}}),
       {"session: a `prefix` segment other than the last is endless (`inf`): no segment after it "
        "would be reached",
        StmtPos{S, 0}}},
      {"the session's own chain", prefixed({{attr(kSerial), inf()}}),
       {"session: `prefix (serial: inf)` is the chain of a hold without `prefix`, the session's "
        "own; leave the clause out",
        StmtPos{S, 0}}},
      {"the serial chain, but finite", prefixed({{attr(kSerial), num(1000)}}), {""}},
      {"no pool with blocks", prefixed({{num(1), num(2)}}, false),
       {"session: a hold with `prefix` takes no pool with `block`: a chain is cached in blocks, "
        "and a pool without them caches per session",
        StmtPos{S, 0}}},
      {"a family with blocks on one member only",
       [](Fixture& f) {
         // Gives blocks to member 0 only. The index `w` may select member 1, which has none, so
         // the family as a whole does not count as a pool with blocks.
         f.p().pools[f.kvs].block = 16;
         CStmt::Hold h = f.hold(ref(f.kvs, 2, attr(f.w)), num(1));
         h.prefix = std::vector<ir::Segment>{{num(1), num(2)}};
         f.b.in_server(h);
       },
       {"session: a hold with `prefix` takes no pool with `block`: a chain is cached in blocks, "
        "and a pool without them caches per session",
        StmtPos{S, 0}}},
      {"a pool spilled to",
       [](Fixture& f) {
         // With blocks on all pools the hold gets past the block rule, which would otherwise be
         // the error.
         for (auto& pool : f.p().pools) pool.block = 16;
         // `kv` spills into pool 2, the second member of `kvs`. The hold's index is not known, so
         // one member that is spilled to is enough to refuse it.
         f.p().pools[f.kv].spill = ir::CSpill{f.kvs + 1, f.fifo, num(1), num(1)};
         CStmt::Hold h = f.hold(ref(f.kvs, 2, attr(f.w)), num(1));
         h.prefix = std::vector<ir::Segment>{{num(1), num(2)}};
         f.b.in_server(h);
       },
       {"session: a hold with `prefix` on `kvs[w]`, which spills or is spilled to: a spilled "
        "block keeps its session's entry, not a chain of shared segments; not supported yet",
        StmtPos{S, 0}}},
      {"a pool that spills",
       [](Fixture& f) {
         f.p().pools[f.kv].block = 16;
         // The other direction: here the held pool is the one that spills, and the error is the
         // same.
         f.p().pools[f.kv].spill = ir::CSpill{f.kvs, f.fifo, num(1), num(1)};
         CStmt::Hold h = f.hold(ref(f.kv), num(1));
         h.prefix = std::vector<ir::Segment>{{num(1), num(2)}};
         f.b.in_server(h);
       },
       {"session: a hold with `prefix` on `kv`, which spills or is spilled to: a spilled block "
        "keeps its session's entry, not a chain of shared segments; not supported yet",
        StmtPos{S, 0}}},
  });
}

TEST(ValidateStatements, RoutesAndWorkloadBlocks) {
  // A route is a block, its first statement and the one after its last, so in a block with one
  // statement 0..1 covers it all and 0..2 is too long.
  run_cases({
      {"a route",
       [](Fixture& f) {
         f.b.in_server(CStmt::Set{f.w, num(1)});
         f.p().routes.push_back(ir::Route{"g", S, 0, 1});
       },
       {""}},
      {"a route past the block's end",
       [](Fixture& f) {
         f.b.in_server(CStmt::Set{f.w, num(1)});
         f.p().routes.push_back(ir::Route{"g", S, 0, 2});
       },
       {"gateway `g`'s route names statements 0..2 of block 2, which it does not have"}},
      {"an empty route",
       [](Fixture& f) {
         f.b.in_server(CStmt::Set{f.w, num(1)});
         // Neither number is past the end of the block, but 1..1 has no statement in it, and a
         // route has to name at least one.
         f.p().routes.push_back(ir::Route{"g", S, 1, 1});
       },
       {"gateway `g`'s route names statements 1..1 of block 2, which it does not have"}},
      {"a route in no block",
       [](Fixture& f) { f.p().routes.push_back(ir::Route{"g", 9, 0, 1}); },
       {"gateway `g`'s route names statements 0..1 of block 9, which it does not have"}},
      {"a hold in the turn block",
       [](Fixture& f) {
         // The `set` is allowed in a workload block, which puts the fault at index 1. The hold
         // itself is sound: the next case accepts it in the session block.
         f.b.in_turn(CStmt::Set{f.w, num(1)});
         f.b.in_turn(f.hold(ref(f.kv), num(1)));
       },
       {"turn: workload blocks may only `set` and `observe`", StmtPos{kTurnBlock, 1}}},
      {"the same hold in the session block", [](Fixture& f) { f.b.in_session(f.hold(ref(f.kv), num(1))); },
       {""}},
      {"an end in the init block", [](Fixture& f) { f.b.in_init(CStmt::End{}); },
       {"init: workload blocks may only `set` and `observe`", StmtPos{kInitBlock, 0}}},
      {"a statement fault comes before the route",
       [](Fixture& f) {
         // Three faults: an `end` in the init block, a bad slot in the session block and a route
         // in no block. The bad slot is reported, so the rule on what a workload block may contain
         // is also applied after the checks on single statements.
         f.b.in_init(CStmt::End{});
         f.b.in_server(CStmt::Set{99, num(1)});
         f.p().routes.push_back(ir::Route{"g", 9, 0, 1});
       },
       {"session: attribute slot 99 out of range", StmtPos{S, 0}}},
  });
}

}  // namespace
