// The deployment view on programs with hundreds of stages and pools: the
// time of the projection into a net, of its layout, and of each renderer.
// Every program is also checked to be drawable and drawn in both formats.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "ir/program.h"
#include "view/deployment_layout.h"
#include "view/deployment_project.h"
#include "view/svg.h"
#include "view/tikz.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A program under construction: version, the root blocks, `sides` in the
// shape of `blocks`, server statements only.
struct Program {
  ir::Program p;

  Program() {
    p.version = ir::IR_VERSION;
    p.init = block();
    p.turn = block();
    p.session = block();
    p.arrival = ir::CArrival::Poisson{10};
    p.horizon = 100;
  }

  std::size_t block() {
    p.blocks.emplace_back();
    p.sides.emplace_back();
    return p.blocks.size() - 1;
  }
  void add(std::size_t block, ir::CStmt s) {
    p.blocks[block].push_back(std::move(s));
    p.sides[block].push_back(ir::Side::Server);
  }
  std::size_t pool(std::string name, std::optional<std::uint32_t> index = {}) {
    ir::CPool pool;
    pool.name = std::move(name);
    pool.index = index;
    pool.cap = 1000;
    pool.block = 16;
    pool.preempt = ir::lifo();
    p.pools.push_back(std::move(pool));
    return p.pools.size() - 1;
  }
  std::size_t stage(std::string name, ir::CStageKind kind, std::optional<std::uint32_t> index = {}) {
    p.stages.push_back(ir::CStage{std::move(name), index, std::move(kind)});
    return p.stages.size() - 1;
  }
  std::size_t attr(std::string name) {
    p.attrs.push_back(std::move(name));
    p.attr_types.push_back(ir::ValueType::Value{});
    return p.attrs.size() - 1;
  }
};

ir::CExpr num(double v) { return ir::CExpr::Num{v}; }
ir::CRef ref(std::size_t base, std::size_t count = 1, std::optional<ir::CExpr> index = {}) {
  return ir::CRef{base, count, std::move(index)};
}
ir::CStmt run(ir::CRef stage, std::vector<ir::CRef> also = {}) {
  ir::CStmt::Run r;
  r.stage = std::move(stage);
  r.work = num(1);
  r.also = std::move(also);
  return r;
}
ir::CStmt hold(ir::CRef pool, std::size_t body) {
  ir::CStmt::Hold h;
  h.pools.push_back(ir::Taking{std::move(pool), num(1), {}});
  h.body = body;
  return h;
}
ir::CStep engine() {
  ir::CStep s;
  s.budget = num(8192);
  s.cost = num(0.01);
  s.chunk = num(512);
  return s;
}

// 500 stations in a row; 300 pools, each grown before one station and
// released 50 stations later, so that every station lies in about 30 of
// them.
ir::Program chain() {
  Program b;
  constexpr std::size_t kStations = 500, kPools = 300, kSpan = 50;
  std::vector<std::size_t> pools, stages;
  for (std::size_t i = 0; i < kPools; ++i) pools.push_back(b.pool(base::fmt("p{}", i)));
  for (std::size_t i = 0; i < kStations; ++i)
    stages.push_back(b.stage(base::fmt("s{}", i), ir::CStageKind::Fifo{2}));
  const std::size_t body = b.p.session;
  for (std::size_t i = 0; i < kStations; ++i) {
    std::size_t start = i * kPools / (kStations - kSpan);
    for (std::size_t p = i == 0 ? 0 : (i - 1) * kPools / (kStations - kSpan) + 1;
         p <= start && p < kPools; ++p)
      b.add(body, ir::CStmt::Grow{ref(pools[p]), num(1)});
    b.add(body, run(ref(stages[i])));
    if (i >= kSpan) {
      std::size_t k = (i - kSpan) * kPools / (kStations - kSpan);
      if (k < kPools) b.add(body, ir::CStmt::Release{ref(pools[k])});
    }
  }
  return b.p;
}

