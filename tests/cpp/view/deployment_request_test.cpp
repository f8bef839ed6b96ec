// The reduction of a session to the statements one request runs.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "support/builder.h"
#include "view/deployment_request.h"

namespace {

using namespace build;
using namespace build::stmts;

// A session that loops over turns; each turn runs `turn_body` (workload
// statements, unless a test adds server ones).
struct Session {
  Builder b;
  std::size_t a = b.pool("A", 10);
  std::size_t bb = b.pool("B", 10);
  std::size_t x = b.fifo("X");
  std::size_t y = b.fifo("Y");
  std::size_t turn_body = b.block();

  Session() {
    b.in_session(loop(turn_body));
    b.workload(turn_body, turn());
  }
  ir::Program& p() { return b.program(); }
  // hold POOL (amount) { server statements }, on the workload side.
  void held(std::size_t pool, double amount, std::vector<ir::CStmt> server) {
    std::size_t inner = b.block();
    for (ir::CStmt& s : server) b.server(inner, std::move(s));
    b.workload(turn_body, hold({take(ref(pool), num(amount))}, inner));
  }
};

ir::CStmt::Hold hold_of(const ir::Program& p, std::size_t block) {
  const ir::Block& stmts = p.blocks.at(block);
  if (stmts.empty()) throw std::logic_error("an empty block");
  return std::get<ir::CStmt::Hold>(stmts[0]);
}

TEST(DeploymentRequest, NoServerStatementsNoSite) {
  Session s;
  EXPECT_EQ(deployment::request(s.p()), std::nullopt);
}

TEST(DeploymentRequest, OneSiteIsWrappedInItsHoldsOutermostFirst) {
  Session s;
  std::size_t inner = s.b.block();
  s.b.server(inner, run(ref(s.x), num(1)));
  s.b.server(inner, run(ref(s.y), num(1)));
  std::size_t middle = s.b.block();
  s.b.workload(middle, hold({take(ref(s.bb), num(2))}, inner));
  s.b.workload(s.turn_body, hold({take(ref(s.a), num(1))}, middle));

  std::vector<ir::CStmt::Hold> enclosing;
  std::vector<deployment::Site> sites;
  deployment::sites(s.p(), s.p().session, enclosing, sites);
  ASSERT_EQ(sites.size(), 1u);
  const ir::CStmt::Hold a_orig = std::get<ir::CStmt::Hold>(s.p().blocks[s.turn_body][1]);
  EXPECT_EQ(sites[0], (deployment::Site{{a_orig, hold_of(s.p(), middle)}, inner, 0, 2}));
  EXPECT_TRUE(enclosing.empty());

  // The new session: [hold A { hold B { run X; run Y } }] in three new blocks.
  ir::Program want = s.p();
  std::size_t n = want.blocks.size();
  want.blocks.push_back(want.blocks[inner]);
  want.sides.push_back({ir::Side::Server, ir::Side::Server});
  ir::CStmt::Hold b_hold = hold_of(s.p(), middle);
  b_hold.body = n;
  want.blocks.push_back({b_hold});
  want.sides.push_back({ir::Side::Workload});
  ir::CStmt::Hold a_hold = a_orig;
  a_hold.body = n + 1;
  want.blocks.push_back({a_hold});
  want.sides.push_back({ir::Side::Workload});
  want.session = n + 2;
  EXPECT_EQ(deployment::request(s.p()), want);
}

TEST(DeploymentRequest, RepeatedSites) {
  struct Row {
    const char* name;
    std::size_t second_pool;  // 0: pool A, 1: pool B
    double second_amount;
    bool second_runs_y;
    bool one_site;
  };
  const Row rows[] = {
      {"the same request in the same holds", 0, 1, false, true},
      {"the same holds with other amounts", 0, 7, false, true},
      {"the same request in a hold of another pool", 1, 1, false, false},
      {"another request in the same holds", 0, 1, true, false},
  };
  for (const Row& r : rows) {
    Session s;
    s.held(s.a, 1, {run(ref(s.x), num(1))});
    s.held(r.second_pool ? s.bb : s.a, r.second_amount,
           {run(ref(r.second_runs_y ? s.y : s.x), num(1))});
    std::optional<ir::Program> got = deployment::request(s.p());
    ASSERT_EQ(got.has_value(), r.one_site) << r.name;
    if (!got) continue;
    // The first site is kept: its hold's amount is the one wrapped.
    const ir::Program& p = *got;
    ir::CStmt::Hold outer = hold_of(p, p.session);
    EXPECT_EQ(outer.pools[0].units, num(1)) << r.name;
    EXPECT_EQ(p.blocks[outer.body], (ir::Block{run(ref(s.x), num(1))})) << r.name;
  }
}

TEST(DeploymentRequest, NestedBlocksCompareByContent) {
  // Two turns each run "if new > 1 { run X }" in their own blocks.
  auto program = [](bool same) {
    Session s;
    for (int i = 0; i < 2; ++i) {
      std::size_t then = s.b.block(), otherwise = s.b.block();
      s.b.server(then, run(ref(same || i == 0 ? s.x : s.y), num(1)));
      s.held(s.a, 1, {branch(binary(ir::BinOp::Gt, attr(kNew), num(1)), then, otherwise)});
    }
    return s.p();
  };
  EXPECT_TRUE(deployment::request(program(true)).has_value());
  EXPECT_FALSE(deployment::request(program(false)).has_value());

  Session s;
  std::vector<ir::CStmt> one{run(ref(s.x), num(1))};
  std::vector<ir::CStmt> two{run(ref(s.x), num(1)), run(ref(s.x), num(1))};
  EXPECT_TRUE(deployment::same_stmts(s.p(), one, one));
  EXPECT_FALSE(deployment::same_stmts(s.p(), one, two));
}

TEST(DeploymentRequest, RoutesOfTheStretchMove) {
  // The session block: set; run X; run Y; set. The first route covers the
  // stretch, the second ends after it, the third lies in another block.
  Builder b;
  std::size_t x = b.fifo("X"), y = b.fifo("Y");
  std::size_t other = b.block();
  b.in_session(set(kThink, num(1)));
  b.in_server(run(ref(x), num(1)));
  b.in_server(run(ref(y), num(1)));
  b.in_session(set(kThink, num(2)));
  std::size_t s = b.program().session;
  b.program().routes = {ir::Route{"in", s, 1, 3}, ir::Route{"past", s, 1, 4},
                        ir::Route{"elsewhere", other, 1, 3}};
  std::optional<ir::Program> got = deployment::request(b.program());
  ASSERT_TRUE(got);
  std::size_t n = b.program().blocks.size();
  EXPECT_EQ(got->session, n);  // no hold: the stretch is the session
  EXPECT_EQ(got->routes, (std::vector<ir::Route>{ir::Route{"in", n, 0, 2}, ir::Route{"past", s, 1, 4},
                                                 ir::Route{"elsewhere", other, 1, 3}}));
}

}  // namespace
