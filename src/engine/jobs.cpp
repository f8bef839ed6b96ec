#include "engine/jobs.h"

#include "base/format.h"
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
  mark(job.stage);
  return handle(slot);
}

void Jobs::start(JobSlot slot, double now) {
  ++changes_;
  Record& r = records_[slot];
  List& list = stages_[r.job.stage];
  if (!r.job.started) ++list.started;
  r.job.started = now;
  mark(r.job.stage);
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
  mark(r.job.stage);
  r.live = false;
  ++r.generation;
  free_.push_back(slot);
}

std::optional<std::string> Jobs::check(const std::function<std::string(StageId)>& name) const {
  for (StageId stage : stages_.ids()) {
    uint32_t count = 0, started = 0;
    each(stage, [&](JobSlot slot) {
      ++count;
      if (records_[slot].job.started) ++started;
    });
    if (count != stages_[stage].count || started != stages_[stage].started)
      return base::fmt("the job counts of stage {}", name(stage));
  }
  return std::nullopt;
}

}  // namespace interp
