// The analyses of blocks: time passing, what a leg may not do, what a block
// assigns, and the enclosure of pool statements in holds and leases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "ir/statement_cases.h"
#include "ir/validator.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CStmt;
using ir::CtxVar;
using ir::StmtPos;
using ir::Taking;

// Most errors expected below sit in the session's own block, so `StmtPos{S, 1}` means its second
// statement. The fifo the fixture names "S" is unrelated and shows up only in message texts such
// as `queue(S)`.
constexpr std::size_t S = kSessionBlock;

// Small program that the tests extend: two attributes, a plain pool, an array of four pools, a
// fifo stage and an engine. The members of the array have consecutive pool indices, `kvs` to `kvs
// + 3`, which the tests use to change one member at a time. Blocks made with `body` are not
// reached from the session until a statement placed there refers to them.
struct Fixture {
  Builder b;
  std::size_t i, j, kv, kvs, fifo, gpu;
  Fixture() {
    i = b.attr("i");
    j = b.attr("j");
    kv = b.pool("kv", 100);
    kvs = b.pool_array("kvs", 4, 100);
    fifo = b.fifo("S");
    gpu = b.engine("E");
  }
  ir::Program& p() { return b.program(); }
  CStmt::Run run(ir::CExpr work) {
    CStmt::Run r;
    r.stage = ref(fifo);
    r.work = std::move(work);
    return r;
  }
  // Takes one unit of a single pool and no lease. A case that needs a lease or a second pool adds
  // it to the returned statement before placing it.
  CStmt::Hold hold(ir::CRef pool, std::size_t body) {
    CStmt::Hold h;
    h.pools.push_back(Taking{std::move(pool), num(1), std::nullopt});
    h.body = body;
    return h;
  }
  // Appends `n` in a new block owned by the caller; returns the block.
  std::size_t body(std::vector<CStmt> stmts) {
    // The block is made only after the caller has built `stmts`, so nested `body` calls get lower
    // numbers than the block around them. In a new fixture the first body is block 3, so in
    // `body({Fork{body({})}})` the leg is 3 and the fork stands at `StmtPos{4, 0}`. Changing the
    // order in which a case builds its bodies shifts the positions it expects.
    std::size_t blk = b.block();
    for (CStmt& s : stmts) b.server(blk, std::move(s));
    return blk;
  }
  // Asks a new validator each time, so a pool changed between two expectations, as `queue_every`
  // is below, is judged as it stands at the call.
  bool passes(std::size_t blk) { return ir::Validator(p()).lets_time_pass(blk); }
};

