// Programs come from IR JSON files: validation terminates and stays within
// its tables on any of them. Blocks that point at each other, references at
// the end of the index range, broken spill stages and very deep nesting.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "ir/validator.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CStmt;
using ir::StmtPos;
using ir::Taking;

// The largest index a program can name. The expected messages spell it out as
// 18446744073709551615, so they hold where `std::size_t` has 64 bits.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
// At one stack frame per level a walk this deep risks running out of call stack, and a walk that
// scans the rest of the nest again at each level takes about 100000 * 100000 / 2 = 5e9 steps.
constexpr std::size_t kDeep = 100000;

// Compared whole, so a rewording in the validator has to be repeated here. A `turn` or a `set` in
// the body does not satisfy this rule, which the cycles below rely on.
const std::string kLoop =
    "session: a `loop` must let time pass on every pass through its body: a `run`, a `hold` whose "
    "body does, or `end` on every path";

// Stores `body` as given and makes no block for it, so a caller can pass the block that the hold
// itself stands in, or an index past the table.
CStmt::Hold hold_of(ir::CRef pool, std::size_t body) {
  CStmt::Hold h;
  h.pools.push_back(Taking{std::move(pool), num(1), std::nullopt});
  h.body = body;
  return h;
}

CStmt::Run run_on(std::size_t stage, ir::CExpr work) {
  CStmt::Run r;
  r.stage = ref(stage);
  r.work = std::move(work);
  return r;
}

// Turns the result round: nullopt means that the statements passed.
std::optional<ir::Invalid> statements(const ir::Program& p) {
  auto c = p.validate_statements();
  if (c) return std::nullopt;
  return c.error();
}

// The blocks here are linked only to each other. The walk that reports a block reached twice
// starts from the program's roots and does not meet them, but the checks on each statement do. So
// a cycle gets as far as the analyses, which have to stop by themselves.
TEST(ValidateRobust, CyclesAmongBlocksNothingReaches) {
  {
    // A loop whose body is its own block.
    Builder b;
    const std::size_t self = b.block();
    b.server(self, CStmt::Loop{self});
    EXPECT_EQ(statements(b.program()), (ir::invalid(kLoop, StmtPos{self, 0}, std::nullopt)));
    ir::Validator v(b.program());
    EXPECT_FALSE(v.lets_time_pass(self));
    EXPECT_EQ(v.leg_may_not(CStmt::Loop{self}), std::nullopt);
  }
  {
    // A hold whose body is its own block, looped over from another.
    Builder b;
    const std::size_t kv = b.pool("kv", 10);
    const std::size_t self = b.block();
    const std::size_t looping = b.block();
    b.server(self, hold_of(ref(kv, 1, attr(kNew)), self));
    b.server(self, CStmt::Set{kNew, num(1)});
    b.server(looping, CStmt::Loop{self});
    EXPECT_EQ(statements(b.program()), (ir::invalid(kLoop, StmtPos{looping, 0}, std::nullopt)));
    const ir::Program& p = b.program();
    // The hold contributes `kCached` and `kComputed`, which admission sets, and the `set`
    // contributes `kNew`. Entering `self` again through the hold's body would list them a second
    // time.
    EXPECT_EQ(p.assigned(self), (std::vector<std::size_t>{kCached, kComputed, kNew}));
    // The body is the block being walked: reached again, it adds nothing.
    std::vector<ir::Held> holds;
    // One flag per block, indexed by block number, so it has to be as long as `blocks`.
    std::vector<char> entered(p.blocks.size());
    EXPECT_TRUE(p.enclosed(self, holds, {}, entered));
    EXPECT_TRUE(holds.empty());
    ir::Validator v(p);
    EXPECT_EQ(v.leg_may_not(hold_of(ref(kv), self)), std::nullopt);
  }
  {
    // Two blocks that own each other, with a turn in the cycle; a fork's
    // leg and a loop both lead into it.
    Builder b;
    const std::size_t a = b.block(), c = b.block();
    b.server(a, CStmt::Branch{num(1), c, c});
    b.server(c, CStmt::Loop{a});
    b.server(c, CStmt::Turn{});
    const std::size_t forking = b.block();
    b.server(forking, CStmt::Fork{a});
    // Without a `join` the fork would break a rule of its own. Its leg also reaches a `turn`, but
    // the loop in `c` is the error expected first.
    b.server(forking, CStmt::Join{});
    auto got = statements(b.program());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (ir::invalid(kLoop, StmtPos{c, 0}, std::nullopt)));
    ir::Validator v(b.program());
    // A `fork` answers for itself, although its leg reaches a `turn`. The loop below is allowed as
    // such, and its answer is the `turn` found through `a` and then `c`.
    EXPECT_EQ(v.leg_may_not(CStmt::Fork{a}), "fork");
    EXPECT_EQ(v.leg_may_not(CStmt::Loop{a}), "`turn`");
    // No `set` stands in the cycle: the `turn` counts as changing the attributes, so the list is
    // as long as their table.
    EXPECT_EQ(b.program().assigned(a).size(), b.program().attrs.size());
  }
}

