/*
 * Recounts each stage's jobs by walking its linked list, to verify the incrementally kept counts.
 */
#include "engine/jobs.h"

#include "base/format.h"
#include "base/panic.h"

namespace interp {

std::optional<std::string> Jobs::check(const std::function<std::string(StageId)>& name) const {
  for (StageId stage : stages_.ids()) {
    uint32_t count = 0, started = 0;
    each(stage, [&](JobSlot slot) {
      ++count;
      // Tests presence, not value: a job begun at time 0 counts.
      if (records_[slot].job.started) ++started;
    });
    // The first mismatch ends the check.
    if (count != stages_[stage].count || started != stages_[stage].started)
      return base::fmt("the job counts of stage {}", name(stage));
  }
  return std::nullopt;
}

}  // namespace interp