// The analysis leans towards true: a value it cannot know counts as passing time, and a run is
// ruled out only by a constant of 0 or less.
TEST(ValidateEnclosure, LetsTimePass) {
  Fixture f;
  const std::size_t ran = f.body({f.run(num(1))});
  EXPECT_TRUE(f.passes(ran));
  EXPECT_FALSE(f.passes(f.body({f.run(num(0))})));
  EXPECT_FALSE(f.passes(f.body({f.run(num(-1))})));
  // The attribute could be 0 when the program runs, yet the run counts, because its work is not a
  // constant.
  EXPECT_TRUE(f.passes(f.body({f.run(attr(f.i))})));
  // Ending the session counts like passing time, so a block that ends needs no run.
  EXPECT_TRUE(f.passes(f.body({CStmt::End{}})));
  EXPECT_FALSE(f.passes(f.body({})));
  EXPECT_FALSE(f.passes(f.body({CStmt::Set{f.i, num(1)}, CStmt::Turn{}, CStmt::Join{}})));
  // Requests: unless both sizes are constants not above 0.
  EXPECT_FALSE(f.passes(f.body({CStmt::Request{ref(f.gpu), num(0), num(0)}})));
  // One constant above 0 is enough, whichever of the two sizes it is.
  EXPECT_TRUE(f.passes(f.body({CStmt::Request{ref(f.gpu), num(0), num(1)}})));
  EXPECT_TRUE(f.passes(f.body({CStmt::Request{ref(f.gpu), attr(kNew), num(0)}})));
  // Branches: both sides.
  EXPECT_TRUE(f.passes(f.body({CStmt::Branch{attr(f.i), f.body({f.run(num(1))}), f.body({CStmt::End{}})}})));
  // The empty else-block offers a path on which the clock stands still, so the run on the other
  // side does not help.
  EXPECT_FALSE(f.passes(f.body({CStmt::Branch{attr(f.i), f.body({f.run(num(1))}), f.body({})}})));
  // A loop answers for the rest of its block.
  EXPECT_TRUE(f.passes(f.body({CStmt::Loop{f.body({CStmt::Loop{f.body({f.run(num(1))})}})}})));
  // The empty loop decides the answer, so the run placed after it is not counted.
  EXPECT_FALSE(f.passes(f.body({CStmt::Loop{f.body({})}, f.run(num(1))})));
  // A while lets no time pass by itself; what follows it may.
  EXPECT_FALSE(f.passes(f.body({CStmt::While{num(1), f.body({f.run(num(1))})}})));
  EXPECT_TRUE(f.passes(f.body({CStmt::While{num(1), f.body({})}, CStmt::End{}})));
  // A hold: its body, or a pool whose every member ticks its queue.
  EXPECT_FALSE(f.passes(f.body({f.hold(ref(f.kv), f.body({}))})));
  EXPECT_TRUE(f.passes(f.body({f.hold(ref(f.kv), f.body({f.run(num(2))}))})));
  // The change stays in the fixture: from here on even an empty hold of `kv` lets time pass.
  f.p().pools[f.kv].queue_every = 0.5;
  EXPECT_TRUE(f.passes(f.body({f.hold(ref(f.kv), f.body({}))})));
  // Only the last of the four members ticks now. The index `i` may name one of the other three, so
  // the hold below still fails.
  f.p().pools[f.kvs + 3].queue_every = 0.5;
  EXPECT_FALSE(f.passes(f.body({f.hold(ref(f.kvs, 4, attr(f.i)), f.body({}))})));
  // Sets all four members, the last one going from 0.5 to 1, so whichever member the index picks
  // has a ticking queue.
  for (std::size_t k = 0; k < 4; ++k) f.p().pools[f.kvs + k].queue_every = 1;
  EXPECT_TRUE(f.passes(f.body({f.hold(ref(f.kvs, 4, attr(f.i)), f.body({}))})));
  // No block has this number, and the answer for an unknown block is false.
  EXPECT_FALSE(f.passes(99));
}

// The result is the first forbidden statement found, worded as it goes into a message, or nullopt
// when a leg may contain the statement.
TEST(ValidateEnclosure, LegMayNot) {
  Fixture f;
  // Made before the blocks it is asked about. The nested expectations hold only if the validator
  // reads the program in place and sees blocks added later.
  ir::Validator v(f.p());
  EXPECT_EQ(v.leg_may_not(CStmt::Turn{}), "`turn`");
  EXPECT_EQ(v.leg_may_not(CStmt::End{}), "`end`");
  // The fork itself is refused, even with an empty leg. Its name comes without the backquotes that
  // the other statements have.
  EXPECT_EQ(v.leg_may_not(CStmt::Fork{f.body({})}), "fork");
  EXPECT_EQ(v.leg_may_not(CStmt::Join{}), "`join`");
  EXPECT_EQ(v.leg_may_not(CStmt::Set{f.i, num(1)}), std::nullopt);
  // Nested: the then-block before the else-block, a body before what
  // follows its statement.
  const std::size_t then = f.body({f.run(num(1)), CStmt::Join{}});
  const std::size_t other = f.body({CStmt::Turn{}});
  // Both sides hold something forbidden. The `join` is named although a permitted run precedes it,
  // because the then-block is searched to its end before the else-block.
  EXPECT_EQ(v.leg_may_not(CStmt::Branch{num(1), then, other}), "`join`");
  // The `end` is two blocks down but belongs to the loop, which comes before the `turn`, so the
  // search meets it first.
  const std::size_t inner = f.body({CStmt::Loop{f.body({CStmt::End{}})}, CStmt::Turn{}});
  EXPECT_EQ(v.leg_may_not(f.hold(ref(f.kv), inner)), "`end`");
  EXPECT_EQ(v.leg_may_not(CStmt::While{num(1), f.body({CStmt::Fork{0}})}), "fork");
  // The search descends into the loop, finds only a run there and reports nothing.
  EXPECT_EQ(v.leg_may_not(CStmt::Loop{f.body({f.run(num(1))})}), std::nullopt);
}

