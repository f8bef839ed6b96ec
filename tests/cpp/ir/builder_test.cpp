// The shared program builder makes programs in the linker's shape.
#include "support/builder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace build;
using ir::Side;
using ir::Sides;

// Tests use these constants directly as attribute slots, so a change in their numbering stops the
// build here instead of shifting slots silently.
static_assert(kCached == 0 && kSerial == 1 && kTurnNo == 2 && kNew == 3 && kOut == 4 &&
              kThink == 5 && kMore == 6 && kForced == 7 && kComputed == 8);

TEST(Builder, MinimalProgramHasTheLinkersShape) {
  Builder b;
  const ir::Program& p = b.program();
  EXPECT_EQ(p.version, 14u);
  EXPECT_EQ(p.attrs, (std::vector<std::string>{"cached", "serial", "turn_no", "new", "out",
                                               "think", "more", "forced", "computed"}));
  // Listed in the order of the constants, so that each built-in slot can be compared with its own
  // position.
  const std::size_t slots[] = {p.slot_cached, p.slot_serial, p.slot_turn,
                               p.slot_new,    p.slot_out,    p.slot_think,
                               p.slot_more,   p.slot_forced, p.slot_computed};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(slots[i], i);
  // A fatal check: the loop below indexes both tables with the same slot.
  ASSERT_EQ(p.attr_types.size(), p.attrs.size());
  for (std::size_t s = 0; s < 9; ++s) {
    // `cached` and `computed` are values; the other seven built-ins are sizes.
    bool value = s == kCached || s == kComputed;
    EXPECT_EQ(p.attr_types[s], value ? ir::ValueType(ir::ValueType::Value{})
                                     : ir::ValueType(ir::ValueType::Size{}))
        << p.attrs[s];
  }
  EXPECT_EQ(p.init, kInitBlock);
  EXPECT_EQ(p.turn, kTurnBlock);
  EXPECT_EQ(p.session, kSessionBlock);
  EXPECT_EQ(p.blocks.size(), 3u);
  // One empty side list for each of the three blocks, since the two tables run in parallel.
  EXPECT_EQ(p.sides, (std::vector<Sides>{{}, {}, {}}));
  EXPECT_EQ(p.arrival, ir::CArrival(ir::CArrival::Closed{1}));
  EXPECT_TRUE(std::isfinite(p.horizon));
  // The same bounds that the declaration checks demand of a program's run settings.
  EXPECT_TRUE(0 <= p.warmup && p.warmup < p.horizon);
  EXPECT_TRUE(p.hidden.empty() && p.pools.empty() && p.stages.empty());
}

TEST(Builder, StatementsKeepSidesInShape) {
  Builder b;
  std::size_t think = b.attr("wait", ir::ValueType::Size{});
  // The built-ins fill slots 0 to 8, so the first added attribute gets 9.
  EXPECT_EQ(think, 9u);
  b.in_init(ir::CStmt::Set{think, num(1)});
  b.in_turn(ir::CStmt::Set{kNew, num(100)});
  b.in_session(ir::CStmt::Turn{});
  // Blocks 0 to 2 exist already, so this one takes index 3 and its sides form the last row of the
  // expected table.
  std::size_t body = b.block();
  std::size_t kv = b.pool("kv", 1000);
  std::size_t gpu = b.engine("gpu");
  b.in_server(ir::CStmt::Hold{{ir::Taking{ref(kv), attr(kNew), std::nullopt}},
                              std::nullopt, body, std::nullopt, std::nullopt, std::nullopt});
  // Appends to the named block, where `in_server` appends to the session block; both mark the
  // statement as the server's.
  b.server(body, ir::CStmt::Request{ref(gpu), attr(kNew), attr(kOut)});
  // The return value is the statement's index in the session block: the turn is 0, the hold 1 and
  // this end 2.
  EXPECT_EQ(b.in_session(ir::CStmt::End{}), 2u);
  const ir::Program& p = b.program();
  EXPECT_EQ(p.sides, (std::vector<Sides>{{Side::Workload},
                                                      {Side::Workload},
                                                      {Side::Workload, Side::Server, Side::Workload},
                                                      {Side::Server}}));
  for (std::size_t i = 0; i < p.blocks.size(); ++i)
    EXPECT_EQ(p.blocks[i].size(), p.sides[i].size());
  // Comparing a copy checks that programs are equal by content.
  ir::Program copy = p;
  EXPECT_EQ(copy, p);
}

TEST(Builder, ArraysEnginesAndRecords) {
  Builder b;
  std::size_t single = b.pool("kv", 10);
  // Array members occupy consecutive table entries and the call returns the first, so `shard + i`
  // reaches member `i`. They share one name and differ by index, while a single pool has none.
  std::size_t shard = b.pool_array("shard", 3, 5);
  EXPECT_EQ(shard, single + 1);
  ASSERT_EQ(b.program().pools.size(), 4u);
  EXPECT_EQ(b.program().pools[single].index, std::nullopt);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.program().pools[shard + i].name, "shard");
    EXPECT_EQ(b.program().pools[shard + i].index, i);
  }
  std::size_t link = b.stage_array("link", 2, ir::CStageKind::Fifo{1});
  std::size_t wait = b.delay("wait");
  std::size_t gpu = b.engine("gpu");
  EXPECT_EQ(ir::word(b.program().stages[link + 1].kind), "fifo");
  EXPECT_EQ(ir::word(b.program().stages[wait].kind), "delay");
  EXPECT_EQ(ir::word(b.program().stages[gpu].kind), "step");

  // Taken before the request is added, to show that `admitted` is the first attribute the request
  // creates.
  const std::size_t before = b.program().attrs.size();
  ir::CRequest& r = b.request(gpu, {ir::Taking{ref(single), ctx(ir::CtxVar::Known), std::nullopt}});
  EXPECT_EQ(r.records.admitted, before);
  const ir::Program& p = b.program();
  EXPECT_EQ(p.attrs[r.records.first], "gpu.first");
  // `gpu.reused` and `gpu.prefill` each name both an attribute and an observation; the `last_`
  // fields index the attributes, the others the observations.
  EXPECT_EQ(p.attrs[r.records.last_reused], "gpu.reused");
  EXPECT_EQ(p.attrs[r.records.last_prefill], "gpu.prefill");
  EXPECT_EQ(p.observes[r.records.reused], "gpu.reused");
  EXPECT_EQ(p.observes[r.records.prefill], "gpu.prefill");
  ir::CConnector& c = b.connector(gpu, num(4), std::nullopt);
  ASSERT_TRUE(c.load.has_value());
  EXPECT_FALSE(c.save.has_value());
  // The load brings a block of its own, added last, and the side table grows with it.
  EXPECT_EQ(c.load->block, b.program().blocks.size() - 1);
  EXPECT_EQ(b.program().sides.size(), b.program().blocks.size());
  EXPECT_EQ(b.program().attrs[c.load_done], "gpu.load_done");
  EXPECT_EQ(b.program().attr_types.size(), b.program().attrs.size());
}

}  // namespace
