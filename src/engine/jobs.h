// The run's jobs: work that sessions (or pools) put into stages. All jobs
// live in one table of slots, reused last-freed-first; a job is named by a
// handle (slot and generation) that goes stale when the job leaves, so that
// an event for a job that is gone is recognised without a search. Each stage
// keeps its jobs in a list in the order they were made, which is the order
// of their ids. Every job made, begun or taken out marks its stage, whose
// levels (its jobs, and whether it is busy) are read again when the instant
// settles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "engine/heap.h"
#include "engine/ids.h"
#include "ir/vocab.h"

namespace interp {

struct Held;

// A job's fields come in two cache lines: first what planning an engine's
// iteration and its end read of every job in the batch (with the record's
// generation and links before them), then the rest.
struct Job {
  // An engine's job: the planning mark that put it in the given set of an
  // iteration being planned.
  uint64_t given = 0;
  // Work left; in a processor-sharing stage, once begun, the virtual time
  // at which it finishes.
  double work = 0;
  // Its session's turn number when it was made, which stays while the job
  // is in the stage: a session with a job runs no statements.
  double turn = 0;
  // The pool whose hold the job grows as an engine computes its tokens
  // (none for no pool), and the units computed in that hold when it is done.
  // The hold is its owner's innermost of the pool when the job was made,
  // where it stays while the job does (a session with a job runs no
  // statements, and a preemption takes the job before the hold). Planning
  // reads the hold's held of the pool at every piece, by its address (null
  // when the job grows nothing), which moves neither with the session table
  // nor with the owner's stack of holds; growth finds it by the hold's
  // place on that stack (`grow_hold`, in the second line) and the held's
  // index in the hold.
  Held* held = nullptr;
  Row owner{};  // the session row that waits for it; none for no session
  PoolId grow_pool{};
  ir::RunMode mode = ir::RunMode::Plain;
  // A piece of it was planned, so its hold caches only computed units.
  bool marked = false;
  // Its owner waits to grow a pool (the owner's status is Growing), so
  // planning gives it nothing: kept from the owner's status, which planning
  // would otherwise read for every piece, in a line of the owner's row it
  // reads nothing else in.
  bool owner_waits = false;
  // `held` is the only held of its owner's only hold, which stays so while
  // the job does: what the owner holds in the held's pool is the held's
  // allocation, read without walking the owner's holds.
  bool held_alone = false;
  uint32_t grow_held = 0;

  uint64_t id = 0;  // from the run-wide counter of jobs and flows
  StageId stage{};
  FlowId flow{};                  // a shared stage's entry: its flow
  uint32_t place = kNowhere;      // a processor-sharing job: in its stage's heap
  uint32_t grow_hold = 0;
  std::optional<double> started;  // when service began
  double arrived = 0;             // when the job was made
  double grow_target = 0;
  // The planning mark of the set a `serve` statement skipped.
  uint64_t skipped = 0;
};

// What a new job holds before its fields are filled: copied from here, in
// wide moves, rather than cleared with a string store, slow to start for a
// record this small.
inline constexpr Job kNewJob{};

class Jobs {
 public:
  explicit Jobs(std::size_t stages) : stages_(stages), marked_(stages) {}

  // Puts a new job at the end of `stage`'s list, begun at `started` or not
  // yet: its slot, whose job has every other field as a new `Job` has it,
  // for the caller to fill before anything reads it. (Filled in place: a
  // job made apart and copied in was written twice, and read back across
  // stores of other sizes, which the processor cannot forward.)
  JobSlot add(StageId stage, std::optional<double> started);
  // The job's slot, or none when the handle no longer names a job of `stage`.
  // A slot's own none, not an optional: an optional of a slot is built on the
  // stack and read back whole, a store-forwarding stall on every token of a
  // running batch (about a third of a chat run's time).
  JobSlot find(JobHandle handle, StageId stage) const {
    const JobSlot at = slot(handle);
    if (at.value() >= records_.size()) return JobSlot::none();
    const Record& r = records_[at];
    if (!r.live || r.generation != handle.value() >> 32 || r.job.stage != stage)
      return JobSlot::none();
    return at;
  }
  static JobSlot slot(JobHandle handle) { return JobSlot(static_cast<uint32_t>(handle.value())); }
  JobHandle handle(JobSlot slot) const {
    return JobHandle(uint64_t{records_[slot].generation} << 32 | slot.value());
  }
  // Slots made so far (live or free): every slot is below it.
  uint32_t slots() const { return static_cast<uint32_t>(records_.size()); }
  Job& operator[](JobSlot slot) { return records_[slot].job; }
  const Job& operator[](JobSlot slot) const { return records_[slot].job; }

