// KV connectors: the driver's refusal of a load into an untaken memory pool,
// the load and save hooks built as server statements, what a connector to a
// KV queue adds, and the hooks of an engine family's members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/link/connector.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using ast_build::ref;
using ast_build::ref_at;
using link_fixture::text;

// An error with its code, as "[E-…] message @position".
std::string coded(const lang::LinkError& e) {
  return e.code ? base::fmt("[{}] {}", diagnostic::name(*e.code), shown(e)) : shown(e);
}

// A program's engine steps and its blocks from the first hook on (the three
// root blocks come first), or its error with its code.
std::vector<std::string> linked_hooks(const ast::Program& p) {
  lang::Folding<linker::Linked> l = linked(p);
  if (!l) return {coded(l.error())};
  std::vector<std::string> out;
  for (const ir::CStage& s : l->program.stages)
    if (const auto* step = std::get_if<ir::CStep>(&s.kind))
      out.push_back(base::fmt("{}{}: {}", s.name, s.index ? base::fmt("[{}]", *s.index) : "", text(*step)));
  const std::vector<std::string> blocks = blocks_text(l->program);
  for (std::size_t b = 3; b < blocks.size(); ++b) out.push_back(base::fmt("b{}: {}", b, blocks[b]));
  return out;
}

ast::ConnectorSpec l2_connector(bool load, bool save) {
  ast::ConnectorSpec c;
  c.name = "T";
  c.kind = ast::ConnectorKind::L2{ref_at(span(7, 3, 1), "T"), ref_at(span(7, 5, 4), "T.kv"), parsed("tok")};
  if (load) c.load = ast_build::var("request.hit");
  if (save) c.save = parsed("c");
  return c;
}

// `tok` and `c` set by the session (slots 9 and 10); the pools `kv` (the
// engine's memory) and the tier's `T.kv`, the tier's stage `T`.
ast::Program tier_program() {
  ast::Program p = program();
  session_sets(p, {"tok", "c"});
  pool(p, "kv");
  pool(p, "T.kv");
  stage(p, "T");
  return p;
}

ast::StepSpec taking_memory(std::string_view memory = "kv") {
  ast::StepSpec spec = step();
  spec.memory = ref(std::string(memory));
  spec.request = ast::RequestSpec{};
  spec.request->pools.push_back(ast::Taking{ref(std::string(memory)), parsed("1"), {}});
  return spec;
}

TEST(Connector, LoadIntoAnUntakenMemory) {
  const std::string kUntaken =
      "[E-connector-untaken] engine `E`'s connector loads into the engine's memory, the pool on its device, which its "
      "`taking` does not take\nhelp: ";
  const std::string kHolds = ", what a request holds of it once its KV is loaded @5:8.1";
  struct Case {
    std::optional<std::string> memory;
    bool request;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true,
       kUntaken + "put a KV pool on `E`'s device (`pool kv on gpu { block 16; }`) and take it in `admit waiting` @5:8.1"},
      {std::nullopt, false,
       kUntaken + "put a KV pool on `E`'s device (`pool kv on gpu { block 16; }`) and take it in `admit waiting` @5:8.1"},
      {"kv", true, kUntaken + "take `kv` in the `taking` of `E`'s `admit waiting`: `kv (…)`" + kHolds},
      {"kv", false, kUntaken + "take `kv` in `E`'s `admit waiting`: `taking kv (…)`" + kHolds},
      // A pool of the engine's queue is shown by its own name.
      {"E.kv", true, kUntaken + "take `kv` in the `taking` of `E`'s `admit waiting`: `kv (…)`" + kHolds},
      {"E.kv", false, kUntaken + "take `kv` in `E`'s `admit waiting`: `taking kv (…)`" + kHolds},
      {"Ekv", false, kUntaken + "take `Ekv` in `E`'s `admit waiting`: `taking Ekv (…)`" + kHolds},
  };
  for (const Case& c : cases) {
    ast::Program p = tier_program();
    pool(p, "E.kv");
    pool(p, "Ekv");
    ast::StepSpec spec = step();
    if (c.memory) spec.memory = ref(*c.memory);
    if (c.request) {
      // It takes a pool, but not its memory.
      spec.request = ast::RequestSpec{};
      spec.request->pools.push_back(ast::Taking{ref("T.kv"), parsed("1"), {}});
    }
    spec.connector = l2_connector(true, true);
    engine(p, "E", std::move(spec), 1, false, span(5, 8, 1));
    EXPECT_EQ(linked_hooks(p), std::vector<std::string>{c.want}) << c.want;
  }
  // The refusal stands on its own, without a position.
  ast::StepSpec spec = step();
  const lang::LinkError e = linker::connector_untaken("E", spec);
  EXPECT_EQ(e.span, std::nullopt);
  EXPECT_EQ(e.code, diagnostic::Code::ConnectorUntaken);
}

