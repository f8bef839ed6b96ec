// A binary min-heap of entries that each stand for one item (a small
// integer: a session row, a trie node), in an order the caller gives
// (`less` over two entries), where each item's place in the heap lives with
// the item (reached through `place`, a callable giving a uint32_t& for an
// item): an item leaves or changes its entry wherever it stands, in
// O(log n). An `Entry` has a `uint32_t item`. The array keeps its capacity,
// so once it has grown nothing allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "base/panic.h"

namespace base {

// An item that stands in no slot heap.
inline constexpr uint32_t kNoSlot = UINT32_MAX;

template <class Entry>
class SlotHeap {
 public:
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const Entry& top() const { return entries_.front(); }
  // The entry in slot i (i below size()).
  const Entry& in_slot(std::size_t i) const { return entries_[i]; }
  void clear() { entries_.clear(); }

  template <class Less, class Place>
  void push(const Entry& e, Less& less, Place& place) {
    if (place(e.item) != kNoSlot) base::unreachable("an item in a slot heap twice");
    entries_.push_back(e);
    up(entries_.size() - 1, less, place);
  }

  // Gives an item in the heap a new entry.
  template <class Less, class Place>
  void update(const Entry& e, Less& less, Place& place) {
    const std::size_t i = at(e.item, place);
    entries_[i] = e;
    up(i, less, place);
    down(place(e.item), less, place);
  }

  template <class Less, class Place>
  void erase(uint32_t item, Less& less, Place& place) {
    const std::size_t i = at(item, place);
    place(item) = kNoSlot;
    const Entry last = entries_.back();
    entries_.pop_back();
    if (i == entries_.size()) return;
    entries_[i] = last;
    place(last.item) = static_cast<uint32_t>(i);
    up(i, less, place);
    down(place(last.item), less, place);
  }

 private:
  template <class Place>
  std::size_t at(uint32_t item, Place& place) const {
    const std::size_t i = place(item);
    if (i >= entries_.size() || entries_[i].item != item) base::unreachable("an item in the heap");
    return i;
  }

  template <class Less, class Place>
  void up(std::size_t i, Less& less, Place& place) {
    const Entry e = entries_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!less(e, entries_[parent])) break;
      entries_[i] = entries_[parent];
      place(entries_[i].item) = static_cast<uint32_t>(i);
      i = parent;
    }
    entries_[i] = e;
    place(e.item) = static_cast<uint32_t>(i);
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
      place(entries_[i].item) = static_cast<uint32_t>(i);
      i = child;
    }
    entries_[i] = e;
    place(e.item) = static_cast<uint32_t>(i);
  }

  std::vector<Entry> entries_;
};

}  // namespace base