// The list follows program order and keeps duplicates, so it is a trace of assignments and not a
// set.
TEST(ValidateEnclosure, Assigned) {
  Fixture f;
  // Counts the built-in attributes together with `i` and `j`, because a turn is expected to assign
  // every slot.
  const std::size_t slots = f.p().attrs.size();
  const std::size_t blk = f.body({
      CStmt::Set{f.i, num(1)},
      CStmt::Choose{f.j, num(1), {num(1)}},
      f.hold(ref(f.kv), f.body({CStmt::Set{kNew, num(1)}})),
      CStmt::Branch{num(1), f.body({CStmt::Set{kOut, num(1)}}), f.body({CStmt::Set{kThink, num(1)}})},
      CStmt::Loop{f.body({CStmt::Set{kMore, num(1)}})},
      CStmt::While{num(0), f.body({CStmt::Set{kForced, num(1)}})},
      CStmt::Fork{f.body({CStmt::Set{kTurnNo, num(1)}})},
      CStmt::Set{f.i, num(2)},
  });
  // The hold contributes `cached` and `computed` before its body's `new`, since admission sets
  // them first. The while counts although its condition is the constant 0. The fork's `kTurnNo` is
  // absent because a leg's assignments are not the block's own, and `i` appears twice because it
  // is set twice.
  EXPECT_EQ(f.p().assigned(blk), (std::vector<std::size_t>{f.i, f.j, kCached, kComputed, kNew, kOut,
                                                           kThink, kMore, kForced, f.i}));
  std::vector<std::size_t> every;
  for (std::size_t s = 0; s < slots; ++s) every.push_back(s);
  // A turn stands for an assignment to each slot, in ascending order, without a `set` naming any
  // of them.
  EXPECT_EQ(f.p().assigned(f.body({CStmt::Turn{}})), every);
  // An unknown block assigns nothing; the query gives an empty list and no error.
  EXPECT_EQ(f.p().assigned(12345), std::vector<std::size_t>{});
}

using Case = statement_cases::Case<Fixture>;
// The fixed parameter type lets the tests pass a bare braced list. Each entry has a title, a
// function that fills in a fixture, and the expected error with its position; an empty text means
// that the program is accepted. Expected block numbers start over in each case, so the cases must
// not share a fixture.
void run_cases(const std::vector<Case>& cases) { statement_cases::run(cases); }

// An index that can change with no assignment in the program, since the length of a queue moves as
// the simulation runs. It prints as `queue(S)` for the fixture's fifo.
ir::CExpr queue_of(std::size_t stage) { return call(ir::Fun::Queue, {stage_arg(ref(stage))}); }