TEST(Connector, TierHooks) {
  // Attributes: tok 9, c 10; E's request 11 to 14, its connector 15 to 17.
  // Observations: E.loaded 0, then E.reused 1, E.prefill 2.
  const std::string kRecords = "records o1 o2 a11 a12 a13 a14}";
  const std::string kStep = "E: budget 8192 cost 1 chunk 0 serve () memory 0 request {taking P{0,1} 1; " + kRecords;
  const std::string kLoad = "b3: S:run S{0,1} (cost S{0,1} (* a15 a9)); S:load P{0,1} (cost P{0,1} a15)";
  const std::string kMissing = "(max 0 (- a16 a0))";
  const std::vector<std::string> kSave = {
      "S:hold P{1,1} (cost P{1,1} (cachedin P{1,1})) cache (cost P{1,1} a16) -> b{}",
      base::fmt("S:grow P{1,1} (cost P{1,1} {}); S:run S{0,1} (cost S{0,1} (* {0} a9)); S:load P{1,1} (cost P{1,1} "
                "{0})",
                kMissing)};
  struct Case {
    bool load;
    bool save;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {true, true,
       {kStep + " connector {load $request.hit -> b3; save a10 -> b4; loaded a15 saved a16 load_done a17 record o0}", kLoad,
        "b4: " + base::fmt(kSave[0], 5), "b5: " + kSave[1]}},
      {true, false, {kStep + " connector {load $request.hit -> b3; loaded a15 saved a16 load_done a17 record o0}", kLoad}},
      {false, true,
       {kStep + " connector {save a10 -> b3; loaded a15 saved a16 load_done a17 record o0}",
        "b3: " + base::fmt(kSave[0], 4), "b4: " + kSave[1]}},
      {false, false, {kStep + " connector {loaded a15 saved a16 load_done a17 record o0}"}},
  };
  for (const Case& c : cases) {
    ast::Program p = tier_program();
    ast::StepSpec spec = taking_memory();
    spec.connector = l2_connector(c.load, c.save);
    engine(p, "E", std::move(spec));
    EXPECT_EQ(linked_hooks(p), c.want) << c.load << c.save;
  }
}

// A connector that only saves needs no memory pool taken.
TEST(Connector, SaveOnly) {
  ast::Program p = tier_program();
  ast::StepSpec spec = step();
  spec.memory = ref("kv");
  spec.request = ast::RequestSpec{};
  spec.request->pools.push_back(ast::Taking{ref("T.kv"), parsed("1"), {}});
  spec.connector = l2_connector(false, true);
  engine(p, "E", std::move(spec));
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << coded(l.error());
  const ir::CStep& step = std::get<ir::CStep>(l->program.stages.back().kind);
  ASSERT_TRUE(step.connector);
  EXPECT_FALSE(step.connector->load);
  EXPECT_TRUE(step.connector->save);
  EXPECT_EQ(step.connector->from, std::nullopt);
}

// A copy from queue `P` into queue `D`, whose engine loads it: `kvt.nixl_pull
// (P, D, …)` or a push, with a latency and a share.
ast::ConnectorSpec queue_connector(bool push) {
  ast::ConnectorSpec c;
  c.name = "P";
  c.kind = ast::ConnectorKind::KvQueue{"P", "P.kv", "D", parsed("0.5"), push, ir::Share::MaxMin};
  c.load = ast_build::var("request.hit");
  return c;
}

struct Queues {
  bool push = false;
  std::vector<ast::Stmt> server;     // the server's statements
  std::vector<ast::Stmt> session;    // the session's, after `set D.from = 0;`
  std::size_t engines = 1;           // members of `D`, of `kv` and of `D.nic`
  std::size_t sources = 1;           // members of `P.kv` and `P.nic`, a family when above 1
  std::string load = "request.hit";  // the amount loaded
};

// Pools `kv` (D's memory) and `P.kv`; stages `P.nic` and `D.nic`, then the
// engine `D`. The session sets `D.from` (slot 9).
ast::Program queue_program(const Queues& q) {
  ast::Program p = program();
  p.session = {set("D.from", "0")};
  p.session.insert(p.session.end(), q.session.begin(), q.session.end());
  p.server = q.server;
  pool(p, "kv", q.engines);
  pool(p, "P.kv", q.sources);
  stage(p, "P.nic", q.sources);
  stage(p, "D.nic", q.engines);
  ast::StepSpec spec = taking_memory();
  spec.connector = queue_connector(q.push);
  spec.connector->load = q.load == "request.hit" ? ast_build::var(q.load) : parsed(q.load);
  engine(p, "D", std::move(spec), q.engines);
  return p;
}

