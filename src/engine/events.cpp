#include "engine/events.h"

#include <algorithm>

#include "base/panic.h"

namespace interp {

namespace {

// Whether x runs after y: the heap keeps the least entry at its front.
bool later(const Entry& x, const Entry& y) {
  if (x.key != y.key) return x.key > y.key;
  if (x.tie != y.tie) return x.tie > y.tie;
  return x.sequence > y.sequence;
}

}  // namespace

void EventQueue::push(EventKind kind, double time, uint32_t a, uint64_t b, uint64_t c) {
  uint64_t tie = 0;
  if (kind == EventKind::PoolTick || kind == EventKind::QueueTick)
    tie = 1 + 2 * uint64_t{a} + (kind == EventKind::PoolTick ? 1 : 0);
  heap_.push_back(Entry{time_key(time), tie, sequence_++, b, c, a, kind});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

Entry EventQueue::pop() {
  if (heap_.empty()) base::unreachable("an event taken from an empty queue");
  std::pop_heap(heap_.begin(), heap_.end(), later);
  Entry e = heap_.back();
  heap_.pop_back();
  return e;
}

}  // namespace interp
