// A binary min-heap of items (small integers: job slots, flow slots, stage
// indexes) ordered by a double in the IEEE total order and then by a tie
// word. Each item's position lives with the item (in a field the caller
// reaches through `place`, a callable giving a uint32_t& for an item), so an
// item can be re-keyed or taken out wherever it stands in O(log n). The
// heap's array keeps its capacity, so once it has grown nothing allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "base/num.h"
#include "base/panic.h"

namespace interp {

// An item that stands in no heap.
inline constexpr uint32_t kNowhere = UINT32_MAX;

class IndexedHeap {
 public:
  struct Node {
    int64_t key;  // base::total_order_key of the double
    uint64_t tie;
    uint32_t item;
  };

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  const Node& top() const { return nodes_.front(); }
  void clear() { nodes_.clear(); }

  template <class Place>
  void push(uint32_t item, double key, uint64_t tie, Place&& place) {
    if (place(item) != kNowhere) base::unreachable("an item pushed onto a heap twice");
    nodes_.push_back(Node{base::total_order_key(key), tie, item});
    up(nodes_.size() - 1, place);
  }

  // Gives an item in the heap a new key.
  template <class Place>
  void update(uint32_t item, double key, uint64_t tie, Place&& place) {
    std::size_t i = at(item, place);
    nodes_[i].key = base::total_order_key(key);
    nodes_[i].tie = tie;
    up(i, place);
    down(place(item), place);
  }

  template <class Place>
  void erase(uint32_t item, Place&& place) {
    std::size_t i = at(item, place);
    place(item) = kNowhere;
    Node last = nodes_.back();
    nodes_.pop_back();
    if (i == nodes_.size()) return;
    nodes_[i] = last;
    place(last.item) = static_cast<uint32_t>(i);
    up(i, place);
    down(place(last.item), place);
  }

  template <class Place>
  uint32_t pop(Place&& place) {
    uint32_t item = top().item;
    erase(item, place);
    return item;
  }

 private:
  static bool less(const Node& a, const Node& b) {
    return a.key != b.key ? a.key < b.key : a.tie < b.tie;
  }

  template <class Place>
  std::size_t at(uint32_t item, Place& place) const {
    uint32_t i = place(item);
    if (i >= nodes_.size() || nodes_[i].item != item) base::unreachable("an item not in the heap");
    return i;
  }

  template <class Place>
  void up(std::size_t i, Place& place) {
    Node n = nodes_[i];
    while (i > 0) {
      std::size_t parent = (i - 1) / 2;
      if (!less(n, nodes_[parent])) break;
      nodes_[i] = nodes_[parent];
      place(nodes_[i].item) = static_cast<uint32_t>(i);
      i = parent;
    }
    nodes_[i] = n;
    place(n.item) = static_cast<uint32_t>(i);
  }

  template <class Place>
  void down(std::size_t i, Place& place) {
    Node n = nodes_[i];
    const std::size_t size = nodes_.size();
    while (true) {
      std::size_t child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && less(nodes_[child + 1], nodes_[child])) ++child;
      if (!less(nodes_[child], n)) break;
      nodes_[i] = nodes_[child];
      place(nodes_[i].item) = static_cast<uint32_t>(i);
      i = child;
    }
    nodes_[i] = n;
    place(n.item) = static_cast<uint32_t>(i);
  }

  std::vector<Node> nodes_;
};

}  // namespace interp
