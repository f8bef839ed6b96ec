// What a run measures for its report: the observations and client measures
// (and the values a claim aggregates, kept from the start), the gauges'
// change points, the claims' records, the run's counts, and the levels set
// after every event with the stages whose levels may have changed. The
// measuring window opens at the warm-up's end (or at the start without one):
// the component records what falls inside it and keeps the levels' areas
// from its start.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/claim.h"
#include "engine/gauge.h"
#include "engine/ids.h"
#include "engine/observe.h"
#include "engine/plan.h"
#include "engine/stats.h"

namespace interp {

// What an engine's iterations were, over time, for its report row.
struct IterationMeasures {
  stats::TimeAverage prefill_only;
  stats::TimeAverage decode_only;
  stats::TimeAverage mixed;
  stats::TimeAverage decodes;
  stats::RunningMean decode_batch;  // while measuring
  stats::RunningMean decode_step;   // while measuring
  stats::LogHistogram itl;          // while measuring
  // The last iteration it planned was empty while it had jobs or waiters.
  bool idle_with_work = false;
};

// The client measures, as `Measures::client` takes them.
enum class Client : uint8_t { Ttft, Tpot, Response };

class Measures {
 public:
  Measures(const Plan& plan, std::size_t stages, std::size_t pools);

  // ---- the measuring window
  bool measuring() const { return measuring_; }
  // The warm-up ends: measuring starts, the levels' areas from now.
  void start_measuring(double now);

  // ---- observations, client measures and what claims aggregate
  // Records `x` for the session of serial `session` at its turn `turn`.
  void observe(uint32_t observation, double x, double now, uint64_t session, double turn);
  void client(Client measure, double x, double now, uint64_t session, double turn);
  // Every value of the observation so far, where a claim aggregates it.
  const std::vector<double>& kept(uint32_t observation) const { return kept_[observation]; }
  const ObserveStat& observation(uint32_t observation) const { return observes_[observation]; }
  // The report rows of an observation and of a client measure, made at the
  // run's end: the samples move into them.
  report::ObserveReport report_observation(uint32_t observation, std::string name) {
    return std::move(observes_[observation]).report(std::move(name));
  }
  report::ObserveReport report_client(Client measure, std::string name) {
    return std::move(client_[static_cast<std::size_t>(measure)]).report(std::move(name));
  }
  std::size_t observations() const { return observes_.size(); }

  // ---- gauges and claims
  void read_gauge(std::size_t gauge, double now, double value);
  const GaugePoints& gauge(std::size_t gauge) const { return gauge_points_[gauge]; }
  const ClaimRecord& claim(std::size_t claim) const { return claims_[claim]; }
  // A session failed the claim's `given` (the first one counts).
  void given_failed(std::size_t claim, uint64_t session);
  // The claim was checked at an iteration: its value, and whether it holds
  // at every iteration (else at some); the first failure or witness counts.
  void checked(std::size_t claim, double value, bool every, double now);

  // ---- engine iterations
  // An engine's iteration began: whether it prefills and decodes, its
  // decoders, and how long it lasts.
  void iteration_began(StageId stage, bool prefills, bool decodes, double decoders,
                       double duration, double now);
  void iteration_ended(StageId stage, double now);
  // The gap between two of a session's output tokens from the engine.
  // `n` inter-token gaps of the same value, one after another.
  void inter_tokens(StageId stage, double gap, uint64_t n) { iterations_[stage].itl.push_n(gap, n); }
  // The engine planned an iteration: empty while it had work, or not.
  void planned(StageId stage, bool idle_with_work) {
    iterations_[stage].idle_with_work = idle_with_work;
  }
  const IterationMeasures& iterations(StageId stage) const { return iterations_[stage]; }

  // ---- the run's counts
  void arrived() { ++arrived_; }
  void ended() {
    if (measuring_) ++ended_;
  }
  void turned() {
    if (measuring_) ++turns_;
  }
  void event_taken() { ++events_; }
  uint64_t arrivals() const { return arrived_; }
  uint64_t ends() const { return ended_; }
  uint64_t turns() const { return turns_; }
  uint64_t events() const { return events_; }

  // ---- levels: the live sessions', each stage's two (jobs, busy) and
  // each pool's four (used, cached, queue, holders); the job table and the
  // pools mark what may have changed, which the settle sets
  void set_live(double live) { levels_.set(kLiveLevel, live); }
  void set_stage(StageId stage, double jobs, double busy) {
    levels_.set(stage_level(stage), jobs);
    levels_.set(stage_level(stage) + 1, busy);
  }
  void set_pool(PoolId pool, const std::array<double, 4>& levels) {
    for (uint32_t k = 0; k < 4; ++k) levels_.set(pool_level(pool) + k, levels[k]);
  }
  // Every level's area takes its value over the time since the last
  // instant, before the sets of the instant `now`.
  void advance_levels(double now) { levels_.advance(now); }
  // Each level's value as the last instant set it, and its average up to `end`.
  double live_level() const { return levels_[kLiveLevel].value; }
  std::array<double, 2> stage_levels(StageId stage) const {
    return {levels_[stage_level(stage)].value, levels_[stage_level(stage) + 1].value};
  }
  std::array<double, 4> pool_levels(PoolId pool) const {
    const uint32_t at = pool_level(pool);
    return {levels_[at].value, levels_[at + 1].value, levels_[at + 2].value, levels_[at + 3].value};
  }
  double live_average(double end) const { return levels_[kLiveLevel].read(end); }
  std::array<double, 2> stage_averages(StageId stage, double end) const {
    return {levels_[stage_level(stage)].read(end), levels_[stage_level(stage) + 1].read(end)};
  }
  std::array<double, 4> pool_averages(PoolId pool, double end) const {
    const uint32_t at = pool_level(pool);
    return {levels_[at].read(end), levels_[at + 1].read(end), levels_[at + 2].read(end),
            levels_[at + 3].read(end)};
  }

 private:
  static constexpr uint32_t kLiveLevel = 0;
  // So many levels or fewer are set in place, each advanced at every
  // instant (one or two vector operations), rather than passed over at +0.
  static constexpr std::size_t kFewLevels = 8;
  static uint32_t stage_level(StageId stage) { return 1 + 2 * stage.value(); }
  uint32_t pool_level(PoolId pool) const { return 1 + 2 * stages_ + 4 * pool.value(); }

  const Plan* plan_;
  uint32_t stages_;
  bool measuring_ = false;
  Window window_;  // from the start of measuring to the horizon
  std::vector<ObserveStat> observes_;
  std::array<ObserveStat, 3> client_;  // ttft, tpot, response
  std::vector<std::vector<double>> kept_;  // filled only where the plan keeps
  std::vector<GaugePoints> gauge_points_;
  std::vector<ClaimRecord> claims_;
  uint64_t arrived_ = 0;
  uint64_t ended_ = 0;
  uint64_t turns_ = 0;
  uint64_t events_ = 0;
  stats::Levels levels_;
  Table<StageId, IterationMeasures> iterations_;
};

}  // namespace interp