// A statement that acts on an allocation must name the pool exactly as an enclosing hold does,
// index included. The message depends on the near miss: a hold of the same pool under another
// index gives advice on the index, while no hold of the pool at all gives the general text.
TEST(ValidateEnclosure, ActsInsideHolds) {
  // Ending for `grow`, `shrink` and `release`, which may also act on a lease. `load` and `growing`
  // get a shorter one, because they need a hold.
  const std::string lease_tail = ": it acts on an enclosing hold's allocation, or on the session's lease of it";
  run_cases({
      {"grow kvs[i] inside hold kvs[i]",
       [](Fixture& f) {
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(f.i)),
                              f.body({CStmt::Grow{ref(f.kvs, 4, attr(f.i)), num(1)}})));
       },
       {""}},
      {"grow kvs inside hold kvs[i]",
       [](Fixture& f) {
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(f.i)), f.body({CStmt::Grow{ref(f.kvs, 4), num(1)}})));
       },
       {"session: `grow kvs` outside a hold of `kvs`: write the pool as the hold does, index "
        "included",
        StmtPos{3, 0}}},
      {"shrink kvs[j] inside hold kvs[i]",
       [](Fixture& f) {
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(f.i)),
                              f.body({CStmt::Shrink{ref(f.kvs, 4, attr(f.j)), num(1)}})));
       },
       {"session: `shrink kvs[…]` outside a hold of `kvs[…]`: write the pool as the hold does, "
        "index included",
        StmtPos{3, 0}}},
      {"grow kvs[queue(S)] inside hold kvs[queue(S)]",
       [](Fixture& f) {
         // The two references are written alike and are still refused: the queue may have length 1
         // at admission and 2 at the grow, which would then act on a different member.
         f.b.in_server(f.hold(ref(f.kvs, 4, queue_of(f.fifo)),
                              f.body({CStmt::Grow{ref(f.kvs, 4, queue_of(f.fifo)), num(1)}})));
       },
       {"session: `grow kvs[queue(S)]`: the hold's index reads the state or the clock, which "
        "moves between admission and this statement, so the two may name different members; "
        "name the member in an attribute",
        StmtPos{3, 0}}},
      {"the innermost hold of the reference decides",
       [](Fixture& f) {
         // The nearer hold has a moving index, but it is of another pool. The release is matched
         // with the outer hold of `kv`, so that index does not matter.
         std::size_t inner = f.body({CStmt::Release{ref(f.kv)}});
         std::size_t outer = f.body({f.hold(ref(f.kvs, 4, queue_of(f.fifo)), inner)});
         f.b.in_server(f.hold(ref(f.kv), outer));
       },
       {""}},
      {"release outside any hold", [](Fixture& f) { f.b.in_server(CStmt::Release{ref(f.kv)}); },
       {"session: `release kv` outside a hold of `kv`" + lease_tail, StmtPos{S, 0}}},
      {"release on a lease some hold takes",
       [](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), f.body({}));
         // The lease outlives the hold, which is why the release may stand after it, outside any
         // hold.
         h.lease = ir::Lease{ref(f.kv), num(10)};
         f.b.in_server(h);
         f.b.in_server(CStmt::Release{ref(f.kv)});
       },
       {""}},
      {"release on a lease of another member",
       [](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kvs, 4, num(0)), f.body({}));
         h.lease = ir::Lease{ref(f.kvs, 4, num(0)), num(10)};
         f.b.in_server(h);
         // The lease is on member 0 and the release names member 1. Matching by pool name alone
         // would let this through.
         f.b.in_server(CStmt::Release{ref(f.kvs, 4, num(1))});
       },
       {"session: `release kvs[…]` outside a hold of `kvs[…]`: write the pool as the hold does, "
        "index included",
        StmtPos{S, 1}}},
      {"load on a lease",
       [](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kv), f.body({}));
         h.lease = ir::Lease{ref(f.kv), num(10)};
         f.b.in_server(h);
         f.b.in_server(CStmt::Load{ref(f.kv), num(1)});
       },
       {"session: `load kv` outside a hold of `kv`: it acts on an enclosing hold's allocation",
        StmtPos{S, 1}}},
      {"growing outside a hold",
       [](Fixture& f) {
         CStmt::Run r;
         r.stage = ref(f.gpu);
         r.mode = ir::RunMode::Decode;
         r.work = num(1);
         // The pool is a field of the run and not a statement of its own, so the error carries the
         // position of the run.
         r.growing = ref(f.kv);
         f.b.in_server(r);
       },
       {"session: `growing kv` outside a hold of `kv`: it acts on an enclosing hold's allocation",
        StmtPos{S, 0}}},
      {"inside a branch and a loop of the hold",
       [](Fixture& f) {
         std::size_t then = f.body({CStmt::Grow{ref(f.kv), num(1)}});
         std::size_t other = f.body({CStmt::Grow{ref(f.kvs, 4, num(2)), num(1)}});
         // The hold of `kv` must carry through the loop and the branch for `then` to pass. Blocks
         // `then` and `other` are 3 and 4, so the error at 4 shows that only the grow of `kvs` was
         // refused.
         std::size_t loop = f.body({CStmt::Branch{attr(f.i), then, other}, f.run(num(1))});
         f.b.in_server(f.hold(ref(f.kv), f.body({CStmt::Loop{loop}})));
       },
       {"session: `grow kvs[…]` outside a hold of `kvs[…]`" + lease_tail, StmtPos{4, 0}}},
      {"after the hold's body", [](Fixture& f) {
         f.b.in_server(f.hold(ref(f.kv), f.body({CStmt::Grow{ref(f.kv), num(1)}})));
         // The same pool was in order one statement earlier, inside the body; the hold must be
         // dropped when its body ends.
         f.b.in_server(CStmt::Shrink{ref(f.kv), num(1)});
       },
       {"session: `shrink kv` outside a hold of `kv`" + lease_tail, StmtPos{S, 1}}},
      {"a lease the hold does not take",
       [](Fixture& f) {
         CStmt::Hold h = f.hold(ref(f.kvs, 4, attr(f.i)), f.body({}));
         // A lease must name a pool that its own hold takes, in the same form. Here `i` and `j`
         // could have equal values, but the expressions differ.
         h.lease = ir::Lease{ref(f.kvs, 4, attr(f.j)), num(10)};
         f.b.in_server(h);
       },
       {"session: `lease kvs`: the hold does not take that pool (write it as the hold does, index "
        "included)",
        StmtPos{S, 0}}},
  });
}

