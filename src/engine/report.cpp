/*
 * Turns a finished report into its JSON summary and looks up stage and pool rows by name.
 * Report::json makes a one-line text writer and hands it to Report::write, which emits the run's
 * scalars and then passes each list of rows to a helper that writes to the same writer. The
 * helpers keep no state of their own, so the order of the calls is the order of the keys in the
 * output. Optional values come out as null, so their keys stay present. The lookups scan the rows
 * in order and return pointers into the report itself.
 */
#include "engine/report.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "base/json_write.h"
#include "base/panic.h"

namespace report {

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets other files link to this one.
const std::string_view kVersion = RAZAVA_VERSION;

namespace {

// Linear scan that stops at the first match: for rows named a, b, a, asking for a gives row 0. The
// pointer refers into the vector, so it lasts only as long as the rows stay in place.
template <class Row>
const Row* first_named(const std::vector<Row>& rows, std::string_view name) {
  for (const Row& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

// Collects every match in row order, so rows named a, b, a give rows 0 and 2 for a. No match gives
// an empty vector, and the pointers never include null.
template <class Row>
std::vector<const Row*> all_named(const std::vector<Row>& rows, std::string_view name) {
  std::vector<const Row*> out;
  for (const Row& row : rows)
    if (row.name == name) out.push_back(&row);
  return out;
}

// The summary, key by key in a fixed order, so that one report always gives
// the same bytes. Names come from programs and from IR files, where nothing
// restricts them: the writer escapes them like every other string.
// Members whose values are plain numbers, and members whose values are
// counts, in the order given.
void numbers(json::Writer& w, std::initializer_list<std::pair<const char*, double>> members) {
  for (auto [key, value] : members) {
    w.key(key);
    w.number(value);
  }
}
// Kept apart from numbers because a double holds whole numbers exactly only up to 2^53:
// 9007199254740993 would come out as 9007199254740992. A 64-bit seed can be that large.
void counts(json::Writer& w, std::initializer_list<std::pair<const char*, uint64_t>> members) {
  for (auto [key, value] : members) {
    w.key(key);
    w.u64(value);
  }
}

void write_index(json::Writer& w, std::optional<uint32_t> index) {
  // Tests whether an index is there, not its value, so member 0 is written as 0 and only a single
  // stage or pool gets null.
  if (index)
    w.u64(*index);
  else
    w.null();
}

// Each row's name becomes an object key, so names must differ within one list for a reader to tell
// the rows apart.
void write_observes(json::Writer& w, std::string_view key, const std::vector<ObserveReport>& rows) {
  w.key(key);
  w.begin_object();
  for (const ObserveReport& o : rows) {
    w.key(o.name);
    w.begin_object();
    counts(w, {{"count", o.count}});
    numbers(w, {{"mean", o.mean}, {"ci", o.ci}, {"cv2", o.cv2}, {"p99", o.p99}});
    w.end_object();
  }
  w.end_object();
}

void write_gauges(json::Writer& w, const std::vector<GaugeReport>& rows) {
  w.key("gauges");
  w.begin_object();
  for (const GaugeReport& g : rows) {
    w.key(g.name);
    w.begin_object();
    numbers(w, {{"mean", g.mean}, {"ci", g.ci}, {"min", g.min}, {"max", g.max}});
    w.end_object();
  }
  w.end_object();
}

void write_claims(json::Writer& w, const std::vector<ClaimReport>& rows) {
  w.key("claims");
  // Claims form an array with the name as a member, so their order is kept and a repeated name
  // does no harm.
  w.begin_array();
  for (const ClaimReport& c : rows) {
    w.begin_object();
    w.key("name");
    w.string(c.name);
    w.key("kind");
    w.string(name(c.kind));
    w.key("result");
    w.string(name(c.result));
    counts(w, {{"checked", c.checked}, {"failures", c.failures}});
    w.key("first");
    // A first value of 0 is still written as a number; null means that none was recorded.
    if (c.first)
      w.number(*c.first);
    else
      w.null();
    w.key("note");
    if (c.note)
      w.string(*c.note);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
}

void write_stage(json::Writer& w, const StageReport& s) {
  w.begin_object();
  w.key("name");
  w.string(s.name);
  w.key("index");
  write_index(w, s.index);
  numbers(w, {{"mean_number", s.mean_number}, {"utilization", s.utilization}});
  // The counts and numbers calls alternate to keep each key in its place; merging calls of one
  // type would reorder the keys and change the bytes.
  counts(w, {{"completed", s.completed}});
  numbers(w, {{"throughput", s.throughput},
              {"mean_wait", s.mean_wait},
              {"mean_service", s.mean_service}});
  counts(w, {{"iterations", s.iterations}});
  numbers(w, {{"prefill_only", s.prefill_only},
              {"decode_only", s.decode_only},
              {"mixed", s.mixed},
              {"mean_decodes", s.mean_decodes},
              {"mean_decode_batch", s.mean_decode_batch},
              {"mean_decode_step", s.mean_decode_step},
              {"mean_itl", s.mean_itl},
              {"itl_p50", s.itl_p50},
              {"itl_p99", s.itl_p99}});
  w.key("idle_with_work");
  w.boolean(s.idle_with_work);
  w.end_object();
}

void write_pool(json::Writer& w, const PoolReport& p) {
  w.begin_object();
  w.key("name");
  w.string(p.name);
  w.key("index");
  write_index(w, p.index);
  numbers(w, {{"mean_used", p.mean_used},
              {"mean_cached", p.mean_cached},
              {"mean_queue", p.mean_queue},
              {"mean_holders", p.mean_holders},
              {"mean_wait", p.mean_wait}});
  counts(w, {{"admissions", p.admissions}, {"evicted_entries", p.evicted_entries}});
  numbers(w, {{"evicted_units", p.evicted_units}});
  counts(w, {{"preemptions", p.preemptions},
             {"spills", p.spills},
             {"rejected", p.rejected},
             {"stuck", p.stuck}});
  w.key("over_cap");
  // Readers must accept either null or an object with queue and need under this key.
  if (p.over_cap) {
    w.begin_object();
    w.key("queue");
    w.string(p.over_cap->queue);
    w.key("need");
    w.number(p.over_cap->need);
    w.end_object();
  } else {
    w.null();
  }
  w.key("growing_at_end");
  w.u64(p.growing_at_end);
  w.key("growing_stalled");
  w.boolean(p.growing_stalled);
  w.end_object();
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a spelling. The views
// point at string literals and stay valid for the whole run.
std::string_view name(ClaimKind kind) {
  switch (kind) {
    case ClaimKind::EveryIteration:
      return "every_iteration";
    case ClaimKind::SomeIteration:
      return "some_iteration";
    case ClaimKind::AtEnd:
      return "at_end";
  }
  base::unreachable("a claim kind out of range");
}

std::string_view name(ClaimResult result) {
  switch (result) {
    case ClaimResult::Holds:
      return "holds";
    case ClaimResult::Fails:
      return "fails";
    case ClaimResult::Witnessed:
      return "witnessed";
    case ClaimResult::NotWitnessed:
      return "not_witnessed";
    case ClaimResult::NotEvaluated:
      return "not_evaluated";
    case ClaimResult::OutOfScope:
      return "out_of_scope";
  }
  base::unreachable("a claim result out of range");
}

const StageReport* Report::stage(std::string_view name) const { return first_named(stages, name); }
const PoolReport* Report::pool(std::string_view name) const { return first_named(pools, name); }

std::vector<const StageReport*> Report::stages_named(std::string_view name) const {
  return all_named(stages, name);
}
std::vector<const PoolReport*> Report::pools_named(std::string_view name) const {
  return all_named(pools, name);
}

// Writes exactly one complete object, so a caller may place it as a value inside a larger
// document.
void Report::write(json::Writer& w) const {
  w.begin_object();
  w.key("kelv_version");
  w.string(kVersion);
  numbers(w, {{"horizon", horizon}, {"end", end}, {"warmup", warmup}});
  counts(w, {{"seed", seed},
             {"events", events},
             {"arrivals", arrivals},
             {"ended", ended},
             {"turns", turns}});
  numbers(w, {{"mean_live", mean_live}});
  write_observes(w, "observes", observes);
  write_observes(w, "client", client);
  write_gauges(w, gauges);
  // A program without claims has no claims key at all.
  if (!claims.empty()) write_claims(w, claims);
  w.key("stages");
  w.begin_array();
  for (const StageReport& s : stages) write_stage(w, s);
  w.end_array();
  w.key("pools");
  w.begin_array();
  for (const PoolReport& p : pools) write_pool(w, p);
  w.end_array();
  w.end_object();
}

std::string Report::json() const {
  json::TextWriter w(json::TextWriter::Form::Line);
  write(w);
  return w.take();
}

// Has to agree with write_index: 3 gives the text 3, and no index gives null without quotes.
std::string json_index(std::optional<uint32_t> index) {
  return index ? std::to_string(*index) : "null";
}

}  // namespace report
