// Validation's entry points: the order of the steps, the places of the
// statements a failure names, and the stage that nothing reaches.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CStmt;

using ir::Wording;

TEST(ValidateEntry, StatementsNamedAreWrittenWhereShown) {
  struct Row {
    Wording said;
    const char* shown;  // what `validate` writes: an IR has no source
  };
  const Row rows[] = {
      {Wording::compose("x {} y", {Wording::naming(ir::StmtPos{3, 4})}), "x block 3, statement 4 y"},
      {Wording::compose("{} and {}.", {Wording::naming(ir::StmtPos{3, 4}), Wording::naming(ir::StmtPos{0, 1})}),
       "block 3, statement 4 and block 0, statement 1."},
      {Wording::naming(ir::StmtPos{18446744073709551615u, 0}), "block 18446744073709551615, statement 0"},
      // Text that looks like a place, or like anything else, is only text.
      {Wording::compose("`{}` at {}", {"⟨3.4⟩", Wording::naming(ir::StmtPos{3, 4})}),
       "`⟨3.4⟩` at block 3, statement 4"},
      {"⟨3.4⟩ ⟨1.2.3⟩ ⟨+3.+4⟩ {}", "⟨3.4⟩ ⟨1.2.3⟩ ⟨+3.+4⟩ {}"},
      {"block 1, statement 2 at 3:4", "block 1, statement 2 at 3:4"},
      {"no place", "no place"},
      {"", ""},
      // Nested wordings keep their places where their text lands.
      {Wording::compose("({}; {})", {Wording::compose("a {}", {Wording::naming(ir::StmtPos{3, 4})}),
                                     Wording::compose("{}{}", {"b ", Wording::naming(ir::StmtPos{5, 6})})}),
       "(a block 3, statement 4; b block 5, statement 6)"},
  };
  for (const Row& r : rows) EXPECT_EQ(diagnostic::render(ir::invalid(r.said)), r.shown);
}

TEST(ValidateEntry, VersionFirst) {
  Builder b;
  b.program().version = 13;
  b.program().session = 77;
  b.fifo("never_run");
  auto located = b.program().validate_located();
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(), ir::invalid("IR version 13 (this interpreter reads 14)"));
  auto plain = b.program().validate();
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "IR version 13 (this interpreter reads 14)");
}

TEST(ValidateEntry, StatementFailureKeepsItsPosition) {
  Builder b;
  b.in_server(CStmt::Set{kSerial, num(1)});
  auto located = b.program().validate_located();
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().at, (ir::StmtPos{kSessionBlock, 0}));
  EXPECT_EQ(b.program().validate().error(),
            "session: `serial` is the session's number, which the run assigns; set another "
            "attribute");
}

// Validation types each statement right after the statement checks pass it;
// the type step's answer still comes in its turn: after every statement
// check, the fabrics and the declarations, and its own checks before the
// statements' first.
TEST(ValidateEntry, TypeFailuresComeInTheirTurn) {
  const std::string untyped =
      "resource use requires its cost type; convert the quantity with cost(resource, expression)";
  struct Row {
    const char* what;
    void (*also)(Builder& b, std::size_t stage);
    std::string message;
    std::optional<ir::StmtPos> at;
  };
  const Row rows[] = {
      {"the first statement that fails typing",
       [](Builder& b, std::size_t s) { b.in_server(stmts::run(ref(s), num(2))); }, untyped,
       ir::StmtPos{kSessionBlock, 0}},
      {"a later statement check",
       [](Builder& b, std::size_t) { b.in_server(CStmt::Observe{4, num(1)}); },
       "session: observation 4 out of range", ir::StmtPos{kSessionBlock, 1}},
      {"a declaration", [](Builder& b, std::size_t) { b.program().warmup = 1000; },
       "run: need 0 <= warmup < horizon", std::nullopt},
      {"the type step's own checks before the statements'",
       [](Builder& b, std::size_t s) { b.gauge("g", cost(stage_target(s), num(1))); },
       "resource declarations, gauges and claims use ordinary quantities, not session resource "
       "costs",
       std::nullopt},
  };
  for (const Row& r : rows) {
    Builder b;
    const std::size_t s = b.fifo("s");
    b.in_server(stmts::run(ref(s), num(1)));
    r.also(b, s);
    auto located = b.program().validate_located();
    ASSERT_FALSE(located) << r.what;
    EXPECT_EQ(located.error(), (ir::invalid(r.message, r.at, std::nullopt))) << r.what;
  }
  // Alone, the type step answers as it does within validation.
  Builder b;
  const std::size_t s = b.fifo("s");
  b.in_server(stmts::run(ref(s), num(1)));
  auto typed = b.program().validate_types();
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), (ir::invalid("resource use requires its cost type; convert the quantity "
                                        "with cost(resource, expression)",
                                        ir::StmtPos{kSessionBlock, 0}, std::nullopt)));
}

// The unreached stage's failure as validation shows it.
std::string unreached(const ir::Program& p, std::size_t stage) { return diagnostic::render(p.unreached_message(stage)); }