// Checks that the index of a hold names the same member for as long as the hold lasts. Two things
// can break that: the body assigns an attribute the index reads, or a preemption makes the hold
// start again and read the index anew.
TEST(ValidateEnclosure, HoldIndices) {
  const std::string change_tail =
      ", which the index reads, so the member read at admission, at a statement inside and after "
      "a preemption may differ; set it before the hold";
  const std::string preempt_tail =
      " may preempt it, and it is admitted anew and reads the index again, which reads the state, "
      "the clock, or the `cached` and `computed` that admission and preemption set; name the "
      "member in another attribute";
  // Makes `kv` a pool that may preempt its holders. It must run on the case's own fixture, since
  // the default pool preempts nobody.
  auto preempting = [](Fixture& f) { f.p().pools[f.kv].preempt = ir::Preempt::By{{num(1)}, false}; };
  run_cases({
      {"a body that sets the index",
       [](Fixture& f) {
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(f.j)), f.body({CStmt::Set{f.j, num(1)}})));
       },
       {"session: `hold kvs[j]`: its body changes `j`" + change_tail, StmtPos{S, 0}}},
      {"a body that only reads the index",
       [](Fixture& f) {
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(f.j)), f.body({CStmt::Set{f.i, attr(f.j)}})));
       },
       {""}},
      {"a turn deep inside the body",
       [](Fixture& f) {
         std::size_t deep = f.body({CStmt::Turn{}});
         // A turn assigns both `j` and `new`, and the index reads both, yet one error is reported
         // and it names `new`. The turn is found although it stands in the else-block of a branch.
         f.b.in_server(f.hold(ref(f.kvs, 4, add(attr(f.j), attr(kNew))),
                              f.body({CStmt::Branch{num(1), f.body({}), deep}})));
       },
       {"session: `hold kvs[j + new]`: its body changes `new`" + change_tail, StmtPos{S, 0}}},
      {"an inner hold sets cached",
       [](Fixture& f) {
         std::size_t inner = f.body({});
         // No `set` appears here: admission to the inner hold writes `cached`, which the outer
         // index reads.
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(kCached)), f.body({f.hold(ref(f.kv), inner)})));
       },
       {"session: `hold kvs[cached]`: its body changes `cached`" + change_tail, StmtPos{S, 0}}},
      {"a fork's leg is not the body's",
       [](Fixture& f) {
         std::size_t leg = f.body({CStmt::Set{f.j, num(1)}});
         // The leg sets `j`, but its assignments do not count as the body's, so the index is taken
         // to stay put.
         f.b.in_server(f.hold(ref(f.kvs, 4, attr(f.j)), f.body({CStmt::Fork{leg}})));
         f.b.in_server(CStmt::Join{});
       },
       {""}},
      {"a moving index under a preempting hold",
       [&](Fixture& f) {
         preempting(f);
         std::size_t inner = f.body({});
         f.b.in_server(f.hold(ref(f.kv), f.body({f.hold(ref(f.kvs, 4, queue_of(f.fifo)), inner)})));
       },
       {"session: `hold kvs[queue(S)]`: `kv`" + preempt_tail, StmtPos{4, 0}}},
      {"reading cached beside a preempting entry of the same hold",
       [&](Fixture& f) {
         preempting(f);
         CStmt::Hold h = f.hold(ref(f.kvs, 4, attr(kCached)), f.body({}));
         // The body is empty and changes nothing, so the error comes from preemption alone. It
         // shows that a preempting pool also affects the other entries of its own hold, not just
         // the holds nested inside.
         h.pools.push_back(Taking{ref(f.kv), num(1), std::nullopt});
         f.b.in_server(h);
       },
       {"session: `hold kvs[cached]`: `kv`" + preempt_tail, StmtPos{S, 0}}},
      {"an attribute index under a preempting hold",
       [&](Fixture& f) {
         preempting(f);
         std::size_t inner = f.body({});
         // Preemption does not touch `i`, so reading the index again gives the same member.
         f.b.in_server(f.hold(ref(f.kv), f.body({f.hold(ref(f.kvs, 4, attr(f.i)), inner)})));
       },
       {""}},
      {"a fork inside a hold that may preempt",
       [&](Fixture& f) {
         preempting(f);
         f.b.in_server(f.hold(ref(f.kv), f.body({CStmt::Fork{f.body({})}})));
         f.b.in_server(CStmt::Join{});
       },
       {"session: `fork` inside a hold of `kv`, which may preempt it: the hold runs again from "
        "its start and forks a second leg; fork before the hold",
        StmtPos{4, 0}}},
      {"a fork inside a hold that preempts leases",
       [](Fixture& f) {
         // Under this policy a fork inside the hold is accepted, in contrast to the case before:
         // the hold is not taken to run again from its start.
         f.p().pools[f.kv].preempt = ir::Preempt::Leases{{num(1)}, std::nullopt, std::nullopt};
         f.b.in_server(f.hold(ref(f.kv), f.body({CStmt::Fork{f.body({})}})));
         f.b.in_server(CStmt::Join{});
       },
       {""}},
      {"a leg holds nothing of its parent's holds",
       [](Fixture& f) {
         std::size_t leg = f.body({CStmt::Grow{ref(f.kv), num(1)}});
         // The same grow appears in the leg and after the fork. The expected position is in block
         // 3, the leg, so the parent's own grow is not the one refused.
         f.b.in_server(f.hold(ref(f.kv), f.body({CStmt::Fork{leg}, CStmt::Grow{ref(f.kv), num(1)}})));
         f.b.in_server(CStmt::Join{});
       },
       {"session: `grow kv` outside a hold of `kv`: it acts on an enclosing hold's allocation, or "
        "on the session's lease of it",
        StmtPos{3, 0}}},
      {"the parent's holds are back after the leg",
       [](Fixture& f) {
         std::size_t leg = f.body({});
         // An empty leg leaves nothing to refuse, so this fails only if the walk forgets to bring
         // the parent's holds back after the leg.
         f.b.in_server(f.hold(ref(f.kv), f.body({CStmt::Fork{leg}, CStmt::Grow{ref(f.kv), num(1)}})));
         f.b.in_server(CStmt::Join{});
       },
       {""}},
  });
}

