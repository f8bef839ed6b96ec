#include "engine/measures.h"

namespace interp {

Measures::Measures(const Plan& plan, std::size_t stages, std::size_t pools)
    : plan_(&plan),
      stages_(static_cast<uint32_t>(stages)),
      measuring_(!(plan.program.warmup > 0)),
      observes_(plan.program.observes.size()),
      kept_(plan.program.observes.size()),
      gauge_points_(plan.program.gauges.size()),
      claims_(plan.program.claims.size()),
      stage_marked_(stages, 0) {
  for (std::size_t i = 0; i < 1 + 2 * stages + 4 * pools; ++i) levels_.add();
  marked_stages_.reserve(stages);
}

void Measures::start_measuring(double now) {
  measuring_ = true;
  levels_.restart(now);
}

void Measures::observe(uint32_t observation, double x, double now, uint64_t session,
                       double turn) {
  if (plan_->kept[observation]) kept_[observation].push_back(x);
  if (measuring_) observes_[observation].record(x, now, session, turn);
}

void Measures::client(Client measure, double x, double now, uint64_t session, double turn) {
  if (measuring_) client_[static_cast<std::size_t>(measure)].record(x, now, session, turn);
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
  if (value == 0) ++record.failures;
  // The first failure of an `every`, the first witness of a `some` (NaN
  // witnesses).
  if ((every == (value == 0)) && !record.first) record.first = now;
}

}  // namespace interp
