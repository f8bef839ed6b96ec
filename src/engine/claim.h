// What a run records of each claim, and the claim's verdict at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/report.h"

namespace interp {

struct ClaimRecord {
  std::optional<double> first;  // the first failure (or witness) time
  std::optional<uint64_t> given_failed;  // a session that failed the claim's `given`
  uint64_t checked = 0;
  uint64_t failures = 0;
};

// The claim's report row. A claim at the end is evaluated (by `evaluate`,
// outside any session) only when no session failed its `given` and none is
// live at the end; `end` is the run's end time.
report::ClaimReport claim_verdict(std::string name, report::ClaimKind kind,
                                  const ClaimRecord& record, uint64_t live_at_end, double end,
                                  const std::function<double()>& evaluate);

}  // namespace interp