TEST(ValidateRobust, ReferencesAtTheEndOfTheRange) {
  struct Row {
    const char* name;
    CStmt stmt;
    std::string message;
  };
  // A reference prints as its first index and the index after its last. Here that end is 2^64, one
  // more than the type can hold: a sum that wrapped would read 0, and a range check made on it
  // could let the reference through.
  const std::string top = "18446744073709551615..18446744073709551616 out of range";
  // Where a row has two faults, as the hold with a bad pool and a bad body, the pool is reported.
  // The index 1e21 is larger than any `std::size_t`, so it has to be compared as a floating-point
  // number: converting it first would be undefined.
  const std::vector<Row> rows = {
      {"drop", CStmt::Drop{ref(kMax)}, "pool reference " + top},
      {"grow of none", CStmt::Grow{ref(0, 0), num(1)}, "pool reference 0..0 out of range"},
      {"run", run_on(kMax, num(1)), "stage reference " + top},
      {"request of none", CStmt::Request{ref(0, 0), num(1), num(1)},
       "stage reference 0..0 out of range"},
      {"request past the end", CStmt::Request{ref(1, kMax), num(1), num(1)},
       "stage reference 1..18446744073709551616 out of range"},
      {"hold", hold_of(ref(kMax), kMax), "pool reference " + top},
      {"cost target", CStmt::Set{kNew, cost(stage_target(kMax), num(1))},
       "cost resource is out of range"},
      {"an index past the end",
       CStmt::Set{kNew, call(ir::Fun::Used, {pool_arg(ref(0, 1, num(1e21)))})},
       "pool index 1000000000000000000000: a member of an array of 1 is 0 to 0"},
      {"a huge block", CStmt::Loop{kMax}, "block 18446744073709551615 out of range"},
      {"a huge fork", CStmt::Fork{kMax}, "block 18446744073709551615 out of range"},
  };
  for (const Row& r : rows) {
    Builder b;
    b.pool("kv", 10);
    b.engine("E");
    // Nothing owns this block, so the tree walk does not follow `kMax` out of it. That walk would
    // report the bad body itself, without `session: ` and without a position.
    const std::size_t orphan = b.block();
    b.server(orphan, r.stmt);
    auto got = statements(b.program());
    ASSERT_TRUE(got) << r.name;
    EXPECT_EQ(got->message, "session: " + r.message) << r.name;
    EXPECT_EQ(got->at, (StmtPos{orphan, 0})) << r.name;
  }
}

TEST(ValidateRobust, AnalysesBeforeTheirStatementsRangeChecks) {
  // A fork looks into its leg and a loop into its body before the
  // statements there are checked: holds on pools, bodies and leases past
  // every table.
  Builder b;
  const std::size_t fifo = b.fifo("S");
  // The order of these calls matters: `forks` and `looping` get lower numbers than `body` and
  // `leg`, so they look into those blocks before the statements there are checked.
  const std::size_t forks = b.block(), looping = b.block(), inner = b.block(), body = b.block(),
                    leg = b.block();
  b.server(forks, CStmt::Fork{leg});
  b.server(forks, CStmt::Join{});
  b.server(looping, CStmt::Loop{body});
  b.server(inner, run_on(fifo, num(1)));
  // The reference starts at kMax and counts kMax members, so its end is 2 * 18446744073709551615 =
  // 36893488147419103230, which needs 65 bits. The lease below names one member from the same
  // start, so it does not match the hold.
  CStmt::Hold h = hold_of(ref(kMax, kMax), inner);
  h.lease = ir::Lease{ref(kMax), num(1)};
  b.server(body, h);
  b.server(body, hold_of(ref(7, 2), kMax));
  b.server(body, CStmt::Branch{num(1), kMax, kMax - 1});
  b.server(leg, hold_of(ref(kMax, 1), kMax));
  b.server(leg, CStmt::While{num(1), kMax});
  auto got = statements(b.program());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->message,
            "session: pool reference 18446744073709551615..36893488147419103230 out of range");
  EXPECT_EQ(got->at, (StmtPos{body, 0}));
  // The analyses answer on what they can read.
  ir::Validator v(b.program());
  // Time passes in `body` through its first hold, whose block `inner` has a `run`, although the
  // hold's pool does not exist. In `leg` both bodies are past the table, and such a body lets no
  // time pass.
  EXPECT_TRUE(v.lets_time_pass(body));
  EXPECT_FALSE(v.lets_time_pass(leg));
  EXPECT_EQ(v.leg_may_not(CStmt::Loop{leg}), std::nullopt);
  // One pair for each of the two holds in `body`: repeats stay in the list, and blocks out of
  // range add nothing.
  EXPECT_EQ(b.program().assigned(body),
            (std::vector<std::size_t>{kCached, kComputed, kCached, kComputed}));
  std::vector<ir::Held> holds;
  std::vector<char> entered(b.program().blocks.size());
  auto c = b.program().enclosed(body, holds, {}, entered);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), (ir::invalid("`lease ?`: the hold does not take that pool (write it as the "
                                    "hold does, index included)",
                                    StmtPos{body, 0}, std::nullopt)));
}