// A connector's blocks have no hold statement around them. What counts as held comes from the
// engine's request instead: the memory pool in the load block, and the pools the request takes in
// the save block.
TEST(ValidateEnclosure, ConnectorHooks) {
  // E takes kv and kvs[0]; kv is its memory.
  auto engine = [](Fixture& f, bool memory) {
    f.b.request(f.gpu, {Taking{ref(f.kv), attr(kNew), std::nullopt},
                        Taking{ref(f.kvs, 4, num(0)), attr(kNew), std::nullopt}});
    if (memory) f.b.step_of(f.gpu).memory = f.kv;
    // The connector brings two blocks of its own, the load block being 3 in a fixture without
    // other bodies. A body made afterwards, such as `nested` below, is therefore block 5.
    return &f.b.connector(f.gpu, num(1), num(1));
  };
  const std::string lease_tail = ": it acts on an enclosing hold's allocation, or on the session's lease of it";
  run_cases({
      {"load into the memory pool",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, true);
         f.b.server(c->load->block, CStmt::Load{ref(f.kv), num(1)});
       },
       {""}},
      {"load into the memory pool of an engine without one",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, false);
         f.b.server(c->load->block, CStmt::Load{ref(f.kv), num(1)});
       },
       {"a connector: `load kv` outside a hold of `kv`: it acts on an enclosing hold's allocation",
        StmtPos{3, 0}}},
      {"load into another pool the request takes",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, true);
         f.b.server(c->load->block, CStmt::Load{ref(f.kvs, 4, num(0)), num(1)});
       },
       {"a connector: `load kvs[…]` outside a hold of `kvs[…]`: it acts on an enclosing hold's "
        "allocation",
        StmtPos{3, 0}}},
      {"save grows every pool the request takes",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, true);
         // This pool is not the engine's memory. It is accepted because the request takes
         // `kvs[0]`, written with the same index.
         f.b.server(c->save->block, CStmt::Grow{ref(f.kvs, 4, num(0)), num(1)});
       },
       {""}},
      {"release of a pool in the load block, without `from`",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, false);
         f.b.server(c->load->block, CStmt::Release{ref(f.kvs, 4, num(3))});
       },
       {"a connector: `release kvs[…]` outside a hold of `kvs[…]`" + lease_tail, StmtPos{3, 0}}},
      {"release of a pool in the load block, with `from`",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, false);
         c->from = f.i;
         // The request takes member 0 and not member 3, so it is `from` that permits this release
         // and not the request.
         f.b.server(c->load->block, CStmt::Release{ref(f.kvs, 4, num(3))});
       },
       {""}},
      {"with `from`, the release must stand directly in the load block",
       [&](Fixture& f) {
         ir::CConnector* c = engine(f, false);
         c->from = f.i;
         std::size_t nested = f.body({CStmt::Release{ref(f.kv, 1)}});
         f.b.server(c->load->block, CStmt::Branch{num(1), nested, f.body({})});
       },
       {"a connector: `release kv` outside a hold of `kv`" + lease_tail, StmtPos{5, 0}}},
      {"the connector before the session",
       [&](Fixture& f) {
         // An error of its own, placed in the session to compete with the connector's. One error
         // is reported, and it must be the connector's.
         f.b.in_server(CStmt::Grow{ref(f.kv), num(1)});
         ir::CConnector* c = engine(f, false);
         // Accepted, since the request takes `kv` and the save block may act on it. The same
         // shrink in the load block is the one reported.
         f.b.server(c->save->block, CStmt::Shrink{ref(f.kv), num(1)});
         f.b.server(c->load->block, CStmt::Shrink{ref(f.kv), num(1)});
       },
       {"a connector: `shrink kv` outside a hold of `kv`" + lease_tail, StmtPos{3, 0}}},
  });
}

