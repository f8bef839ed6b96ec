#include "engine/jobs.h"

#include "base/panic.h"

namespace interp {

JobHandle Jobs::add(const Job& job) {
  JobSlot slot;
  if (free_.empty()) {
    slot = records_.next_id();
    records_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  ++changes_;
  Record& r = records_[slot];
  r.job = job;
  r.live = true;
  List& list = stages_[job.stage];
  r.prev = list.last;
  r.next = kEnd;
  if (list.last == kEnd)
    list.first = slot;
  else
    records_[list.last].next = slot;
  list.last = slot;
  ++list.count;
  if (job.started) ++list.started;
  return handle(slot);
}

void Jobs::start(JobSlot slot, double now) {
  ++changes_;
  Record& r = records_[slot];
  List& list = stages_[r.job.stage];
  if (!r.job.started) ++list.started;
  r.job.started = now;
}

void Jobs::remove(JobSlot slot) {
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
  r.live = false;
  ++r.generation;
  free_.push_back(slot);
}

}  // namespace interp
