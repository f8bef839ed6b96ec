// The simulator's speed: events and simulated requests (turns, or sessions of
// one request) per second of wall time, for an M/M/1 queue and for a closed
// population of 1,000 sessions over 10 stages. Lowering is timed apart, as a
// sweep lowers a program once and runs it many times.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/interp.h"
#include "engine/plan.h"
#include "ir/program.h"

namespace {

ir::CExpr num(double v) { return ir::CExpr::Num{v}; }
ir::CExpr exp_draw(double mean) { return ir::CExpr::Sample{ir::DistKind::Exp, {num(mean)}}; }

// The linker's shape: built-in attributes in slots 0 to 8, three root blocks.
ir::Program skeleton() {
  ir::Program p;
  p.version = ir::IR_VERSION;
  for (std::string_view name : ir::builtin_attrs) {
    p.attrs.emplace_back(name);
    bool value = name == "cached" || name == "computed";
    p.attr_types.push_back(value ? ir::ValueType(ir::ValueType::Value{})
                                 : ir::ValueType(ir::ValueType::Size{}));
  }
  p.slot_cached = 0;
  p.slot_serial = 1;
  p.slot_turn = 2;
  p.slot_new = 3;
  p.slot_out = 4;
  p.slot_think = 5;
  p.slot_more = 6;
  p.slot_forced = 7;
  p.slot_computed = 8;
  p.init = 0;
  p.turn = 1;
  p.session = 2;
  p.blocks.resize(3);
  p.sides.resize(3);
  p.seed = 1;
  return p;
}

void add(ir::Program& p, std::size_t block, ir::CStmt s, ir::Side side) {
  p.blocks[block].push_back(std::move(s));
  p.sides[block].push_back(side);
}

ir::CStmt run_on(std::size_t stage, ir::CExpr work) {
  ir::CStmt::Run r;
  r.stage = ir::CRef{stage, 1, std::nullopt};
  r.work = ir::CExpr::Cost{ir::CostTarget::Stage{stage, 1}, std::move(work)};
  return r;
}

// Poisson arrivals at 0.9 into one server of mean service 1; each session is
// one turn of one run.
ir::Program mm1(double horizon) {
  ir::Program p = skeleton();
  p.stages.push_back(ir::CStage{"server", std::nullopt, ir::CStageKind::Fifo{1}});
  p.arrival = ir::CArrival::Poisson{0.9};
  p.horizon = horizon;
  add(p, p.session, ir::CStmt::Turn{}, ir::Side::Workload);
  add(p, p.session, run_on(0, exp_draw(1)), ir::Side::Server);
  return p;
}

// 1,000 sessions, each a loop of turns through 10 first-come stages of 8
// servers, then a think time on a delay stage.
ir::Program closed(double horizon) {
  ir::Program p = skeleton();
  for (int i = 0; i < 10; ++i)
    p.stages.push_back(ir::CStage{std::string("s").append(std::to_string(i)), std::nullopt,
                                  ir::CStageKind::Fifo{8}});
  p.stages.push_back(ir::CStage{"think", std::nullopt,
                                ir::CStageKind::Ps{ir::CExpr::Ctx{ir::CtxVar::N}}});
  p.arrival = ir::CArrival::Closed{1000};
  p.horizon = horizon;
  p.blocks.emplace_back();
  p.sides.emplace_back();
  std::size_t body = p.blocks.size() - 1;
  add(p, p.session, ir::CStmt::Loop{body}, ir::Side::Workload);
  add(p, body, ir::CStmt::Turn{}, ir::Side::Workload);
  for (std::size_t i = 0; i < 10; ++i) add(p, body, run_on(i, exp_draw(0.05)), ir::Side::Server);
  add(p, body, run_on(10, exp_draw(5)), ir::Side::Workload);
  return p;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void measure(const char* name, const ir::Program& p) {
  if (auto valid = p.validate(); !valid) {
    std::printf("%s: invalid: %s\n", name, valid.error().c_str());
    return;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto plan = interp::Plan::lower(p);
  double lower = seconds(t0);
  auto t1 = std::chrono::steady_clock::now();
  auto report = interp::Interp(plan, std::nullopt).run();
  double run = seconds(t1);
  if (!report) {
    std::printf("%s: %s\n", name, report.error().c_str());
    return;
  }
  double requests = static_cast<double>(report->client[2].count);
  std::printf("%-28s %6.2f M events/s  %6.0f ns/event  %6.2f M requests/s  "
              "(%llu events, %.0f requests, %.3f s; lowering %.1f us)\n",
              name, report->events / run / 1e6, run / report->events * 1e9,
              requests / run / 1e6, static_cast<unsigned long long>(report->events), requests, run,
              lower * 1e6);
}

}  // namespace

int main() {
  measure("M/M/1", mm1(2'000'000));
  measure("closed 1000 x 10 stages", closed(20'000));
}
