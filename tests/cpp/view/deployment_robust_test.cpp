// Programs as odd as a validated IR file may be: deep nesting, routines that
// request their own engine, member indices that do not match their places.
#include <gtest/gtest.h>

#include <filesystem>

#include "ir/program.h"
#include "lib/files.h"
#include "support/builder.h"
#include "view/deployment_project.h"
#include "view/deployment_text.h"
#include "view/deployment_walker.h"

namespace {

using namespace build;
using namespace build::stmts;

// A session of `depth` blocks, each but the last holding one statement
// around the next: a branch (`loops` false) or a while; the last runs A.
ir::Program nested(std::size_t depth, bool loops) {
  Builder b;
  std::size_t a = b.fifo("A");
  std::size_t x = b.attr("x");
  std::size_t block = b.program().session;
  for (std::size_t i = 1; i < depth; ++i) {
    std::size_t next = b.block();
    ir::CExpr guard = binary(ir::BinOp::Gt, attr(x), num(0));
    b.server(block, loops ? while_(guard, next) : branch(guard, next, b.block()));
    block = next;
  }
  b.server(block, run(ref(a), num(1)));
  return b.program();
}

std::string refusal(const ir::Program& p) {
  base::Status s = deployment::drawable(p);
  return s.ok() ? "drawable" : s.error();
}

TEST(DeploymentRobust, BlocksNestedTooDeep) {
  EXPECT_EQ(refusal(nested(100000, false)),
            "the deployment view follows blocks nested at most 256 deep, and this program nests "
            "them 100000 deep");
  EXPECT_EQ(refusal(nested(257, false)),
            "the deployment view follows blocks nested at most 256 deep, and this program nests "
            "them 257 deep");
  ir::Program deepest = nested(256, false);
  ASSERT_EQ(refusal(deepest), "drawable");
  deployment::Net net = deployment::project(deepest);
  ASSERT_EQ(net.nodes.size(), 1u);
  EXPECT_EQ(net.nodes[0].label, "A");
}

TEST(DeploymentRobust, LoopsNestedTooDeep) {
  EXPECT_EQ(refusal(nested(14, true)),
            "the deployment view follows loops nested at most 12 deep, and this program nests "
            "them 13 deep");
  ir::Program deepest = nested(13, true);
  ASSERT_EQ(refusal(deepest), "drawable");
  EXPECT_EQ(net_text::dump(deployment::project(deepest)), R"net(arrivals "closed, 1 live"
node 0 Fifo stage=0 label="A" text="FIFO" note=none pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
edge client->exit label=none
cached []
)net");
}

TEST(DeploymentRobust, DepthCountsRoutinesOnce) {
  // A request walks its engine's routines; a routine that requests its own
  // engine, or another engine's routine that requests back, is not walked
  // again. E's load reaches E first (inside its own load), then F, whose
  // load requests E again.
  Builder b;
  std::size_t e = b.engine("E"), f = b.engine("F");
  ir::CConnector& ce = b.connector(e, num(1), num(1));
  ir::CConnector& cf = b.connector(f, num(1), std::nullopt);
  std::size_t load_e = ce.load->block, save_e = ce.save->block, load_f = cf.load->block;
  b.server(load_e, request(ref(e), num(1), num(1)));
  b.server(load_e, request(ref(f), num(1), num(1)));
  b.server(save_e, request(ref(e), num(1), num(1)));
  b.server(load_f, request(ref(e), num(1), num(1)));
  b.in_server(request(ref(e), num(1), num(1)));
  EXPECT_EQ(refusal(b.program()), "drawable");
  EXPECT_EQ(net_text::dump(deployment::project(b.program())), R"net(arrivals "closed, 1 live"
node 0 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[] work="" modes=[Prefill Decode]
node 1 Engine stage=1 label="F" text="engine" note="tokens cap inf" pools=[] work="" modes=[Prefill Decode]
edge client->0 label=none
edge 0->1 label=none
edge 1->0 label=none back
edge 0->exit label=none
cached []
)net");

  // A routine entered from a request counts on the request's path.
  Builder deep;
  std::size_t g = deep.engine("G");
  ir::CConnector& cg = deep.connector(g, num(1), std::nullopt);
  std::size_t routine = cg.load->block;
  for (int i = 0; i < 254; ++i) {
    std::size_t next = deep.block();
    deep.server(routine, branch(attr(kNew), next, deep.block()));
    routine = next;
  }
  deep.server(routine, request(ref(g), num(1), num(1)));
  deep.in_server(request(ref(g), num(1), num(1)));
  // The routine alone nests 255 blocks; entered from the session, 256.
  EXPECT_EQ(refusal(deep.program()), "drawable");
  deep.in_server(hold({take(ref(deep.pool("p", 1)), num(1))}, deep.block()));
  std::size_t inner = deep.block();
  std::get<ir::CStmt::Hold>(deep.program().blocks[deep.program().session].back()).body = inner;
  deep.server(inner, request(ref(g), num(1), num(1)));
  EXPECT_EQ(refusal(deep.program()),
            "the deployment view follows blocks nested at most 256 deep, and this program nests "
            "them 257 deep");
}

TEST(DeploymentRobust, LoadRoutineReferencesFollowTheEngineMember) {
  // Stages: pcie[0], pcie[1], then `odd` whose member index (7) exceeds its
  // place, then `late`, a member 0 standing last. The engine family decode
  // has two members, the request names decode[v].
  Builder b;
  std::size_t pcie = b.stage_array("pcie", 2, ir::CStageKind::Ps{num(8)});
  std::size_t odd = b.fifo("odd");
  b.program().stages[odd].index = 7;
  std::size_t late = b.fifo("late");
  b.program().stages[late].index = 0;
  std::size_t decode = b.stage_array("decode", 2, step());
  std::size_t v = b.attr("v");
  const ir::CRef engine = ref(decode, 2, attr(v));
  const ir::CExpr from = attr(kNew);
  const ir::CExpr when = binary(ir::BinOp::Gt, attr(v), num(1));
  struct Row {
    const char* name;
    ir::CRef r;
    const ir::CExpr* from;
    ir::CRef want;
  };
  const Row rows[] = {
      {"an attribute index takes the from expression", ref(pcie, 2, attr(v)), &from,
       ref(pcie, 2, attr(kNew))},
      {"an attribute index without a from expression stays", ref(pcie, 2, attr(v)), nullptr,
       ref(pcie, 2, attr(v))},
      {"any other index stays", ref(pcie, 2, when), &from, ref(pcie, 2, when)},
      {"member 1 without an index becomes the family at the engine's index", ref(pcie + 1), &from,
       ref(pcie, 2, attr(v))},
      {"a constant index names the member", ref(pcie + 1, 1, num(1)), &from,
       ref(pcie, 2, attr(v))},
      {"a negative constant counts as member 0", ref(pcie, 1, num(-3)), &from,
       ref(pcie, 2, attr(v))},
      {"a member index beyond its place stays", ref(odd), &from, ref(odd)},
      {"a family that would run past the table stays", ref(late), &from, ref(late)},
  };
  for (const Row& r : rows) {
    ir::CRef got = r.r;
    deployment::at_call(b.program().stages, got, engine, r.from);
    EXPECT_EQ(got, r.want) << r.name;
  }
  ir::CRef single = ref(pcie + 1);
  deployment::at_call(b.program().stages, single, ref(decode), &from);
  EXPECT_EQ(single, ref(pcie + 1)) << "an engine reference without an index";

  // The walk of such a routine stays inside the tables.
  ir::CConnector& c = b.connector(decode, num(1), std::nullopt);
  b.step_of(decode + 1).connector = c;
  b.server(c.load->block, run(ref(odd), num(1)));
  b.server(c.load->block, run(ref(late), num(1)));
  b.in_server(choose(v, num(2)));
  b.in_server(request(engine, num(1), num(1)));
  ASSERT_EQ(refusal(b.program()), "drawable");
  deployment::Net net = deployment::project(b.program());
  ASSERT_EQ(net.nodes.size(), 3u);
  EXPECT_EQ(net.nodes[0].label, "odd");
  EXPECT_EQ(net.nodes[1].label, "late");
  EXPECT_EQ(net.nodes[2].label, "decode[v]");
}

TEST(DeploymentRobust, HeadsLeftByATrialWalkAreDropped) {
  // A loop body's trial walk forks, and its legs outlive the trial in the
  // forked heads that a later join takes. A leg that made no station is the
  // trial's own pending start; a leg whose request loaded over X names a node
  // the real walk, which no longer loads, never makes.
  auto program = [](bool loads) {
    Builder b;
    std::size_t e = b.engine("E"), x = b.fifo("X");
    std::size_t v = b.attr("v");
    ir::CConnector& c = b.connector(e, num(1), std::nullopt);
    c.from = b.attr("E.from");
    std::size_t from = *c.from;
    b.server(c.load->block, run(ref(x), num(1)));
    std::size_t leg = b.block();
    b.server(leg, loads ? request(ref(e), num(1), num(1)) : set(v, num(1)));
    std::size_t loop_body = b.block();
    b.server(loop_body, fork(leg));
    b.server(loop_body, set(from, num(-1)));
    b.in_server(set(from, num(1)));
    b.in_server(while_(binary(ir::BinOp::Gt, attr(v), num(0)), loop_body));
    b.in_server(join());
    b.in_server(run(ref(e), num(1)));
    return b.program();
  };
  EXPECT_EQ(net_text::dump(deployment::project(program(false))), R"net(arrivals "closed, 1 live"
node 0 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[] work="1" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
)net");
  EXPECT_EQ(net_text::dump(deployment::project(program(true))), R"net(arrivals "closed, 1 live"
node 0 Engine stage=0 label="E" text="engine" note="tokens cap inf" pools=[] work="" modes=[Prefill Decode Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
)net");
}

TEST(DeploymentRobust, ProjectionIsRepeatable) {
  auto text = kelv::read_text(std::filesystem::path(RAZAVA_TEST_DATA) / "ir" / "deployment.json");
  ASSERT_TRUE(text.ok());
  auto p = ir::Program::from_json(*text);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(deployment::project(*p), deployment::project(*p));
  ir::Program loops = nested(6, true);
  EXPECT_EQ(deployment::project(loops), deployment::project(loops));
}

}  // namespace
