// Typed ids. Records refer to each other by index: each kind of index is a
// type of its own, so that one passed where another is asked for does not
// compile, and each kind has one "none", its largest value, which is also
// what a default id holds. A kind is `Id<struct KindTag>`, declared by the
// library whose records it indexes.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace base {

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

}  // namespace base