TEST(ValidateEnclosure, EnclosedRestoresTheHolds) {
  Fixture f;
  const std::size_t deep = f.body({CStmt::Load{ref(f.kvs, 4, num(1)), num(1)}});
  const std::size_t mid = f.body({f.hold(ref(f.kvs, 4, num(0)), deep)});
  const std::size_t top = f.body({f.hold(ref(f.kv), mid)});
  const ir::CRef outer = ref(f.kvs, 4, num(2));
  // A `Held` keeps a pointer to the reference it was made from, so `outer` has to outlive this
  // vector.
  std::vector<ir::Held> holds{ir::enclosing(outer)};
  // The flags of the blocks entered are all lowered again, failure or not:
  // the next walk that shares them enters every block anew.
  const std::vector<char> lowered(f.p().blocks.size());
  // Has one flag for each block, all zero, and is sized after the last block was made. Both walks
  // share it, so a flag left raised by the first would reach the second.
  std::vector<char> entered = lowered;
  for (int walk = 0; walk < 2; ++walk) {
    auto c = f.p().enclosed(top, holds, {}, entered);
    // Stops the test if the walk succeeds, because `c.error()` may be read only after a failure.
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), (ir::invalid("`load kvs[…]` outside a hold of `kvs[…]`: write the pool "
                                      "as the hold does, index included",
                                      StmtPos{deep, 0}, std::nullopt)));
    EXPECT_EQ(entered, lowered);
  }
  // The walk fails two holds deep, inside `kv` and `kvs[0]`. Both must be taken off again on the
  // error path, leaving just the entry passed in.
  ASSERT_EQ(holds.size(), 1u);
  // Compares addresses, so an equal copy of the reference would not do.
  EXPECT_EQ(holds[0].pool, &outer);
  EXPECT_EQ(holds[0].note, std::nullopt);
  const ir::CRef moving = ref(f.kvs, 4, queue_of(f.fifo));
  // The note says what makes an index move and is the wording used in the refusal of `grow
  // kvs[queue(S)]`. A constant index, as in `outer`, has none.
  EXPECT_EQ(ir::enclosing(moving).note, "the state or the clock");
}

}  // namespace
