// The simulator's typed ids (`base::Id`, base/id.h): a session row, a pool,
// a stage, an engine, a job, a flow, an expression, a block; and a set of ids
// of one kind.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/id.h"

namespace interp {

using base::Id;
using base::IdRange;
using base::Table;

using Row = Id<struct RowTag>;             // a session row (a main session or a leg)
using PoolId = Id<struct PoolTag>;         // a pool (a member of an array of pools)
using StageId = Id<struct StageTag>;       // a stage
using EngineId = Id<struct EngineTag>;     // an engine: its place in the plan's list, stage order
using JobSlot = Id<struct JobSlotTag>;     // a job's slot in the job table
using JobHandle = Id<struct JobTag, uint64_t>;  // a job: its slot and the slot's generation
using FlowId = Id<struct FlowTag>;         // a flow's slot in the flow table
using ExprId = Id<struct ExprTag>;         // a lowered expression
using BlockId = Id<struct BlockTag>;       // a block of statements
using IterBlockId = Id<struct IterBlockTag>;  // a scheduler body, or a branch's list in one

// A set of ids of one kind, a bit each, walked in id order.
template <class I>
class IdBits {
 public:
  explicit IdBits(std::size_t size = 0) : words_((size + 63) / 64, 0) {}
  void set(I at) { words_[at.value() / 64] |= uint64_t{1} << (at.value() % 64); }
  void clear(I at) { words_[at.value() / 64] &= ~(uint64_t{1} << (at.value() % 64)); }
  bool has(I at) const { return words_[at.value() / 64] >> (at.value() % 64) & 1; }
  // The first id in the set at or after `from`, or none.
  I from(uint32_t from) const {
    for (std::size_t w = from / 64; w < words_.size(); ++w) {
      uint64_t bits = words_[w];
      if (w == from / 64) bits &= ~uint64_t{0} << (from % 64);
      if (bits != 0) return I(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return I::none();
  }
  I first() const { return from(0); }
  I after(I at) const { return from(at.value() + 1); }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace interp
