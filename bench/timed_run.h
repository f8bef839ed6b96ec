// One timed run of a program for the simulator's benchmarks: validated and
// lowered apart from the time, which covers the run alone.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "engine/interp.h"
#include "engine/plan.h"
#include "ir/program.h"

namespace bench {

struct TimedRun {
  report::Report report;
  double seconds = 0;  // of wall time
};

// The run's report and time, or none after printing why it failed.
inline std::optional<TimedRun> timed_run(const std::string& name, const ir::Program& p) {
  if (auto valid = p.validate(); !valid) {
    std::printf("%s: invalid: %s\n", name.c_str(), valid.error().c_str());
    return std::nullopt;
  }
  auto plan = interp::Plan::lower(p);
  auto t0 = std::chrono::steady_clock::now();
  auto report = interp::Interp(plan, std::nullopt).run();
  const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!report) {
    std::printf("%s: %s\n", name.c_str(), report.error().c_str());
    return std::nullopt;
  }
  return TimedRun{std::move(report).value(), run};
}

}  // namespace bench
