// The waiters of a keyed pool queue in the order its choice takes them,
// where that order cannot change while they wait: a binary min-heap of
// session rows, each row's place in it kept with the row (reached through
// `place`, a callable giving a uint32_t& for a row) so that a waiter leaving
// the queue from anywhere leaves the heap in O(log n). The comparison is the
// caller's (`less` over two entries); the first key is kept in the entry, in
// its total-order form, as most lists differ there. The array keeps its
// capacity, so once it has grown nothing allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "base/panic.h"
#include "engine/heap.h"

namespace interp {

class WaiterHeap {
 public:
  struct Entry {
    int64_t first;  // base::total_order_key of the first kept key, or 0
    uint64_t seq;   // the entry's place in the queue
    uint32_t row;
  };

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const Entry& top() const { return entries_.front(); }

  template <class Less, class Place>
  void push(const Entry& e, Less& less, Place& place) {
    if (place(e.row) != kNowhere) base::unreachable("a waiter indexed twice");
    entries_.push_back(e);
    up(entries_.size() - 1, less, place);
  }

  template <class Less, class Place>
  void erase(uint32_t row, Less& less, Place& place) {
    const std::size_t i = place(row);
    if (i >= entries_.size() || entries_[i].row != row) base::unreachable("an indexed waiter");
    place(row) = kNowhere;
    const Entry last = entries_.back();
    entries_.pop_back();
    if (i == entries_.size()) return;
    entries_[i] = last;
    place(last.row) = static_cast<uint32_t>(i);
    up(i, less, place);
    down(place(last.row), less, place);
  }

 private:
  template <class Less, class Place>
  void up(std::size_t i, Less& less, Place& place) {
    const Entry e = entries_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!less(e, entries_[parent])) break;
      entries_[i] = entries_[parent];
      place(entries_[i].row) = static_cast<uint32_t>(i);
      i = parent;
    }
    entries_[i] = e;
    place(e.row) = static_cast<uint32_t>(i);
  }

  template <class Less, class Place>
  void down(std::size_t i, Less& less, Place& place) {
    const Entry e = entries_[i];
    const std::size_t size = entries_.size();
    while (true) {
      std::size_t child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && less(entries_[child + 1], entries_[child])) ++child;
      if (!less(entries_[child], e)) break;
      entries_[i] = entries_[child];
      place(entries_[i].row) = static_cast<uint32_t>(i);
      i = child;
    }
    entries_[i] = e;
    place(e.row) = static_cast<uint32_t>(i);
  }

  std::vector<Entry> entries_;
};

}  // namespace interp