// 100 runs of three stages each, with a latency and a poster.
ir::Program flows() {
  Program b;
  for (std::size_t i = 0; i < 100; ++i) {
    std::size_t a = b.stage(base::fmt("a{}", i), ir::CStageKind::Fifo{1});
    std::size_t c = b.stage(base::fmt("b{}", i), ir::CStageKind::Ps{num(4)});
    std::size_t d = b.stage(base::fmt("c{}", i), ir::CStageKind::Fifo{1});
    ir::CStmt r = run(ref(a), {ref(c), ref(d)});
    std::get<ir::CStmt::Run>(r).latency = num(0.001);
    std::get<ir::CStmt::Run>(r).poster = i % 3;
    b.add(b.p.session, std::move(r));
  }
  return b.p;
}

// A choose over 64 engines, each with its members of two pool arrays, a
// request clause and a connector whose routines run on a link.
ir::Program engines() {
  Program b;
  constexpr std::uint32_t kEngines = 64;
  std::size_t v = b.attr("replica");
  std::size_t link = b.stage("link", ir::CStageKind::Ps{num(32)});
  // The members of an array are consecutive.
  const std::size_t kv = b.p.pools.size();
  for (std::uint32_t k = 0; k < kEngines; ++k) b.pool("kv", k);
  const std::size_t host = b.p.pools.size();
  for (std::uint32_t k = 0; k < kEngines; ++k) b.pool("host", k);
  std::size_t load = b.block(), save = b.block();
  b.add(load, run(ref(link)));
  b.add(save, run(ref(link)));
  std::size_t eng = b.p.stages.size();
  for (std::uint32_t k = 0; k < kEngines; ++k) {
    ir::CStep s = engine();
    s.memory = kv + k;
    ir::CRequest request;
    request.pools.push_back(ir::Taking{ref(kv + k), num(1), {}});
    s.request = std::move(request);
    ir::CConnector c;
    c.load = ir::Hook{num(1), load};
    c.save = ir::Hook{num(1), save};
    s.connector = std::move(c);
    b.stage("eng", std::move(s), k);
  }
  std::size_t body = b.block();
  b.add(b.p.session, ir::CStmt::Choose{v, num(kEngines), {}});
  b.add(b.p.session, hold(ref(host, kEngines, ir::CExpr::Attr{v}), body));
  b.add(body, ir::CStmt::Request{ref(eng, kEngines, ir::CExpr::Attr{v}), num(100), num(10)});
  return b.p;
}

// Twelve loops nested in one another, each running its own station.
ir::Program loops() {
  Program b;
  std::size_t x = b.attr("x");
  std::size_t block = b.p.session;
  for (int i = 0; i < 12; ++i) {
    b.add(block, run(ref(b.stage(base::fmt("l{}", i), ir::CStageKind::Fifo{1}))));
    std::size_t body = b.block();
    b.add(block, ir::CStmt::While{ir::CExpr::Binary{ir::BinOp::Gt, ir::CExpr{ir::CExpr::Attr{x}}, num(0)}, body});
    block = body;
  }
  b.add(block, run(ref(b.stage("inner", ir::CStageKind::Fifo{1}))));
  return b.p;
}

}  // namespace

int main() {
  const std::pair<const char*, std::function<ir::Program()>> programs[] = {
      {"chain of 500 stations under 300 pools", chain},
      {"100 three-stage flows", flows},
      {"choose over 64 engines", engines},
      {"12 nested loops", loops},
  };
  std::printf("%-40s %6s %6s %10s %10s %10s %10s\n", "program", "nodes", "items", "project s",
              "layout s", "svg s", "tikz s");
  for (const auto& [name, make] : programs) {
    ir::Program p = make();
    if (base::Status ok = deployment::drawable(p); !ok) {
      std::printf("%s: %s\n", name, ok.error().c_str());
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    deployment::Net net = deployment::project(p);
    double project = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    figure::Figure f = deployment::layout(p, net);
    double layout = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    std::string svg = svg::render(f);
    double svg_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    std::string tikz = tikz::render(f);
    double tikz_s = seconds_since(t0);
    std::printf("%-40s %6zu %6zu %10.4f %10.4f %10.4f %10.4f\n", name, net.nodes.size(),
                f.items.size(), project, layout, svg_s, tikz_s);
  }
  return 0;
}