const std::string kStageTail =
    " is run by no statement: no request reaches it, so the deployment view would leave it "
    "out\nhelp: run it, or call an entry of its queue, from the server or a gateway's `route`; or "
    "remove it";

TEST(ValidateEntry, UnreachedStage) {
  {
    Builder b;
    EXPECT_EQ(b.program().unreached_stage(), std::nullopt);
    EXPECT_TRUE(b.program().validate());
  }
  {
    // Two unreached: the lower index.
    Builder b;
    std::size_t a = b.fifo("a");
    b.fifo("b");
    std::size_t c = b.delay("c");
    ir::CStmt::Run r;
    r.stage = ref(a);
    r.work = num(1);
    b.in_server(r);
    EXPECT_EQ(b.program().unreached_stage(), 1u);
    b.program().blocks[kSessionBlock].clear();
    EXPECT_EQ(b.program().unreached_stage(), 0u);
    EXPECT_EQ(unreached(b.program(), a), "stage `a`" + kStageTail);
    EXPECT_EQ(unreached(b.program(), c), "stage `c`" + kStageTail);
  }
  {
    // Run stages, `also` stages, request targets and spill stages reach; a
    // run over a family reaches every member.
    Builder b;
    std::size_t fam = b.stage_array("fam", 3, ir::CStageKind::Fifo{1});
    std::size_t also = b.ps("also", num(2));
    std::size_t eng = b.engine("eng");
    std::size_t via = b.fifo("via");
    std::size_t kv = b.pool("kv", 10);
    std::size_t spill = b.pool("spill", 10);
    b.program().pools[kv].spill = ir::CSpill{spill, via, num(1), num(1)};
    ir::CStmt::Run r;
    r.stage = ref(fam, 3, attr(kNew));
    r.work = num(1);
    r.also = {ref(also)};
    std::size_t orphan = b.block();
    b.server(orphan, r);
    EXPECT_EQ(b.program().unreached_stage(), eng);
    EXPECT_EQ(unreached(b.program(), eng), "engine `eng`" + kStageTail);
    b.server(orphan, CStmt::Request{ref(eng), num(1), num(1)});
    EXPECT_EQ(b.program().unreached_stage(), std::nullopt);
  }
}

TEST(ValidateEntry, UnreachedNic) {
  Builder b;
  b.fifo("prefill.nic");
  b.fifo("a.nic.b");
  b.fifo(".nic");
  const ir::Program& p = b.program();
  EXPECT_EQ(p.unreached_stage(), 0u);
  EXPECT_EQ(unreached(p, 0),
            "error[E-nic-unused]: the NIC `prefill.nic` carries no copy: no relation or `transfer` "
            "runs on it, so no request reaches it and the deployment view would leave it out\n"
            "help: remove the `nic` of `prefill` (and what reads `prefill.nic`), or copy the KV over "
            "it: `kvt.nixl_pull` or `kvt.nixl_push` between `prefill` and another queue with a "
            "`nic`");
  EXPECT_EQ(unreached(p, 1), "stage `a.nic.b`" + kStageTail);
  EXPECT_EQ(unreached(p, 2),
            "error[E-nic-unused]: the NIC `.nic` carries no copy: no relation or `transfer` runs "
            "on it, so no request reaches it and the deployment view would leave it out\n"
            "help: remove the `nic` of `` (and what reads `.nic`), or copy the KV over it: "
            "`kvt.nixl_pull` or `kvt.nixl_push` between `` and another queue with a `nic`");
  // Pure: the same answer again.
  EXPECT_EQ(unreached(p, 0), unreached(p, 0));
  EXPECT_EQ(p.unreached_stage(), 0u);
}

TEST(ValidateEntry, UnreachedStageIsTheLastStep) {
  Builder b;
  b.engine("idle");
  auto located = b.program().validate_located();
  ASSERT_FALSE(located);
  // It is about the stage's declaration.
  EXPECT_EQ(located.error(), ir::invalid("engine `idle`" + kStageTail, std::nullopt, ir::Decl::Stage{0}));
  // A statement fault is reported before it.
  b.in_server(CStmt::Observe{4, num(1)});
  EXPECT_EQ(b.program().validate().error(), "session: observation 4 out of range");
}

TEST(ValidateEntry, UnreachedOnBrokenPrograms) {
  // Called on programs that failed validation: references are clipped to
  // the table and what lies outside it is skipped.
  Builder b;
  b.fifo("a");
  b.fifo("b");
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  std::size_t kv = b.pool("kv", 1);
  b.program().pools[kv].spill = ir::CSpill{77, max, num(1), num(1)};
  ir::CStmt::Run r;
  r.stage = ref(max, 2);
  r.work = num(1);
  r.also = {ref(1, max), ref(max, max)};
  b.in_server(r);
  b.in_server(CStmt::Request{ref(5, 0), num(1), num(1)});
  EXPECT_EQ(b.program().unreached_stage(), 0u);
  EXPECT_EQ(unreached(b.program(), max), "stage `?`" + kStageTail);
  EXPECT_EQ(b.program().validate().error(), "session: stage reference 18446744073709551615..18446744073709551617 out of range");
}

}  // namespace
