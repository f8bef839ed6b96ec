/*
 * Grows the row table, moves the serial table and live count together, and recounts both from the
 * rows to check them.
 */
#include "engine/session_table.h"

#include <algorithm>

namespace interp {

Row Sessions::grow() {
  rows_.emplace_back();
  return Row(rows_.size() - 1);
}

void Sessions::live(uint64_t serial, Row row) {
  owners_.insert(serial, row);
  ++live_;
}

// The row stays taken until `free` gets it.
void Sessions::ended(uint64_t serial) {
  owners_.erase(serial);
  --live_;
}

std::optional<std::string> Sessions::check() const {
  uint64_t live = 0;
  for (Row row : rows_.ids()) {
    const Session& s = rows_[row];
    const bool freed = std::find(free_.begin(), free_.end(), row) != free_.end();
    if (freed != (s.status.kind == StatusKind::Ended)) return "the free session rows";
    if (s.fork != ForkKind::Main || s.status.kind == StatusKind::Ended) continue;
    ++live;
    // A missing serial yields an empty optional, which also differs from `row`.
    if (owners_.find(s.serial) != row) return "the live sessions by serial";
  }
  // The size exposes leftover serials, which the walk over rows never looks up.
  if (live != live_ || owners_.size() != live_) return "the live sessions' count";
  return std::nullopt;
}

}  // namespace interp
