// The simulator of one run. An `Interp` is built from a lowered program (a
// `Plan`, shared by every run of the program) and the trace the program
// replays, runs once, and yields the report or the run's error message.
//
// The interpreter owns all of its state and shares nothing but the plan, so
// runs proceed in parallel threads. It is the kernel (`Kernel`, kernel.h:
// the clock, the events, the sessions, the stage jobs, the measures and
// evaluation) with the event loop (loop.cpp), the sessions' statements
// (sessions.cpp), legs (legs.cpp), the report (assemble.cpp) and the
// checking build's walk (check.cpp) on top, and two subsystems that own
// their rules and their state: the pools' (`Kv`, kv.h) and the engines'
// iterations (`Iterations`, iterations.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/iterations.h"
#include "engine/kernel.h"
#include "engine/kv.h"
#include "engine/report.h"
#include "engine/switches.h"
#include "ir/trace.h"

namespace interp {

class Interp final : public Kernel {
 public:
  // The plan must come from a program that passed validation; the corpus is
  // the trace it replays, if it names one. Construction cannot fail.
  Interp(std::shared_ptr<const Plan> plan, std::optional<trace::Corpus> corpus,
         Switches switches = {}, StopCheck stop = {});

  // Runs the simulation to its end; the report, or the run's error message.
  base::Result<report::Report> run() &&;

 private:
  // The engine suites step a run and look inside it through this.
  friend struct Probe;

  // ---- the checking build (check.cpp)
  // Recomputes every kept value that lives across events (the kernel's,
  // the pools' and the engines') and stops at the first that differs with
  // an internal error naming it and the event last taken (`taken_`). With
  // RAZAVA_CHECK_KEPT the loop calls it after every event.
  void check_kept();

  // ---- the event loop (loop.cpp)
  // What one step of the loop did: took an event, found nothing more to
  // take (no event by the time asked, or every requested arrival drained),
  // or stopped at a run error.
  enum class Step { Took, Done, Failed };
  // Starts the run: its first events and sessions, settled; false on a run
  // error.
  bool begin();
  // Takes the next event if it comes at `until` or before (the run's
  // horizon, for the run): the gauges read when time moves on, the event
  // dispatched, the instant settled.
  Step step(double until);
  void start();
  // Runs the ready sessions and lets the state settle; false on a run error.
  bool settle();
  void end_of_settle();
  void dispatch(const Entry& e);
  // Starts loading the session row the next event will run, as the queue
  // now stands.
  void prefetch_next() const;
  void arrival();
  // The renewal gap, or none (and the run error) when it is not a positive time.
  std::optional<double> renewal_gap();
  void warmup_end();
  void read_gauges();
  std::optional<std::string> end_checks();
  // `KELV_DUMP_POOLS`: one line per pool on standard error.
  void dump_pools();
  // Asks the caller whether to stop; when it says so, the run error is
  // `kStopped` and the run unwinds as from any run error.
  bool stop_asked();

  // ---- sessions (sessions.cpp)
  void run_ready() override;
  void run_admitted() override;
  // Runs the sessions of the ready queue until it is empty.
  void run_queue();
  void exec(Row row);
  // Executes one statement; false when the session must stop executing.
  bool step(Row row, const Stmt& s);
  void exec_workload_block(Row row, BlockId block);
  // Opens a turn whose statements end at position `end` of the block (its
  // next workload statement).
  void open_turn(Row row, uint32_t end);
  void close_turn(Row row);
  void run_stage(Row row, const RunStmt& run);
  bool branch(Row row, const BranchStmt& b);
  bool loop_while(Row row, const WhileStmt& w);
  bool choose(Row row, const ChooseStmt& c);
  Row spawn_with(std::span<const ir::AttrValue> values, bool has_turns,
                 std::optional<uint32_t> explicit_index, uint64_t instant_chain);
  Row take_row();
  void end_session(Row row);
  // Ends a main session: out of every queue, its holds and leases given
  // back, its row freed, a closed population's replacement started. Its
  // live legs run on without it.
  void end_main(Row row);

  // ---- legs (legs.cpp)
  // Starts a leg of the session that runs `body`.
  void fork_leg(Row row, BlockId body);
  // False when the session waits for its legs.
  bool join(Row row);
  void end_leg(Row row);
  // The legs of a session that ends run on without it.
  void orphan_legs(Row row);
  // A hold that can never fit ends its session: a leg, and then its parent
  // session too, whose other legs run on.
  void end_refused(Row row) override;
  // The message of sessions and legs left waiting for each other, if any.
  std::optional<std::string> deadlock();

  // ---- the report (assemble.cpp)
  report::Report assemble();

  std::optional<trace::Corpus> corpus_;
  // The arrival stream as Poisson arrivals draw it, four blocks at a time.
  // A run draws its arrival stream through one of the two only: a renewal's
  // gaps are expressions, which draw through `stream`.
  rng::Wide poisson_rng_;
  rng::Generator trace_rng_;
  StopCheck stop_;
  // The subsystems, which the kernel names (`kv_`, `iters_`).
  Kv kv_own_;
  Iterations iters_own_;

  // Scratch space, kept across calls so that the hot paths do not allocate:
  // a run's stage and its `also` stages, and a `choose`'s keys.
  std::vector<StageId> run_stages_;
  std::vector<double> keys_;
  std::vector<double> best_keys_;
};

}  // namespace interp