TEST(ValidateRobust, BrokenConnectorsAndSpills) {
  Builder b;
  const std::size_t kv = b.pool("kv", 10);
  const std::size_t e = b.engine("E");
  // Preemption is what makes an index that reads `cached` an error in the second half of this
  // test.
  b.program().pools[kv].preempt = ir::Preempt::By{{num(1)}, false};
  b.program().pools[kv].spill = ir::CSpill{kMax, kMax, num(1), num(1)};
  b.request(e, {Taking{ref(kMax), num(1), std::nullopt}, Taking{ref(0, kMax), num(1), std::nullopt},
                Taking{ref(kMax, kMax, attr(kNew)), num(1), std::nullopt}});
  b.step_of(e).memory = kMax;
  ir::CConnector& c = b.connector(e, num(1), num(1));
  // A connector's hook is a block that starts outside any hold, so a `load` there has no
  // allocation to act on.
  b.server(c.load->block, CStmt::Load{ref(kv), num(1)});
  b.server(c.save->block, hold_of(ref(kv, 1, attr(kCached)), b.block()));
  b.in_server(CStmt::Request{ref(e), num(1), num(1)});
  auto got = statements(b.program());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ir::invalid("a connector: `load kv` outside a hold of `kv`: it acts on an "
                               "enclosing hold's allocation",
                               StmtPos{c.load->block, 0}, std::nullopt)));
  // Emptying the load hook uncovers the next error, in the save hook.
  b.program().blocks[c.load->block].clear();
  got = statements(b.program());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ir::invalid("a connector: `hold kv[cached]`: `kv` may preempt it, and it is "
                               "admitted anew and reads the index again, which reads the state, "
                               "the clock, or the `cached` and `computed` that admission and "
                               "preemption set; name the member in another attribute",
                               StmtPos{c.save->block, 0}, std::nullopt)));
  // The session requests from `E`, the only stage, so none is left over. The spill's stage is kMax
  // and must not be used to look one up.
  EXPECT_EQ(b.program().unreached_stage(), std::nullopt);
}

// Builds `depth` blocks, each the body of one statement of the block before
// it, from the session block; `link(b, next)` puts the statement owning
// `next` into block b. Returns the innermost block.
template <class Link>
std::size_t chain(Builder& b, std::size_t depth, Link link) {
  // Built in a loop, so that making the nest needs no deep stack itself. With a depth of 0 the
  // session block is returned.
  std::size_t at = kSessionBlock;
  for (std::size_t k = 0; k < depth; ++k) {
    const std::size_t next = b.block();
    link(at, next);
    at = next;
  }
  return at;
}

