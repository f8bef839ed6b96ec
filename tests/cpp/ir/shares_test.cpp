// Stage shares: which stages runs over several stages join, and the one
// policy of each fabric.
#include <gtest/gtest.h>

#include "support/builder.h"

namespace {

using namespace build;
using ir::Share;
using Shares = std::vector<std::optional<Share>>;

// The work is the plain number 1, which `stage_shares` accepts in these tests. Validation wants a
// cost on the stages instead, so the last test replaces it before it validates.
ir::CStmt run_on(ir::CRef stage, std::vector<ir::CRef> also = {},
                 std::optional<Share> share = std::nullopt) {
  ir::CStmt::Run r;
  r.stage = std::move(stage);
  r.work = num(1);
  r.also = std::move(also);
  r.share = share;
  return r;
}

// An empty stage table gives a successful result with an empty list, not a failure.
TEST(StageShares, NoStagesNoShares) {
  Builder b;
  auto shares = b.program().stage_shares();
  ASSERT_TRUE(shares.ok());
  EXPECT_TRUE(shares->empty());
}

// The result has one entry per stage, so an array of 4 gives four entries. A run that picks one
// member and has no `also` joins nothing, so `Shares(4)`, four empty options, is expected.
TEST(StageShares, ArrayRunWithoutAlsoNeedsNoShare) {
  Builder b;
  std::size_t s = b.stage_array("link", 4, ir::CStageKind::Ps{num(1)});
  b.in_server(run_on(ref(s, 4, attr(kSerial))));
  auto shares = b.program().stage_shares();
  ASSERT_TRUE(shares.ok()) << shares.error().message;
  EXPECT_EQ(*shares, Shares(4));
}

// Stages take indices in declaration order: a is 0, other 1, c 2, d 3. The runs a-c and c-d meet
// in c, so 0, 2 and 3 form one fabric. The lone run on `other` leaves entry 1 empty.
TEST(StageShares, MaxMinSpreadsOverItsFabricOnly) {
  Builder b;
  std::size_t a = b.ps("a", num(1));
  std::size_t other = b.ps("other", num(1));
  std::size_t c = b.ps("c", num(1));
  std::size_t d = b.ps("d", num(1));
  b.in_server(run_on(ref(other)));
  b.in_server(run_on(ref(a), {ref(c)}, Share::MaxMin));
  b.in_server(run_on(ref(c), {ref(d)}, Share::MaxMin));
  auto shares = b.program().stage_shares();
  ASSERT_TRUE(shares.ok()) << shares.error().message;
  EXPECT_EQ(*shares, (Shares{Share::MaxMin, std::nullopt, Share::MaxMin, Share::MaxMin}));
}

TEST(StageShares, ArrayMembersJoinAndLeaveOutWhatLiesBeyondTheTable) {
  Builder b;
  std::size_t solo = b.ps("solo", num(1));
  // `solo` is stage 0 and `link` is stages 1 and 2, so `link + 1` with count 3 claims 2, 3 and 4
  // in a table of three. Stage 1 is joined by no run and stays empty.
  std::size_t link = b.stage_array("link", 2, ir::CStageKind::Ps{num(1)});
  // The also reference claims three members from the last stage: only that
  // one is in the table.
  b.in_server(run_on(ref(solo), {ref(link + 1, 3)}, Share::Bottleneck));
  auto shares = b.program().stage_shares();
  ASSERT_TRUE(shares.ok()) << shares.error().message;
  EXPECT_EQ(*shares, (Shares{Share::Bottleneck, std::nullopt, Share::Bottleneck}));

  // A reference with count 2 joins both members, count 0 counts as one.
  Builder c;
  std::size_t x = c.ps("x", num(1));
  std::size_t arr = c.stage_array("arr", 2, ir::CStageKind::Ps{num(1)});
  c.in_server(run_on(ir::CRef{x, 0, std::nullopt}, {ref(arr, 2)}, Share::MaxMin));
  shares = c.program().stage_shares();
  ASSERT_TRUE(shares.ok());
  EXPECT_EQ(*shares, (Shares{Share::MaxMin, Share::MaxMin, Share::MaxMin}));
}

// Neither 7 nor 9 is in a table of one stage. The run has an `also` and no share, which fails for
// stages in the table, but here it joins none of them and is no error.
TEST(StageShares, RunEntirelyBeyondTheTableIsPassedOver) {
  Builder b;
  b.ps("s", num(1));
  b.in_server(run_on(ref(7), {ref(9)}));
  auto shares = b.program().stage_shares();
  ASSERT_TRUE(shares.ok());
  EXPECT_EQ(*shares, Shares(1));
}

TEST(StageShares, RunWithoutShareFailsAtItsPosition) {
  Builder b;
  std::size_t s = b.stage_array("up", 2, ir::CStageKind::Ps{num(1)});
  std::size_t t = b.ps("down", num(1));
  // The block is made first because the loop needs its index; the runs are added to it afterwards.
  std::size_t body = b.block();
  b.in_server(ir::CStmt::Loop{body});
  // This run covers two members through its count, without an `also`, and needs no share. The
  // failure is therefore the next run's, at position 1 of the body.
  b.server(body, run_on(ref(s, 2)));
  b.server(body, run_on(ref(s, 2, attr(kSerial)), {ref(t)}));
  auto shares = b.program().stage_shares();
  ASSERT_FALSE(shares.ok());
  EXPECT_EQ(shares.error(),
            ir::invalid("the run over several stages from stage `up` names no `share`: "
                        "`share.maxmin` or `share.bottleneck`",
                        ir::StmtPos{body, 1}, std::nullopt, "up"));
}

TEST(StageShares, DisagreeingRunNamesEveryStageOfTheFabric) {
  // A (s, t; maxmin), B (u, v; bottleneck), later C (t, u; maxmin): C makes
  // one fabric of all four before any policy is given, so B disagrees with
  // the maxmin that A gave it.
  Builder b;
  std::size_t s = b.ps("s", num(1));
  std::size_t t = b.stage_array("t", 2, ir::CStageKind::Ps{num(1)});
  std::size_t u = b.ps("u", num(1));
  std::size_t v = b.ps("v", num(1));
  std::size_t w = b.ps("w", num(1));
  // `w` takes statement 0, so A, B and C are statements 1, 2 and 3, and the failure lies at 2. `w`
  // is in no joint run and is missing from the message, while the two members of `t` give one
  // name.
  b.in_server(run_on(ref(w)));
  b.in_server(run_on(ref(s), {ref(t, 2)}, Share::MaxMin));
  b.in_server(run_on(ref(u), {ref(v)}, Share::Bottleneck));
  b.in_server(run_on(ref(t + 1), {ref(u)}, Share::MaxMin));
  auto shares = b.program().stage_shares();
  ASSERT_FALSE(shares.ok());
  EXPECT_EQ(shares.error(),
            (ir::invalid("this run names `share.bottleneck`, and an earlier run on its fabric "
                         "`share.maxmin`: runs join the stages `s`, `t`, `u`, `v`, so their "
                         "flows are solved together, and one fabric has one policy",
                         ir::StmtPos{kSessionBlock, 2}, std::nullopt)));
}

TEST(StageShares, FirstFailureInStatementOrderWins) {
  // Blocks in table order: the init block's run is remembered before the
  // session's, whichever runs first.
  Builder b;
  std::size_t s = b.ps("s", num(1));
  std::size_t t = b.ps("t", num(1));
  // This run names no share and would fail too, but the session block comes later in the table
  // than the init block, so the clash at init statement 1 is returned instead.
  b.in_server(run_on(ref(s), {ref(t)}));
  b.in_init(run_on(ref(t), {ref(s)}, Share::Bottleneck));
  b.in_init(run_on(ref(s), {ref(t)}, Share::MaxMin));
  auto shares = b.program().stage_shares();
  ASSERT_FALSE(shares.ok());
  EXPECT_EQ(shares.error(),
            (ir::invalid("this run names `share.maxmin`, and an earlier run on its fabric "
                         "`share.bottleneck`: runs join the stages `s`, `t`, so their flows are "
                         "solved together, and one fabric has one policy",
                         ir::StmtPos{kInitBlock, 1}, std::nullopt)));
}

TEST(StageShares, ValidationReturnsTheFailureUnchanged) {
  Builder b;
  std::size_t s = b.ps("s", num(1));
  std::size_t t = b.ps("t", num(2));
  b.in_session(ir::CStmt::Turn{});
  ir::CStmt joint = run_on(ref(s), {ref(t)});
  // A run over two stages must be priced on both, so the work becomes a joint cost. The missing
  // share is then the one thing left to fail.
  std::get<ir::CStmt::Run>(joint).work = cost(ir::joint({stage_target(s), stage_target(t)}), num(1));
  std::size_t at = b.in_server(joint);
  b.in_session(ir::CStmt::End{});
  ir::Program::Check c = b.program().validate_located();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), ir::invalid("the run over several stages from stage `s` names no "
                                   "`share`: `share.maxmin` or `share.bottleneck`",
                                   ir::StmtPos{kSessionBlock, at}, std::nullopt, "s"));

  // The share is set in the same program, so the pass that follows is due to this field alone.
  std::get<ir::CStmt::Run>(b.program().blocks[kSessionBlock][at]).share = Share::Bottleneck;
  c = b.program().validate_located();
  EXPECT_TRUE(c.ok()) << c.error().message;
  auto shares = b.program().stage_shares();
  ASSERT_TRUE(shares.ok());
  EXPECT_EQ(*shares, (Shares{Share::Bottleneck, Share::Bottleneck}));
}

}  // namespace
