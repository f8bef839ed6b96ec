// A slot heap (base::SlotHeap) of items (small integers: job slots, flow
// slots, stage indexes) ordered by a double in the IEEE total order and then
// by a tie word. Each item's position lives with the item (in a field the
// caller reaches through `place`, a callable giving a uint32_t& for an item),
// so an item can be re-keyed or taken out wherever it stands in O(log n).
#pragma once

#include <cstdint>

#include "base/num.h"
#include "base/slot_heap.h"
#include "engine/ids.h"

namespace interp {

// An item that stands in no heap.
inline constexpr uint32_t kNowhere = base::kNoSlot;

template <class I>
class IndexedHeap {
 public:
  struct Node {
    int64_t key;  // base::total_order_key of the double
    uint64_t tie;
    uint32_t item;
  };

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // The least item; the heap must not be empty.
  I top() const { return I(heap_.top().item); }
  void clear() { heap_.clear(); }

  template <class Place>
  void push(I item, double key, uint64_t tie, Place&& place) {
    heap_.push(Node{base::total_order_key(key), tie, item.value()}, less_, place);
  }

  // Gives an item in the heap a new key.
  template <class Place>
  void update(I item, double key, uint64_t tie, Place&& place) {
    heap_.update(Node{base::total_order_key(key), tie, item.value()}, less_, place);
  }

  template <class Place>
  void erase(I item, Place&& place) {
    heap_.erase(item.value(), less_, place);
  }

  // The checking build: whether the item stands at `place` with that key
  // and tie, and whether every entry comes after its parent.
  bool keyed(I item, uint32_t place, double key, uint64_t tie) const {
    if (place >= heap_.size()) return false;
    const Node& n = heap_.in_slot(place);
    return n.item == item.value() && n.key == base::total_order_key(key) && n.tie == tie;
  }
  bool ordered() const {
    for (std::size_t i = 1; i < heap_.size(); ++i)
      if (less_(heap_.in_slot(i), heap_.in_slot((i - 1) / 2))) return false;
    return true;
  }

  template <class Place>
  I pop(Place&& place) {
    const I item = top();
    erase(item, place);
    return item;
  }

 private:
  struct Less {
    bool operator()(const Node& a, const Node& b) const {
      return a.key != b.key ? a.key < b.key : a.tie < b.tie;
    }
  };
  Less less_;
  base::SlotHeap<Node> heap_;
};

}  // namespace interp
