// A prefill/decode deployment whose decode queue loads its KV from the
// prefill queue over their NICs, joined with its workload: where the
// engines' attributes, observations and hook blocks fall among the
// program's own, and that validation accepts the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using ast_build::ref;
using ast_build::var;

// The tree the program reader hands over for
//
//   deployment:
//     use "std/kvt";
//     fn main() {
//       queue P (prefill) {
//         device gpu { pool kv { cap 1000; block 16; } }
//         engine on gpu { tokens cap 8192; worker { forward (1); }
//           scheduler { decode first; advance running; admit waiting taking kv (request.input);
//                       each at most (inf); } }
//         nic (100);
//       }
//       queue D (decode) {
//         device gpu { pool kv { cap 1000; block 16; } }
//         engine on gpu { … admit waiting taking kv (request.input + request.output); …
//           connector P { load (request.input - request.hit); } }
//         nic (100);
//       }
//       kvt.nixl_pull (P, D, share = share.maxmin);
//       server { P.prefill (new); D.decode (new, out) from P; observe lat = now; }
//     }
//   workload:
//     workload { arrival poisson (1); session { turn; } }
//
// with the entry calls expanded into the two requests and the `set D.from`
// before the decode's.
ast::Program prefill_decode() {
  ast::Program p = program();
  pool(p, "P.kv", 1, false, span(4, 24, 2), "16");
  pool(p, "D.kv", 1, false, span(11, 24, 2), "16");
  p.pools[0].cap = parsed("1000");
  p.pools[1].cap = parsed("1000");
  p.stages.push_back(ast::StageDecl{span(8, 5, 3), "P.nic", ast::StageKind::Ps{parsed("100")}, 1, false});
  p.stages.push_back(ast::StageDecl{span(15, 5, 3), "D.nic", ast::StageKind::Ps{parsed("100")}, 1, false});
  ast::StepSpec prefill = step();
  prefill.serve = ast::Serve::DecodeFirst{};
  prefill.memory = ref("P.kv");
  prefill.request = ast::RequestSpec{};
  prefill.request->pools.push_back(ast::Taking{ref("P.kv"), var("request.input"), {}});
  engine(p, "P", std::move(prefill), 1, false, span(5, 5, 6));
  ast::StepSpec decode = step();
  decode.serve = ast::Serve::DecodeFirst{};
  decode.memory = ref("D.kv");
  decode.request = ast::RequestSpec{};
  decode.request->pools.push_back(
      ast::Taking{ref("D.kv"), ast_build::add(var("request.input"), var("request.output")), {}});
  ast::ConnectorSpec c;
  c.name = "P";
  c.kind = ast::ConnectorKind::KvQueue{"P", "P.kv", "D", std::nullopt, false, ir::Share::MaxMin};
  c.load = ast::Expr::Binary{ir::BinOp::Sub, var("request.input"), var("request.hit")};
  decode.connector = std::move(c);
  engine(p, "D", std::move(decode), 1, false, span(12, 5, 6));

  p.workload = ast::Workload{};
  p.workload->arrival = ast::Arrival::Poisson{parsed("1")};
  std::vector<ast::Stmt> server;
  server.emplace_back(ast::Stmt::Request{ref("P"), parsed("new"), parsed("1")});
  server.push_back(set("D.from", "0"));
  server.emplace_back(ast::Stmt::Request{ref("D"), parsed("new"), parsed("out")});
  server.emplace_back(ast::Stmt::Observe{"lat", parsed("now")});
  p.server = server;
  p.session = {ast::Stmt::Turn{}, ast::Stmt::Side{true}};
  p.session.insert(p.session.end(), server.begin(), server.end());
  p.session.push_back(ast::Stmt::Side{false});
  return p;
}

TEST(EngineGolden, NumberingOfAPrefillDecodeDeployment) {
  const ast::Program tree = prefill_decode();
  lang::Folding<linker::Linked> l = linked(tree);
  ASSERT_TRUE(l) << shown(l.error());
  const ir::Program& p = l->program;
  // The program's own attributes, then each engine's in stage order: its
  // request's, then its connector's.
  const std::vector<std::string> builtins(ir::builtin_attrs.begin(), ir::builtin_attrs.end());
  std::vector<std::string> attrs = builtins;
  for (std::string_view name : {"D.from", "P.admitted", "P.first", "P.reused", "P.prefill", "D.admitted", "D.first",
                                "D.reused", "D.prefill", "D.loaded", "D.saved", "D.load_done"})
    attrs.emplace_back(name);
  EXPECT_EQ(p.attrs, attrs);
  // The program's observations, the connector's record, then the requests'.
  EXPECT_EQ(p.observes,
            (std::vector<std::string>{"lat", "D.loaded", "P.reused", "P.prefill", "D.reused", "D.prefill"}));
  // The hook comes after the three root blocks.
  EXPECT_EQ(blocks_text(p), (std::vector<std::string>{
                                "",
                                "",
                                "turn; S:request S{2,1} a3 1; S:set a9 = 0; S:request S{3,1} a3 a4; S:observe o0 = "
                                "$now",
                                "S:run S{0,1}, S{1,1} (cost S{0,1}+S{1,1} a18) maxmin poster 1; S:load P{1,1} (cost "
                                "P{1,1} a18); S:release P{0,1}",
                            }));
  std::vector<std::string> steps;
  for (const ir::CStage& s : p.stages)
    if (const auto* step = std::get_if<ir::CStep>(&s.kind)) steps.push_back(s.name + ": " + text(*step));
  const std::string kStep = "budget 8192 cost 1 chunk 0 serve ((? $decoding 0 1)) memory ";
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "P: " + kStep + "0 request {taking P{0,1} $request.input; records o2 o3 a10 a11 a12 a13}",
                       "D: " + kStep +
                           "1 request {taking P{1,1} (+ $request.input $request.output); records o4 o5 a14 a15 a16 "
                           "a17} connector {load (- $request.input $request.hit) -> b3; loaded a18 saved a19 "
                           "load_done a20 from a9 record o1}",
                   }));
  ASSERT_EQ(l->sources.size(), p.blocks.size());
  for (std::size_t b = 0; b < p.blocks.size(); ++b) EXPECT_EQ(l->sources[b].size(), p.blocks[b].size());
  // The hook's statements are the linker's own, written without positions,
  // and kept with the program.
  EXPECT_EQ(linker::positions(*l)[3], std::vector<linker::StmtSpan>(3));

  ir::Program::Check valid = p.validate_located();
  EXPECT_TRUE(valid) << (valid ? "" : valid.error().message);
  lang::Folding<linker::Linked> again = linked(tree);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program, p);
}

}  // namespace