TEST(Connector, QueueHooks) {
  // Attributes: D.from 9 (the session's), D's request 10 to 13, its
  // connector 14 to 16. Observations: D.loaded 0, D.reused 1, D.prefill 2.
  const std::string kStep =
      "D: budget 8192 cost 1 chunk 0 serve () memory 0 request {taking P{0,1} 1; records o1 o2 a10 a11 a12 a13} "
      "connector {load $request.hit -> {}; loaded a14 saved a15 load_done a16 from a9 record o0}";
  const std::string kCopy = "S:run S{0,1}, S{1,1} (cost S{0,1}+S{1,1} a14) maxmin latency 0.5 poster {}; "
                            "S:load P{0,1} (cost P{0,1} a14); S:release P{1,1}";
  const auto forked = [](std::string_view body) { return block_of(body, checker::Side::Server); };
  struct Case {
    Queues q;
    std::string hook;
  };
  const std::vector<Case> cases = {
      // The source's NIC posts a push, the reader's a pull.
      {{false, {}, {}}, base::fmt(kCopy, 1)},
      {{true, {}, {}}, base::fmt(kCopy, 0)},
      // A push waits for the session's legs first.
      {{true, forked("{ fork { set x = 1; } }"), {}}, "S:join; " + base::fmt(kCopy, 0)},
      {{true, {}, forked("{ if (1) { } else { loop { hold kv (1) { fork { } } } } }")},
       "S:join; " + base::fmt(kCopy, 0)},
      {{true, {}, forked("{ while (0) { fork { } } }")}, "S:join; " + base::fmt(kCopy, 0)},
      {{false, forked("{ fork { set x = 1; } }"), {}}, base::fmt(kCopy, 1)},
      {{true, forked("{ hold kv (1) { set x = 2; } }"), {}}, base::fmt(kCopy, 0)},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = linked_hooks(queue_program(c.q));
    ASSERT_GE(got.size(), 2u) << got.front();
    // The hook is the last block.
    const std::size_t colon = got.back().find(": ");
    EXPECT_EQ(got[0], base::fmt(kStep, got.back().substr(0, colon)));
    EXPECT_EQ(got.back().substr(colon + 2), c.hook);
  }
}

TEST(Connector, Forks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"fork { }", true},
      {"hold P (1) { fork { } }", true},
      {"if (1) { } else { fork { } }", true},
      {"if (1) { fork { } }", true},
      {"loop { fork { } }", true},
      {"while (1) { hold P (1) { fork { } } }", true},
      {"set x = 1;", false},
      {"hold P (1) { set x = 1; }", false},
      {"join;", false},
  };
  for (const auto& [body, want] : cases) {
    const std::vector<ast::Stmt> stmts = block_of("{ " + body + " }", checker::Side::Server);
    ASSERT_EQ(stmts.size(), 1u) << body;
    EXPECT_EQ(linker::forks(stmts.front()), want) << body;
  }
}

// A source declared as a family copies from the member the request came
// from, `D.from`.
TEST(Connector, SourceFamily) {
  Queues q;
  q.sources = 2;
  const std::vector<std::string> got = linked_hooks(queue_program(q));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(),
            "b3: S:run S{0,2}[a9], S{2,1} (cost S{0,2}+S{2,1} a14) maxmin latency 0.5 poster 1; S:load P{0,1} (cost "
            "P{0,1} a14); S:release P{1,2}[a9]");
}

TEST(Connector, FamilyMembers) {
  // D[4] over kv[4] and D.nic[4]: member i loads into kv[i] and receives on
  // D.nic[i]; all report through one set of slots.
  Queues q;
  q.engines = 4;
  q.load = "used(kv)";
  const std::vector<std::string> got = linked_hooks(queue_program(q));
  ASSERT_EQ(got.size(), 8u) << got.front();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i], base::fmt("D[{}]: budget 8192 cost 1 chunk 0 serve () memory {} request {taking P{{},1} 1; "
                                "records o1 o2 a10 a11 a12 a13} connector {load (used P{{},1}) -> b{}; loaded a14 saved "
                                "a15 load_done a16 from a9 record o0}",
                                i, i, i, i, 3 + i));
    EXPECT_EQ(got[4 + i], base::fmt("b{}: S:run S{0,1}, S{1,4}[{}] (cost S{0,1}+S{1,4} a14) maxmin latency 0.5 "
                                    "poster 1; S:load P{{},1} (cost P{{},1} a14); S:release P{4,1}",
                                    3 + i, i, i, i));
  }
  // A memory family of another size is refused member by member.
  ast::Program p = queue_program(q);
  p.pools[0].count = 3;
  auto& spec = *std::get<ast::StageKind::Step>(p.stages.back().kind).spec;
  spec.request->pools.front().pool.index = parsed("0");
  EXPECT_EQ(linked_hooks(p), std::vector<std::string>{"`D`: `memory` names a family of 3, and `D` is a family of 4: "
                                                      "one for one, or one for all"});
}

}  // namespace
