// The run's flows: jobs that cross several shared stages at once and share
// the capacity of each with the other flows there. A flow has an entry (a
// job, jobs.h) in every stage it crosses; the entry in its first stage names
// it in events and in its session's status, so the flow table needs no
// handles of its own. Slots are reused last-freed-first, and the stages a
// flow crosses lie in one array with room for the program's widest run in
// every slot, so that a flow costs no allocation once the table has grown
// and a solve reads its flows from few places.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/heap.h"
#include "engine/ids.h"

namespace interp {

// A stage a flow crosses, and the job slot of its entry there.
struct Crossing {
  StageId stage{};
  JobSlot entry{};
};

// How the solve treats a flow: not at all while it waits out its latency,
// else by its fabric's policy.
enum class Pass : uint8_t { Waiting, MaxMin, Bottleneck };

struct Flow {
  uint64_t id = 0;
  // The work left at `updated`: a flow is advanced only when its rate
  // changes, so that a solve touches only the flows whose rates it sets.
  double remaining = 0;
  double updated = 0;
  double rate = 0;     // work per second; 0 until solved, and while in its latency
  double finish = 0;   // updated + remaining / rate, while the rate is positive
  uint32_t place = kNowhere;  // in the run's heap of finishing flows
  uint32_t count = 0;         // stages crossed

  // Scratch of the solve that visits the flow.
  uint64_t seen = 0;  // the solve's stamp
  double solved = 0;  // the rate the solve gives it
  Pass pass = Pass::Waiting;
  bool fixed = false;
};

class Flows {
 public:
  // `width`: the most stages one flow of the program crosses.
  explicit Flows(uint32_t width) : width_(width) {}

  // A slot for a new flow, crossing no stage yet.
  FlowId add() {
    FlowId slot{};
    if (free_.empty()) {
      slot = flows_.next_id();
      flows_.emplace_back();
      crossings_.resize(crossings_.size() + width_);
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    flows_[slot] = Flow{};
    return slot;
  }
  void cross(FlowId slot, Crossing c) {
    Flow& f = flows_[slot];
    if (f.count == width_) base::unreachable("a flow crosses more stages than any run names");
    crossings_[std::size_t{slot.value()} * width_ + f.count++] = c;
  }
  void remove(FlowId slot) { free_.push_back(slot); }

  Flow& operator[](FlowId slot) { return flows_[slot]; }
  const Flow& operator[](FlowId slot) const { return flows_[slot]; }
  // The stages the flow crosses, the run's stage first.
  std::span<const Crossing> crossings(FlowId slot) const {
    return {crossings_.data() + std::size_t{slot.value()} * width_, flows_[slot].count};
  }

 private:
  uint32_t width_;
  Table<FlowId, Flow> flows_;
  std::vector<Crossing> crossings_;  // width_ per slot
  std::vector<FlowId> free_;
};

}  // namespace interp