TEST(ValidateRobust, DeepNesting) {
  {
    // Holds inside holds, each indexed by an attribute that nothing inside
    // changes, with pool statements at every depth.
    Builder b;
    const std::size_t kvs = b.pool_array("kvs", 2, 10);
    const std::size_t other = b.pool("other", 10);
    const std::size_t s = b.fifo("S");
    const std::size_t i = b.attr("i");
    // Each block has its hold at 0 and the `grow` and `shrink` after it, which act on the hold of
    // the block above. The session block has none above it, which gives the first error.
    const std::size_t last = chain(b, kDeep, [&](std::size_t at, std::size_t next) {
      b.server(at, hold_of(ref(kvs, 2, attr(i)), next));
      b.server(at, CStmt::Grow{ref(kvs, 2, attr(i)), num(1)});
      b.server(at, CStmt::Shrink{ref(kvs, 2, attr(i)), num(1)});
    });
    b.server(last, CStmt::Set{kNew, num(1)});
    b.server(last, hold_of(ref(other), b.block()));
    b.server(last, run_on(s, num(1)));
    EXPECT_EQ(statements(b.program()),
              (ir::invalid("session: `grow kvs[…]` outside a hold of `kvs[…]`: it acts on an "
                           "enclosing hold's allocation, or on the session's lease of it",
                           StmtPos{kSessionBlock, 1}, std::nullopt)));
    b.program().blocks[kSessionBlock].resize(1);
    EXPECT_EQ(statements(b.program()), std::nullopt);
    // The innermost block changes the index that every hold reads.
    b.server(last, CStmt::Set{i, num(1)});
    EXPECT_EQ(statements(b.program()),
              (ir::invalid("session: `hold kvs[i]`: its body changes `i`, which the index reads, "
                           "so the member read at admission, at a statement inside and after a "
                           "preemption may differ; set it before the hold",
                           StmtPos{kSessionBlock, 0}, std::nullopt)));
    // Two slots for each of the kDeep holds, two for the hold on `other`, and one each for the
    // `set` of `kNew` and of `i`: 200004.
    EXPECT_EQ(b.program().assigned(kSessionBlock).size(), 2 * kDeep + 4);
  }
  {
    // Loops inside loops: every loop asks whether its body lets time pass.
    Builder b;
    const std::size_t s = b.fifo("S");
    const std::size_t last = chain(b, kDeep, [&](std::size_t at, std::size_t next) {
      b.server(at, CStmt::Loop{next});
    });
    b.server(last, run_on(s, num(1)));
    EXPECT_EQ(statements(b.program()), std::nullopt);
    EXPECT_EQ(b.program().unreached_stage(), std::nullopt);
    b.program().blocks[last].clear();
    EXPECT_EQ(statements(b.program()), (ir::invalid(kLoop, StmtPos{kSessionBlock, 0}, std::nullopt)));
  }
  {
    // A fork whose leg nests branches deep down to an `end`.
    Builder b;
    const std::size_t leg = b.block();
    b.in_server(CStmt::Fork{leg});
    b.in_server(CStmt::Join{});
    std::size_t at = leg;
    for (std::size_t k = 0; k < kDeep; ++k) {
      const std::size_t then = b.block(), other = b.block();
      b.server(at, CStmt::Branch{attr(kNew), then, other});
      // Goes down the else arm when k is even and the then arm when it is odd, so neither arm may
      // cost a stack frame per level.
      at = k % 2 ? then : other;
    }
    b.server(at, CStmt::End{});
    EXPECT_EQ(statements(b.program()),
              (ir::invalid("session: a `fork`'s leg may not `end`: a leg is a part of the request "
                           "beside it, and the session turns, ends, forks and joins",
                           StmtPos{kSessionBlock, 0}, std::nullopt)));
  }
  {
    // Every step of validation on holds, loops and branches nested deep.
    Builder b;
    const std::size_t s = b.fifo("S");
    const std::size_t kv = b.pool("kv", 10);
    std::size_t at = kSessionBlock;
    for (std::size_t k = 0; k < kDeep; ++k) {
      const std::size_t next = b.block();
      if (k % 3 == 0) {
        CStmt::Hold h;
        h.pools.push_back(Taking{ref(kv), cost(pool_target(kv), num(1)), std::nullopt});
        h.body = next;
        b.server(at, h);
      } else if (k % 3 == 1) {
        b.server(at, CStmt::Loop{next});
      } else {
        const std::size_t other = b.block();
        // The loop around this branch needs a `run` or an `end` on every path, so an empty arm
        // would fail it.
        b.server(other, CStmt::End{});
        b.server(at, CStmt::Branch{attr(kNew), next, other});
      }
      at = next;
    }
    // The last k is 99999, a multiple of 3, so this `run` is in a hold's body. It is what lets the
    // loops above pass.
    b.server(at, run_on(s, cost(stage_target(s), num(1))));
    const auto v = b.program().validate();
    EXPECT_TRUE(v) << v.error();
  }
  {
    // A fork under holds nested deep: its leg starts without them.
    Builder b;
    const std::size_t kv = b.pool("kv", 10);
    const std::size_t last = chain(b, kDeep, [&](std::size_t at, std::size_t next) {
      b.server(at, hold_of(ref(kv), next));
      b.server(at, CStmt::Grow{ref(kv), num(1)});
    });
    const std::size_t leg = b.block();
    b.server(last, CStmt::Fork{leg});
    b.server(last, CStmt::Join{});
    b.server(leg, CStmt::Shrink{ref(kv), num(1)});
    // The session's own `grow` has no enclosing hold either, but it is statement 1. The walk
    // follows the hold at statement 0 down to the leg first, so the leg's error is the one
    // reported.
    EXPECT_EQ(statements(b.program()),
              (ir::invalid("session: `shrink kv` outside a hold of `kv`: it acts on an enclosing "
                           "hold's allocation, or on the session's lease of it",
                           StmtPos{leg, 0}, std::nullopt)));
    b.program().blocks[kSessionBlock].pop_back();
    b.program().blocks[leg].clear();
    EXPECT_EQ(statements(b.program()), std::nullopt);
  }
}

}  // namespace
