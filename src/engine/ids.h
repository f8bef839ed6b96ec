// The simulator's typed ids. Records refer to each other by index (a session
// row, a pool, a stage, an engine, a job, a flow, an expression, a block):
// each kind of index is a type of its own, so that one passed where another
// is asked for does not compile, and each kind has one "none", its largest
// value, which is also what a default id holds.
#pragma once

#include <bit>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <vector>

namespace interp {

template <class Tag, class Rep = uint32_t>
class Id {
 public:
  constexpr Id() = default;
  template <std::integral I>
  constexpr explicit Id(I value) : value_(static_cast<Rep>(value)) {}

  static constexpr Id none() { return Id(); }
  constexpr bool is_none() const { return value_ == kNone; }
  constexpr Rep value() const { return value_; }

  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr auto operator<=>(Id, Id) = default;

 private:
  static constexpr Rep kNone = std::numeric_limits<Rep>::max();
  Rep value_ = kNone;
};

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

// The ids 0 to n - 1 of one kind, for a loop over a table.
template <class I>
class IdRange {
 public:
  class Iterator {
   public:
    explicit Iterator(uint32_t at) : at_(at) {}
    I operator*() const { return I(at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    uint32_t at_;
  };
  explicit IdRange(std::size_t n) : n_(static_cast<uint32_t>(n)) {}
  Iterator begin() const { return Iterator(0); }
  Iterator end() const { return Iterator(n_); }

 private:
  uint32_t n_;
};

// A vector indexed by one kind of id only.
template <class I, class T>
class Table : public std::vector<T> {
 public:
  using Base = std::vector<T>;
  using Base::Base;
  decltype(auto) operator[](I i) { return Base::operator[](i.value()); }
  decltype(auto) operator[](I i) const { return Base::operator[](i.value()); }
  // The id of the next element to be appended.
  I next_id() const { return I(this->size()); }
  // Every id of the table, in order.
  IdRange<I> ids() const { return IdRange<I>(this->size()); }
};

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
