// The simulator's speed: events and simulated requests (turns, or sessions of
// one request) per second of wall time, for an M/M/1 queue first come and
// under processor sharing, for a closed population of 1,000 sessions over 10
// stages, for fabrics of shared stages with hundreds of concurrent flows,
// and for an LLM engine under a Poisson stream of requests, with its
// iterations per second.
// Lowering is timed apart, as a sweep lowers a program once and runs it many
// times.
//
// Nearly every event of a fabric changes its flows and so solves them again,
// so the time per event follows the cost of a solve. Every fabric declares
// the same stages, whose levels every event refreshes, and uses some of
// them. With every flow in one component the time per event grows with the
// flows, and the time per event and flow stays flat; with components of a
// fixed size the time per event stays flat however many flows the run holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/format.h"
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
ir::Program mm1(double horizon, ir::CStageKind kind) {
  ir::Program p = skeleton();
  p.stages.push_back(ir::CStage{"server", std::nullopt, std::move(kind)});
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

ir::CExpr attr(std::size_t slot) { return ir::CExpr::Attr{slot}; }

// `count` stages of a family of shared stages of capacity 10.
std::size_t family(ir::Program& p, const char* name, std::size_t count) {
  std::size_t base = p.stages.size();
  for (std::size_t i = 0; i < count; ++i)
    p.stages.push_back(ir::CStage{name, static_cast<uint32_t>(i),
                                  ir::CStageKind::Ps{num(10)}});
  return base;
}

// Senders and receivers a fabric declares.
constexpr std::size_t kPorts = 128;

// A closed population of `flows` sessions, each a loop of a short think and
// a copy from one of the first `used` senders to one of the first `used`
// receivers, max-min fair. With `paired`, sender i copies to receiver i, so
// the fabric falls into `used` components of about flows / used flows;
// otherwise the receiver is drawn apart and every flow is in one component.
ir::Program fabric(std::size_t flows, std::size_t used, bool paired, double horizon) {
  const std::size_t ports = kPorts;
  ir::Program p = skeleton();
  std::size_t tx = family(p, "tx", ports), rx = family(p, "rx", ports);
  p.stages.push_back(ir::CStage{"think", std::nullopt,
                                ir::CStageKind::Ps{ir::CExpr::Ctx{ir::CtxVar::N}}});
  const std::size_t think = p.stages.size() - 1;
  p.attrs.push_back("from");
  p.attr_types.push_back(ir::ValueType::Size{});
  p.attrs.push_back("to");
  p.attr_types.push_back(ir::ValueType::Size{});
  const std::size_t from = p.attrs.size() - 2, to = p.attrs.size() - 1;
  p.arrival = ir::CArrival::Closed{flows};
  p.horizon = horizon;
  p.blocks.emplace_back();
  p.sides.emplace_back();
  std::size_t body = p.blocks.size() - 1;
  auto port = [&] {
    ir::CExpr draw = ir::CExpr::Sample{ir::DistKind::Uniform, {num(0), num(double(used))}};
    return ir::CExpr::Call{ir::Fun::Floor, {ir::CArg::Expr{std::move(draw)}}};
  };
  add(p, p.session, ir::CStmt::Loop{body}, ir::Side::Workload);
  add(p, body, run_on(think, exp_draw(0.1)), ir::Side::Workload);
  add(p, body, ir::CStmt::Set{from, port()}, ir::Side::Workload);
  add(p, body, ir::CStmt::Set{to, paired ? attr(from) : port()}, ir::Side::Workload);
  ir::CStmt::Run copy;
  copy.stage = ir::CRef{tx, ports, attr(from)};
  copy.also.push_back(ir::CRef{rx, ports, attr(to)});
  copy.share = ir::Share::MaxMin;
  copy.work = ir::CExpr::Cost{
      ir::joint({ir::CostTarget::Stage{tx, ports}, ir::CostTarget::Stage{rx, ports}}),
      exp_draw(1)};
  add(p, body, std::move(copy), ir::Side::Server);
  return p;
}

ir::CExpr ctx(ir::CtxVar v) { return ir::CExpr::Ctx{v}; }
ir::CExpr binary(ir::BinOp op, ir::CExpr a, ir::CExpr b) {
  return ir::CExpr::Binary{op, std::move(a), std::move(b)};
}
ir::CExpr tokens(double low, double high) {
  ir::CExpr draw = ir::CExpr::Sample{ir::DistKind::Uniform, {num(low), num(high)}};
  return ir::CExpr::Call{ir::Fun::Floor, {ir::CArg::Expr{std::move(draw)}}};
}

// How an engine plans its iterations.
enum class Planning { ArrivalOrder, Keys, Body };

// Poisson sessions of one turn, each one request of 200 to 1800 input and
// 100 to 500 output tokens to an engine with a budget of 2048 tokens and
// prefill chunks of 512, whose iteration lasts 6 ms plus 30 us per token:
// some forty requests decode at once, with a prefill chunk or two beside
// them. The engine serves in arrival order, by keys (decodes first, then
// the least work left), or by a scheduler body (decodes, then the prefills
// by the least work left).
ir::Program engine(Planning planning, double horizon) {
  ir::Program p = skeleton();
  ir::CStep e;
  e.budget = num(2048);
  e.chunk = num(512);
  e.cost = binary(ir::BinOp::Add, num(0.006),
                  binary(ir::BinOp::Mul, num(0.00003), ctx(ir::CtxVar::Ntok)));
  e.serve = ir::CServe::By{};
  if (planning == Planning::Keys)
    e.serve = ir::CServe::By{{ir::CExpr::Unary{ir::UnOp::Neg, ctx(ir::CtxVar::Decoding)},
                              ctx(ir::CtxVar::Remaining)}};
  if (planning == Planning::Body)
    e.iteration = std::vector<ir::CIter>{
        ir::CIter::Serve{binary(ir::BinOp::Eq, ctx(ir::CtxVar::Decoding), num(1)), std::nullopt},
        ir::CIter::Serve{std::nullopt, ir::Exprs{ctx(ir::CtxVar::Remaining)}}};
  p.stages.push_back(ir::CStage{"gpu", std::nullopt, std::move(e)});
  p.arrival = ir::CArrival::Poisson{12};
  p.horizon = horizon;
  add(p, p.session, ir::CStmt::Turn{}, ir::Side::Workload);
  add(p, p.session,
      ir::CStmt::Request{ir::CRef{0, 1, std::nullopt}, tokens(200, 1800), tokens(100, 500)},
      ir::Side::Server);
  return p;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the program and prints its speed; the time per event in ns, or NaN.
double measure(const std::string& name, const ir::Program& p) {
  const double failed = std::numeric_limits<double>::quiet_NaN();
  if (auto valid = p.validate(); !valid) {
    std::printf("%s: invalid: %s\n", name.c_str(), valid.error().c_str());
    return failed;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto plan = interp::Plan::lower(p);
  double lower = seconds(t0);
  auto t1 = std::chrono::steady_clock::now();
  auto report = interp::Interp(plan, std::nullopt).run();
  double run = seconds(t1);
  if (!report) {
    std::printf("%s: %s\n", name.c_str(), report.error().c_str());
    return failed;
  }
  double requests = static_cast<double>(report->client[2].count);
  double per_event = run / static_cast<double>(report->events) * 1e9;
  std::printf("%-32s %6.2f M events/s  %6.0f ns/event  %6.2f M requests/s  "
              "(%llu events, %.0f requests, %.3f s; lowering %.1f us)\n",
              name.c_str(), report->events / run / 1e6, per_event, requests / run / 1e6,
              static_cast<unsigned long long>(report->events), requests, run, lower * 1e6);
  for (const report::StageReport& s : report->stages)
    if (s.iterations > 0)
      std::printf("%32s %6.3f M iterations/s  %5.0f ns/iteration  (%llu iterations, %.1f "
                  "decodes a batch, %.0f%% mixed)\n",
                  "", s.iterations / run / 1e6, run / s.iterations * 1e9,
                  static_cast<unsigned long long>(s.iterations), s.mean_decode_batch,
                  s.mixed * 100);
  return per_event;
}

}  // namespace

// With a line's name, that line alone, over HORIZON seconds when given:
// callgrind counts a line's instructions so, and the difference of two
// horizons' counts gives the instructions per customer or request.
//   bench_interp ["M/M/1" [HORIZON]]
int main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string line = argv[1];
    const double given = argc >= 3 ? std::strtod(argv[2], nullptr) : 0;
    auto horizon = [&](double usual) { return given > 0 ? given : usual; };
    if (line == "M/M/1")
      measure(line, mm1(horizon(2'000'000), ir::CStageKind::Fifo{1}));
    else if (line == "M/M/1-PS")
      measure(line, mm1(horizon(2'000'000), ir::CStageKind::Ps{num(1)}));
    else if (line == "engine, arrival order")
      measure(line, engine(Planning::ArrivalOrder, horizon(5'000)));
    else if (line == "engine, by keys")
      measure(line, engine(Planning::Keys, horizon(5'000)));
    else if (line == "engine, scheduler body")
      measure(line, engine(Planning::Body, horizon(5'000)));
    else
      std::printf("no line %s\n", line.c_str());
    return 0;
  }
  measure("M/M/1", mm1(2'000'000, ir::CStageKind::Fifo{1}));
  measure("M/M/1-PS", mm1(2'000'000, ir::CStageKind::Ps{num(1)}));
  measure("closed 1000 x 10 stages", closed(20'000));
  for (std::size_t flows : {100, 200, 400, 800}) {
    double ns = measure(base::fmt("fabric, one component, {} flows", flows),
                        fabric(flows, 32, false, 100'000.0 / flows));
    std::printf("%32s %6.1f ns/event per flow of the component\n", "", ns / flows);
  }
  for (std::size_t flows : {100, 200, 400, 800})
    measure(base::fmt("fabric, 8-flow parts, {} flows", flows),
            fabric(flows, flows / 8, true, 200'000.0 / flows));
  measure("engine, arrival order", engine(Planning::ArrivalOrder, 5'000));
  measure("engine, by keys", engine(Planning::Keys, 5'000));
  measure("engine, scheduler body", engine(Planning::Body, 5'000));
}
