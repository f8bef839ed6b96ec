// The accumulator of one observation (or client measure): every sample with
// where it came from, and its running moments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/stats.h"

namespace interp {

struct ObserveStat {
  std::vector<double> samples;
  std::vector<report::Mark> marks;  // parallel to samples
  stats::RunningMean moments;

  // Records x at `time` for the session with serial `session`, whose turn
  // attribute is `turn` (truncated to an unsigned 32-bit number). Called only
  // while the run is measuring.
  void record(double x, double time, uint64_t session, double turn);

  // The report row: count, mean, cv2, the 95% half-width by 20 batch means
  // (infinite below 40 samples), the 99th percentile, and the samples with
  // their marks, which move into it (a run's largest lists, made once).
  report::ObserveReport report(std::string name) &&;
};

}  // namespace interp
