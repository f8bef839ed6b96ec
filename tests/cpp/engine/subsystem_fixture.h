// A kernel of its own on which the engine suites build a subsystem alone:
// the plan of a small program, the pools' rules and the engines'
// iterations, and none of the interpreter's loop or statements. Sessions
// are made by hand; what only the whole interpreter does (running ready
// sessions, ending a refused one) is recorded instead.
//
// The probes reach the subsystems' private rules, and refuse what would
// corrupt their state: a row the kernel has not made, a hold on a session
// that already waits or has ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/iterations.h"
#include "engine/kernel.h"
#include "engine/kv.h"
#include "engine/plan.h"
#include "ir/program.h"

namespace interp {

class TestKernel final : public Kernel {
 public:
  explicit TestKernel(const ir::Program& p) : Kernel(lowered(p), Switches{}), kv(*this), iterations(*this, kv) {
    attach(kv, iterations);
  }

  Kv kv;
  Iterations iterations;
  // What the interpreter would have done: sessions refused, calls to run
  // the ready and the admitted sessions.
  std::vector<Row> refused;
  int ready_runs = 0;
  int admitted_runs = 0;

  void run_ready() override { ++ready_runs; }
  void run_admitted() override { ++admitted_runs; }
  void end_refused(Row row) override {
    refused.push_back(row);
    kv.detach(row);
    sessions_[row].status.kind = StatusKind::Ended;
  }

  // A main session, live and ready, with the given attribute values (slot,
  // value); its row.
  Row add_session(std::vector<std::pair<std::size_t, double>> attrs = {}) {
    const uint64_t serial = sessions_.next_serial();
    const std::size_t rows = sessions_.size();
    const Row row = sessions_.take();
    if (sessions_.size() != rows) kv.rows(sessions_.size());
    kv.reset_row(row);
    Session& s = sessions_[row];
    s.status = Status{};
    s.attrs.assign(program().attrs.size(), 0.0);
    s.attrs[program().slot_serial] = static_cast<double>(serial);
    for (const auto& [slot, value] : attrs) s.attrs[slot] = value;
    s.frames.assign(1, Frame{BlockId(program().session), 0, FrameKind::Plain});
    s.serial = serial;
    s.server_rng = server_streams_.at(serial);
    sessions_.live(serial, row);
    return row;
  }
  // The session of a row the kernel made; any other fails the test.
  std::optional<Row> row(uint32_t r) const {
    if (r < sessions_.size()) return Row(r);
    ADD_FAILURE() << "the kernel has no session row " << r;
    return std::nullopt;
  }
  const Session* session(uint32_t r) const {
    const std::optional<Row> at = row(r);
    return at ? &sessions_[*at] : nullptr;
  }
  // The session runs the plan's `hold` statement number `h`: admitted at
  // once where the pool lets it, else queued. Only a ready session may.
  void hold(uint32_t r, std::size_t h) {
    const Session* s = session(r);
    if (!s) return;
    if (s->status.kind != StatusKind::Ready || h >= plan().holds.size()) {
      ADD_FAILURE() << "session row " << r << " cannot run hold " << h;
      return;
    }
    kv.hold(Row(r), plan().holds[h]);
  }
  // The session's innermost hold ends, as its body's end would end it.
  void close_hold(uint32_t r) {
    const Session* s = session(r);
    if (!s) return;
    if (s->holds.empty() || s->status.kind == StatusKind::Ended) {
      ADD_FAILURE() << "session row " << r << " has no hold to close";
      return;
    }
    kv.close_hold(Row(r));
  }
  // The ready queue taken in order: the rows made ready since.
  std::vector<uint32_t> take_ready() {
    std::vector<uint32_t> out;
    while (!ready_.empty()) out.push_back(ready_.pop_front().value());
    return out;
  }
  void at(double t) { now_ = t; }
  // The subsystems' checks, with the pools' levels taken as the end of an
  // instant takes them.
  void check() {
    kv.take_marked([](PoolId) {});
    kv.check();
    iterations.check();
  }
  std::optional<std::string> error() const { return error_; }

  // A job of the session in the stage, doing `work` tokens (an engine's
  // job: Prefill or Decode).
  JobHandle job(uint32_t r, StageId stage, ir::RunMode mode, double work) {
    if (!session(r)) return JobHandle{};
    start_job(stage, true, Row(r), mode, work, 0);
    return sessions_[Row(r)].status.job;
  }

 private:
  static std::shared_ptr<const Plan> lowered(const ir::Program& p) {
    if (auto valid = p.validate(); !valid) ADD_FAILURE() << "invalid test program: " << valid.error();
    return Plan::lower(p);
  }
};

// The pools' private rules, asked directly.
struct KvProbe {
  TestKernel& k;

  // The victim the pool's `preempt by` keys choose among its candidates.
  std::optional<uint32_t> victim(uint32_t pool) {
    const PoolId p(pool);
    const PoolPlan& pp = k.plan().pools[p];
    k.kv.victim_candidates(p);
    const std::optional<Row> v =
        k.kv.victim(p, pp.preempt_first, pp.preempt_count, k.kv.candidates_);
    return v ? std::optional<uint32_t>(v->value()) : std::nullopt;
  }
  // The pool's kept sum of what its holds reserve beyond what they hold,
  // recomputed if stale.
  double reserves(uint32_t pool) {
    k.kv.fits_for(PoolId(pool), nullptr, 0);
    const std::optional<Pools::Reserves> kept = k.kv.pools_.kept_reserves(PoolId(pool));
    return kept ? kept->sum : -1;
  }
  // Grows the session's allocation in the pool; whether it fit. Only a
  // session that holds or leases the pool and is not already growing may.
  bool grow(uint32_t r, uint32_t pool, double units) {
    const Session* s = k.session(r);
    if (!s) return false;
    if (s->status.kind == StatusKind::Growing || !k.kv.position(Row(r), PoolId(pool))) {
      ADD_FAILURE() << "session row " << r << " cannot grow in pool " << pool;
      return false;
    }
    return k.kv.grow(Row(r), PoolId(pool), units);
  }
};

// The engines' private rules, asked directly.
struct IterationsProbe {
  TestKernel& k;

  // Plans the engine's next iteration, as an idle engine with work does at
  // the end of an instant; its entries as (job handle, tokens).
  std::vector<std::pair<JobHandle, double>> plan(uint32_t stage) {
    const StageId s(stage);
    std::vector<std::pair<JobHandle, double>> out;
    if (stage >= k.plan().stages.size() || k.stages().kind(s) != Kind::Step) {
      ADD_FAILURE() << "stage " << stage << " is not an engine";
      return out;
    }
    if (k.iterations.engines_.iterating(s)) {
      ADD_FAILURE() << "engine " << stage << " is running an iteration";
      return out;
    }
    k.iterations.start_iteration(s);
    for (const PlanEntry& e : k.iterations.engines_.running(s)) out.emplace_back(e.job, e.tokens);
    return out;
  }
  // The engine's running batch (its last, once its iteration ended).
  const Batch& running(uint32_t stage) const {
    return k.iterations.engines_.running(StageId(stage));
  }
};

}  // namespace interp
