/*
 * Collects a run's figures as its events happen, with one flag, `measuring_`, deciding which of
 * them count. Samples of observations and client measures are dropped until the window opens,
 * while kept values, gauge points and claim records are taken from the start. Levels also follow
 * their changes from the start, and `start_measuring` restarts their areas so that averages cover
 * the window alone.
 */
#include "engine/measures.h"

namespace interp {

// The level table holds one level for the live sessions, two per stage and four per pool: 2 stages
// and 1 pool make 9, more than kFewLevels, so `levels_` is given true.
Measures::Measures(const Plan& plan, std::size_t stages, std::size_t pools)
    : plan_(&plan),
      stages_(static_cast<uint32_t>(stages)),
      measuring_(!(plan.program.warmup > 0)),
      window_{0, plan.program.horizon},
      observes_(plan.program.observes.size()),
      kept_(plan.program.observes.size()),
      gauge_points_(plan.program.gauges.size()),
      claims_(plan.program.claims.size()),
      levels_(1 + 2 * stages + 4 * pools > kFewLevels),
      iterations_(stages) {
  for (std::size_t i = 0; i < 1 + 2 * stages + 4 * pools; ++i) levels_.add();
}

void Measures::start_measuring(double now) {
  measuring_ = true;
  window_.start = now;
  levels_.restart(now);
  for (IterationMeasures& m : iterations_)
    for (stats::TimeAverage* level : {&m.prefill_only, &m.decode_only, &m.mixed, &m.decodes})
      level->restart(now);
}

void Measures::iteration_began(StageId stage, bool prefills, bool decodes, double decoders,
                               double duration, double now) {
  IterationMeasures& m = iterations_[stage];
  // At most one of the three kinds is 1, as an iteration that does both counts only as mixed.
  m.prefill_only.set(prefills && !decodes ? 1 : 0, now);
  m.decode_only.set(decodes && !prefills ? 1 : 0, now);
  m.mixed.set(prefills && decodes ? 1 : 0, now);
  m.decodes.set(decoders, now);
  if (measuring_ && decodes) {
    m.decode_batch.push(decoders);
    m.decode_step.push(duration);
  }
}

void Measures::iteration_ended(StageId stage, double now) {
  IterationMeasures& m = iterations_[stage];
  for (stats::TimeAverage* level : {&m.prefill_only, &m.decode_only, &m.mixed, &m.decodes})
    level->set(0, now);
}

void Measures::observe(uint32_t observation, double x, double now, uint64_t session,
                       double turn) {
  // Comes before the measuring test, so a claim aggregates warm-up values too.
  if (plan_->kept[observation]) kept_[observation].push_back(x);
  if (measuring_) observes_[observation].record(x, now, session, turn, window_);
}

void Measures::client(Client measure, double x, double now, uint64_t session, double turn) {
  if (measuring_) client_[static_cast<std::size_t>(measure)].record(x, now, session, turn, window_);
}

void Measures::read_gauge(std::size_t gauge, double now, double value) {
  record_gauge(gauge_points_[gauge], now, value);
}

void Measures::given_failed(std::size_t claim, uint64_t session) {
  if (!claims_[claim].given_failed) claims_[claim].given_failed = session;
}

void Measures::checked(std::size_t claim, double value, bool every, double now) {
  ClaimRecord& record = claims_[claim];
  ++record.checked;
  // NaN differs from 0, so it is no failure.
  if (value == 0) ++record.failures;
  // The first failure of an `every`, the first witness of a `some` (NaN
  // witnesses).
  if ((every == (value == 0)) && !record.first) record.first = now;
}

}  // namespace interp