  // Marks the job's service begun at `now`.
  void start(JobSlot slot, double now);
  // Takes the job out of its stage and frees its slot.
  void remove(JobSlot slot);

  // Counts every job made, begun or taken out, so that what was computed
  // from the jobs can tell whether it still holds.
  uint64_t changes() const { return changes_; }

  // Jobs in the stage, and those of them whose service has begun.
  uint32_t count(StageId stage) const { return stages_[stage].count; }
  uint32_t started(StageId stage) const { return stages_[stage].started; }
  // Calls f(slot) for each job of the stage in id order; f must not add or
  // remove jobs.
  template <class F>
  void each(StageId stage, F&& f) const {
    for (JobSlot s = stages_[stage].first; s != kEnd; s = records_[s].next) f(s);
  }

  // ---- the stages whose levels may have changed
  // A change beside the jobs' own (a shared stage's flow rates).
  void mark(StageId stage) {
    if (stages_[stage].marked) return;
    stages_[stage].marked = true;
    marked_[marked_count_++] = stage;
  }
  // Calls f(stage) for each stage marked since the last call, and clears
  // the marks; f must not mark.
  template <class F>
  void take_marked(F&& f) {
    for (uint32_t i = 0; i < marked_count_; ++i) {
      stages_[marked_[i]].marked = false;
      f(marked_[i]);
    }
    marked_count_ = 0;
  }
  bool marked() const { return marked_count_ > 0; }

  // The checking build: names what differs from a walk over the jobs (each
  // stage's counts of its jobs and of those begun), or none.
  std::optional<std::string> check(const std::function<std::string(StageId)>& name) const;

 private:
  static constexpr JobSlot kEnd = JobSlot::none();
  // Two cache lines, the first holding what planning reads: the
  // generation (of the job's handle) and the job's first fields.
  struct alignas(64) Record {
    uint32_t generation = 0;
    bool live = false;
    JobSlot prev{};
    JobSlot next{};
    Job job;
  };
  static_assert(sizeof(Record) == 128);
  static_assert(offsetof(Record, job) + offsetof(Job, held_alone) < 64);
  
  struct List {
    JobSlot first{};
    JobSlot last{};
    uint32_t count = 0;
    uint32_t started = 0;
    bool marked = false;
  };

  Table<JobSlot, Record> records_;
  // The free slots, the last freed last: the first `free_count_` entries,
  // with room for every slot, so that freeing one never grows the list.
  std::vector<JobSlot> free_;
  uint32_t free_count_ = 0;
  Table<StageId, List> stages_;
  // The marked stages, each once: room for every stage.
  std::vector<StageId> marked_;
  uint32_t marked_count_ = 0;
  uint64_t changes_ = 0;
};

// Inline: each is a few stores on every job of a run, where a call and
// the copy of the job into its record cost as much again.
inline JobSlot Jobs::add(StageId stage, std::optional<double> started) {
  JobSlot slot;
  if (free_count_ == 0) {
    slot = records_.next_id();
    records_.emplace_back();
    free_.emplace_back();
  } else {
    slot = free_[--free_count_];
  }
  ++changes_;
  Record& r = records_[slot];
  r.job = kNewJob;
  r.job.stage = stage;
  r.job.started = started;
  r.live = true;
  List& list = stages_[stage];
  r.prev = list.last;
  r.next = kEnd;
  if (list.last == kEnd)
    list.first = slot;
  else
    records_[list.last].next = slot;
  list.last = slot;
  ++list.count;
  if (started) ++list.started;
  mark(stage);
  return slot;
}

inline void Jobs::start(JobSlot slot, double now) {
  ++changes_;
  Record& r = records_[slot];
  List& list = stages_[r.job.stage];
  if (!r.job.started) ++list.started;
  r.job.started = now;
  mark(r.job.stage);
}

inline void Jobs::remove(JobSlot slot) {
  ++changes_;
  Record& r = records_[slot];
  if (!r.live) base::unreachable("a job removed twice");
  List& list = stages_[r.job.stage];
  if (r.prev == kEnd)
    list.first = r.next;
  else
    records_[r.prev].next = r.next;
  if (r.next == kEnd)
    list.last = r.prev;
  else
    records_[r.next].prev = r.prev;
  --list.count;
  if (r.job.started) --list.started;
  mark(r.job.stage);
  r.live = false;
  ++r.generation;
  free_[free_count_++] = slot;
}

}  // namespace interp
