// A stack whose popped elements stay constructed past its end, for records
// that own lists of their own (a session's holds and leases, a hold's pools,
// their trie nodes): the next push reuses an old element with the capacity
// of its lists, so that a run whose sessions hold and release pools over and
// over allocates nothing once its stacks have grown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/panic.h"

namespace interp {

template <class T>
class Stack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

  // The next element: a new one, or an old one with whatever it held, whose
  // every field the caller sets. References into the stack may move.
  T& push() {
    if (size_ == items_.size()) items_.emplace_back();
    return items_[size_++];
  }
  // Takes element i out, keeping the order of the others; the element is
  // returned as it was, valid until the next push.
  T& take(std::size_t i) {
    if (i >= size_) base::unreachable("taking an element past a stack's end");
    std::rotate(items_.begin() + static_cast<std::ptrdiff_t>(i),
                items_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                items_.begin() + static_cast<std::ptrdiff_t>(size_));
    return items_[--size_];
  }
  T& pop() { return take(size_ - 1); }
  void clear() { size_ = 0; }

 private:
  std::vector<T> items_;
  std::size_t size_ = 0;
};

}  // namespace interp
