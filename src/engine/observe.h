// The accumulator of one observation (or client measure): every sample with
// where it came from, and its running moments.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/stats.h"

namespace interp {

// The measuring window, from its start to the run's horizon (which may be
// infinite), as far as a run knows it when it records a sample.
struct Window {
  double start = 0;
  double end = std::numeric_limits<double>::infinity();
};

struct ObserveStat {
  std::vector<double> samples;
  std::vector<report::Mark> marks;  // parallel to samples
  stats::RunningMean moments;

  // Records x at `time` for the session with serial `session`, whose turn
  // attribute is `turn` (truncated to an unsigned 32-bit number). Called only
  // while the run is measuring, inside `window`.
  //
  // The lists are a run's largest. When they are full they grow to what the
  // rate of samples so far would record up to the window's end, with a
  // sixteenth more (at least a quarter more than they hold; at most eight
  // times as much until a sixty-fourth of the window has passed; twice as
  // much without a finite end): a steady run then moves and touches its
  // samples about once, where growing by doubling writes about twice what it
  // keeps, each page first faulted in by the kernel, and keeps up to twice
  // the room.
  void record(double x, double time, uint64_t session, double turn, const Window& window = {});

  // The report row: count, mean, cv2, the 95% half-width by 20 batch means
  // (infinite below 40 samples), the 99th percentile, and the samples with
  // their marks, which move into it (a run's largest lists, made once).
  report::ObserveReport report(std::string name) &&;
};

}  // namespace interp
