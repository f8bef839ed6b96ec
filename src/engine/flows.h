// The run's flows: jobs that cross several shared stages at once and share
// the capacity of each with the other flows there. A flow has an entry (a
// job, jobs.h) in every stage it crosses; the entry in its first stage names
// it in events and in its session's status, so the flow table needs no
// handles of its own. Slots are reused last-freed-first and keep the
// capacity of their lists, so that a flow costs no allocation once the table
// has grown.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/heap.h"
#include "engine/jobs.h"

namespace interp {

struct Flow {
  uint64_t id = 0;
  std::vector<uint32_t> stages;   // the run's stage first, then its `also` stages
  std::vector<uint32_t> entries;  // the job slot of the flow's entry in each stage
  // The work left at `updated`: a flow is advanced only when its rate
  // changes, so that a solve touches only the flows whose rates it sets.
  double remaining = 0;
  double updated = 0;
  double rate = 0;     // work per second; 0 until solved, and while in its latency
  double finish = 0;   // updated + remaining / rate, while the rate is positive
  uint32_t place = kNowhere;  // in the run's heap of finishing flows

  // Scratch of the solve that visits the flow.
  uint64_t seen = 0;  // the solve's stamp
  double solved = 0;  // the rate the solve gives it
  bool fixed = false;
};

class Flows {
 public:
  // A slot for a new flow, its lists emptied but their capacity kept.
  uint32_t add() {
    uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<uint32_t>(flows_.size());
      flows_.emplace_back();
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    Flow& f = flows_[slot];
    f.stages.clear();
    f.entries.clear();
    f.rate = 0;
    f.place = kNowhere;
    f.fixed = false;
    return slot;
  }
  void remove(uint32_t slot) { free_.push_back(slot); }
  Flow& operator[](uint32_t slot) { return flows_[slot]; }
  const Flow& operator[](uint32_t slot) const { return flows_[slot]; }

 private:
  std::vector<Flow> flows_;
  std::vector<uint32_t> free_;
};

}  // namespace interp
