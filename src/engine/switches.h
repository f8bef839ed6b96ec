// What a run's caller gives it besides the program: the diagnostic switches
// and the way to stop it early. The library and the binding see this much
// of the simulator and nothing else.
#pragma once

#include <cstdint>
#include <string_view>

namespace interp {

// The diagnostic switches of a run (the environment variables
// `KELV_TRACE_ITER`, `KELV_TRACE_EVICT`, `KELV_DUMP_POOLS`). The caller reads
// them; the interpreter never looks at the environment.
struct Switches {
  bool trace_iter = false;
  bool trace_evict = false;
  bool dump_pools = false;
};

// How a run's caller may stop it: while it goes on, the run calls
// `stop(context)` now and then, and ends at once with the message `kStopped`
// when it answers true. Without a function the run never asks.
struct StopCheck {
  bool (*stop)(void* context) = nullptr;
  void* context = nullptr;
};

inline constexpr std::string_view kStopped = "the run was stopped before its end";

// A run asks after every `kAskEvery` events, and after every `kAskEvery`
// passes of a session that executes many statements at one step, so that
// neither a long run nor one long step escapes the question, while asking
// costs nothing measurable.
inline constexpr uint64_t kAskEvery = uint64_t{1} << 14;

}  // namespace interp
