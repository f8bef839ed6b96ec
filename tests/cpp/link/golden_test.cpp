// A whole deployment joined with its workload, linked into the program the
// simulator runs: every table asserted whole against a program built by
// hand, which validation accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link_fixture.h"
#include "support/builder.h"

namespace {

using namespace link_fixture;

// The tree the program reader hands over for
//
//   deployment:
//     fn main() {
//       pool kv[2] { cap 1000; block 16; }
//       stage gpu[2] { serve fifo; }
//       stage net { serve ps (2); }
//       server {
//         choose g in 2 by (used(kv[0]), used(kv[1]));
//         gw.route();   // a gateway's route: the hold below
//         set done = 0;
//         observe lat = now;
//       }
//     }
//   workload:
//     stage think { serve delay; }
//     workload {
//       arrival poisson (2);
//       init { set budget = 10; }
//       turn { set prompt = new + 1; }
//       session { turn; run think (cost(think, think)); }
//     }
//
// with the route expanded to `hold kv[g] (cost(kv, prompt)) { run gpu[g]
// (cost(gpu, prompt)); run net (cost(net, 1)); }` between its route marks, and the server's body spliced after the
// session's `turn;`.
ast::Program deployment_and_workload() {
  ast::Program p = program();
  pool(p, "kv", 2, true, std::nullopt, "16");
  p.pools[0].cap = parsed("1000");
  p.stages.push_back(ast::StageDecl{span(3, 9, 3), "gpu", ast::StageKind::Fifo{parsed("1")}, 2, true});
  p.stages.push_back(ast::StageDecl{span(4, 9, 3), "net", ast::StageKind::Ps{parsed("2")}, 1, false});
  p.stages.push_back(ast::StageDecl{span(1, 7, 5), "think", ast::StageKind::Delay{}, 1, false});
  p.workload_stations = std::vector<std::string>{"think"};
  p.workload = ast::Workload{};
  p.workload->arrival = ast::Arrival::Poisson{parsed("2")};
  p.workload->init = session_block("{ set budget = 10; }");
  p.workload->turn = session_block("{ set prompt = new + 1; }");
  std::vector<ast::Stmt> server = block_of(R"({
  choose g in 2 by (used(kv[0]), used(kv[1]));
  hold kv[g] (cost(kv, prompt)) { run gpu[g] (cost(gpu, prompt)); run net (cost(net, 1)); }
  set done = 0;
  observe lat = now;
})",
                                           checker::Side::Server);
  server.insert(server.begin() + 1, ast::Stmt::Route{"gw"});
  server.insert(server.begin() + 3, ast::Stmt::Route{std::nullopt});
  p.server = server;
  p.session = {ast::Stmt::Turn{}, ast::Stmt::Side{true}};
  p.session.insert(p.session.end(), server.begin(), server.end());
  p.session.push_back(ast::Stmt::Side{false});
  std::vector<ast::Stmt> after = session_block("{ run think (cost(think, think)); }");
  p.session.insert(p.session.end(), after.begin(), after.end());
  return p;
}

ir::Program expected() {
  using namespace build;
  using namespace build::stmts;
  Builder b;
  ir::Program& p = b.program();
  const std::size_t budget = b.attr("budget", ir::ValueType::Size{});
  const std::size_t prompt = b.attr("prompt", ir::ValueType::Size{});
  const std::size_t g = b.attr("g");
  const std::size_t done = b.attr("done");
  const std::size_t lat = b.observe("lat");
  const std::size_t kv = b.pool_array("kv", 2, 1000);
  for (std::size_t i = 0; i < 2; ++i) p.pools[kv + i].block = 16;
  const std::size_t gpu = b.stage_array("gpu", 2, ir::CStageKind::Fifo{1});
  const std::size_t net = b.ps("net", num(2));
  const std::size_t think = b.delay("think");
  p.arrival = ir::CArrival::Poisson{2};
  b.in_init(set(budget, num(10)));
  b.in_turn(set(prompt, add(attr(kNew), num(1))));
  b.in_session(turn());
  b.in_server(choose(g, num(2),
                     {call(ir::Fun::Used, {pool_arg(ref(kv, 2, num(0)))}),
                      call(ir::Fun::Used, {pool_arg(ref(kv, 2, num(1)))})}));
  const std::size_t body = b.block();
  b.server(body, run(ref(gpu, 2, attr(g)), cost(stage_target(gpu, 2), attr(prompt))));
  b.server(body, run(ref(net), cost(stage_target(net), num(1))));
  b.in_server(hold({take(ref(kv, 2, attr(g)), cost(pool_target(kv, 2), attr(prompt)))}, body));
  b.in_server(set(done, num(0)));
  b.in_server(observe(lat, ctx(ir::CtxVar::Now)));
  b.in_session(run(ref(think), cost(stage_target(think), attr(kThink))));
  p.routes = {ir::Route{"gw", p.session, 2, 3}};
  return std::move(p);
}

TEST(Golden, ADeploymentWithItsWorkload) {
  const ast::Program tree = deployment_and_workload();
  lang::Folding<linker::Linked> l = linked(tree);
  ASSERT_TRUE(l) << shown(l.error());
  const ir::Program want = expected();
  // The tables one by one, so that a difference shows where it is; then the
  // whole program.
  EXPECT_EQ(l->program.attrs, want.attrs);
  EXPECT_EQ(l->program.observes, want.observes);
  EXPECT_EQ(blocks_text(l->program), blocks_text(want));
  EXPECT_EQ(l->program.sides, want.sides);
  EXPECT_EQ(l->program.routes, want.routes);
  EXPECT_EQ(l->program.pools, want.pools);
  EXPECT_EQ(l->program.stages, want.stages);
  EXPECT_EQ(l->program.to_json(), want.to_json());
  ir::Program::Check valid = l->program.validate_located();
  EXPECT_TRUE(valid) << (valid ? "" : diagnostic::render(valid.error()) + (valid.error().at ? base::fmt(" at {}.{}", valid.error().at->first, valid.error().at->second) : ""));

  // One position per statement, block by block.
  ASSERT_EQ(l->sources.size(), l->program.blocks.size());
  for (std::size_t b = 0; b < l->sources.size(); ++b) EXPECT_EQ(l->sources[b].size(), l->program.blocks[b].size());

  // Linking again gives an equal program.
  lang::Folding<linker::Linked> again = linked(tree);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program, l->program);
  EXPECT_EQ(linker::positions(*again), linker::positions(*l));
}

}  // namespace
