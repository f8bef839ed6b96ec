// The result of one run: statistics of every observation, client measure and
// gauge, the verdict of every claim, one row per stage member and per pool
// member, and the run's scalars. Built once when a run ends, never changed;
// the rows own copies of what they show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_write.h"

namespace report {

// The system's version: the JSON summary's "kelv_version" and the Python
// module's `__version__`, ending in a NUL. The build reads it from
// pyproject.toml.
extern const std::string_view kVersion;
// The version of the report's layout, which the Python module exposes as
// `REPORT_VERSION`; the JSON text does not carry it.
inline constexpr long REPORT_VERSION = 1;

// Where and for whom a sample was recorded.
struct Mark {
  double time;
  uint64_t session;  // the session's serial number
  uint32_t turn;
};

struct ObserveReport {
  std::string name;
  uint64_t count = 0;
  double mean = 0;
  double ci = 0;  // 95% half-width
  double cv2 = 0;
  double p99 = 0;
  std::vector<double> samples;
  std::vector<Mark> marks;  // parallel to samples
};

struct GaugeReport {
  std::string name;
  double mean = 0;
  double ci = 0;
  double min = 0;
  double max = 0;
  // (time, value) change points from time 0, in time order.
  std::vector<std::pair<double, double>> points;
};

enum class ClaimKind { EveryIteration, SomeIteration, AtEnd };
enum class ClaimResult { Holds, Fails, Witnessed, NotWitnessed, NotEvaluated, OutOfScope };

// The spellings of the report: "every_iteration", ..., "out_of_scope".
std::string_view name(ClaimKind kind);
std::string_view name(ClaimResult result);

struct ClaimReport {
  std::string name;
  ClaimKind kind = ClaimKind::AtEnd;
  ClaimResult result = ClaimResult::Holds;
  uint64_t checked = 0;
  uint64_t failures = 0;
  std::optional<double> first;
  std::optional<std::string> note;
};

struct StageReport {
  std::string name;              // shared by the members of a family
  std::optional<uint32_t> index;  // the member's; none for a single stage
  double mean_number = 0;
  double utilization = 0;
  uint64_t completed = 0;
  double throughput = 0;
  double mean_wait = 0;
  double mean_service = 0;
  uint64_t iterations = 0;
  double prefill_only = 0;
  double decode_only = 0;
  double mixed = 0;
  double mean_decodes = 0;
  double mean_decode_batch = 0;
  double mean_decode_step = 0;
  double mean_itl = 0;
  double itl_p50 = 0;
  double itl_p99 = 0;
  bool idle_with_work = false;
};

// The first waiting hold that can never fit in a pool: its queue's name
// ("{}[{}]" for a family member) and the amount it asks.
struct OverCap {
  std::string queue;
  double need = 0;
};

struct PoolReport {
  std::string name;
  std::optional<uint32_t> index;
  double mean_used = 0;
  double mean_cached = 0;
  double mean_queue = 0;
  double mean_holders = 0;
  double mean_wait = 0;
  uint64_t admissions = 0;
  uint64_t evicted_entries = 0;
  double evicted_units = 0;
  uint64_t preemptions = 0;
  uint64_t spills = 0;
  uint64_t rejected = 0;
  uint64_t stuck = 0;
  std::optional<OverCap> over_cap;
  uint64_t growing_at_end = 0;
  bool growing_stalled = false;
};

struct Report {
  std::vector<ObserveReport> observes;
  std::vector<ObserveReport> client;  // ttft, tpot, response
  std::vector<GaugeReport> gauges;
  std::vector<ClaimReport> claims;
  std::vector<StageReport> stages;
  std::vector<PoolReport> pools;
  double horizon = 0;
  double end = 0;
  double warmup = 0;
  uint64_t seed = 0;
  uint64_t events = 0;
  uint64_t arrivals = 0;
  uint64_t ended = 0;
  uint64_t turns = 0;
  double mean_live = 0;

  // The first row with exactly this name (a family's member 0), or null.
  const StageReport* stage(std::string_view name) const;
  const PoolReport* pool(std::string_view name) const;
  // Every row with this name, in row order (a family's members by index).
  std::vector<const StageReport*> stages_named(std::string_view name) const;
  std::vector<const PoolReport*> pools_named(std::string_view name) const;

  // The run summary, without the per-sample lists: written to any JSON sink,
  // or as one line of text.
  void write(json::Writer& w) const;
  std::string json() const;
};

// A member index as JSON: its digits, or null.
std::string json_index(std::optional<uint32_t> index);

}  // namespace report
