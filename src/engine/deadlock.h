// Sessions and legs left waiting for each other when a run ends: a session
// at a `join` whose legs wait for pools that only waiting sessions hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace interp {

// The rows queued on a pool or joining are suspects. A suspect stays one
// while what it waits for is held only by suspects: a queued row while
// `stuck_in_queue(row, suspects)` says so, a joining row while it has legs
// not ended and every one of them is a suspect. When a joining row is left
// among the suspects, the run's message naming every suspect left, in row
// order (`pool_name` names the pool a queued row waits at).
std::optional<std::string> waiting_for_each_other(
    const Table<Row, Session>& rows,
    const std::function<bool(Row row, const Table<Row, bool>& suspects)>& stuck_in_queue,
    const std::function<std::string_view(PoolId pool)>& pool_name);

}  // namespace interp
