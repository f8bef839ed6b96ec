// A hash map in one array: open addressing with linear probing, deletion by
// moving later entries back, at most half full. Once it has grown to the
// most entries it holds at once, inserting and erasing allocate nothing,
// which a node-based map does not give; the simulator's tables that change
// with every event use it. Its order is the hash's: nothing may depend on it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace base {

// `Hash` maps a key to a well-mixed word (its low bits choose the slot).
template <class Key, class Value, class Hash>
class FlatMap {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  Value* find(const Key& key) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      if (!slots_[i].used) return nullptr;
      if (slots_[i].key == key) return &slots_[i].value;
    }
  }
  const Value* find(const Key& key) const { return const_cast<FlatMap*>(this)->find(key); }

  // The value of `key`, made from `init` when absent, and whether it was
  // made. The pointer holds until the next insertion.
  std::pair<Value*, bool> try_emplace(const Key& key, const Value& init) {
    if (Value* v = find(key)) return {v, false};
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t i = home(key);
    while (slots_[i].used) i = next(i);
    slots_[i] = Slot{key, init, true};
    ++size_;
    return {&slots_[i].value, true};
  }

  // Whether `key` was there.
  bool erase(const Key& key) {
    if (slots_.empty()) return false;
    std::size_t i = home(key);
    for (;; i = next(i)) {
      if (!slots_[i].used) return false;
      if (slots_[i].key == key) break;
    }
    // Move back every later entry of the run whose home does not lie
    // between the hole and it, so that no probe meets an empty slot before
    // its entry.
    std::size_t hole = i;
    for (std::size_t j = next(i); slots_[j].used; j = next(j)) {
      std::size_t h = home(slots_[j].key);
      bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = std::move(slots_[j]);
      hole = j;
    }
    slots_[hole].used = false;
    --size_;
    return true;
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool used = false;
  };
  std::size_t home(const Key& key) const { return Hash{}(key) & (slots_.size() - 1); }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 16 : 2 * old.size());
    size_ = 0;
    for (Slot& s : old)
      if (s.used) try_emplace(s.key, s.value);
  }

  std::vector<Slot> slots_;  // a power of two
  std::size_t size_ = 0;
};

}  // namespace base
