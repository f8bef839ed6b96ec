// Stage shares and the groups of the declaration checks, in the order `validate_declarations`
// runs them; each returns the first failure's whole message (owner prefix
// included) or success. Internal to validation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "base/result.h"
#include "ir/program.h"
#include "ir/validator.h"

namespace ir {

// Shared stages are processor-sharing with a constant capacity; runs over
// several stages name their poster, share and stages soundly.
// `shares` has one entry per stage (`stage_shares`).
using Shares = std::vector<std::optional<Share>>;
base::Status check_shared_stages(const Program& p, const Shares& shares);
base::Status check_runs(const Program& p, const Shares& shares);
// `preempt leases by` pools, then every pool's keys and references.
base::Status check_pool_leases(const Program& p);
base::Status check_pools(const Program& p, const Validator& v);
// Stages and engines: capacities, engine clauses, requests, connectors,
// granules, scheduler bodies.
base::Status check_stages(const Program& p, const Validator& v);
// Who reads which engine's registers, then the register declarations.
base::Status check_registers(const Program& p);
// Gauges, claims, the arrival process and count, explicit sessions, the
// built-in and hidden attributes, horizon and warm-up.
base::Status check_program(const Program& p, const Validator& v);

// Greater than 0 and less than infinity; NaN is not.
inline bool positive_finite(double x) {
  return x > 0 && x < std::numeric_limits<double>::infinity();
}

// Calls `f` with each stage or pool that a run's or a lease's reference
// covers: `base` and the `count` - 1 after it (`base` alone for a count of
// 0), leaving out those beyond a table of `size` entries.
template <class F>
void each_covered(const CRef& r, std::size_t size, F&& f) {
  const auto [first, end] = clip(r.base, std::max<std::size_t>(r.count, 1), size);
  for (std::size_t i = first; i < end; ++i) f(i);
}

}  // namespace ir
