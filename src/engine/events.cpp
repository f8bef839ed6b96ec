/*
 * Pending events sit in a four-way heap spread over two parallel lists, sort words in one and
 * payloads in the other, so every move must touch both. Insertion lifts a hole from the end
 * towards the root; removal copies out the root, then sinks a hole to where the last entry fits.
 * Removal lowers only the size, so the lists keep their room.
 */
#include "engine/events.h"

#include <algorithm>

#include "base/panic.h"

namespace interp {

namespace {

constexpr std::size_t kWays = 4;

}  // namespace

void EventQueue::insert(EventKind kind, double time, uint32_t a, uint64_t b, uint64_t c) {
  uint64_t order = pushed_++;
  // For pool 3 the queue tick gets 2^63 + 6 and the pool tick 2^63 + 7.
  if (kind == EventKind::PoolTick || kind == EventKind::QueueTick)
    order = (uint64_t{1} << 63) + 2 * uint64_t{a} + (kind == EventKind::PoolTick ? 1 : 0);
  using Wide = unsigned __int128;
  const Order o{time_key(time), order};
  // The time key fills the high half, so one comparison settles time first and order second.
  const Wide w = Wide{o.key} << 64 | o.order;
  const Payload p{b, c, a, kind};
  if (size_ == order_.size()) grow();
  // Move the hole up from the end while its parent runs later.
  std::size_t i = size_++;
  while (i > 0) {
    std::size_t parent = (i - 1) / kWays;
    const Order& up = order_[parent];
    if (!(w < (Wide{up.key} << 64 | up.order))) break;
    order_[i] = up;
    payload_[i] = payload_[parent];
    i = parent;
  }
  order_[i] = o;
  payload_[i] = p;
}

void EventQueue::grow() {
  order_.resize(std::max<std::size_t>(2 * size_, 16));
  payload_.resize(order_.size());
}

Entry EventQueue::pop() {
  if (size_ == 0) base::unreachable("an event taken from an empty queue");
  using Wide = unsigned __int128;
  auto wide = [](const Order& o) { return Wide{o.key} << 64 | o.order; };
  const Entry top{order_[0].key, payload_[0].b, payload_[0].c, payload_[0].a, payload_[0].kind};
  const std::size_t n = --size_;
  if (n == 0) return top;
  const Order last = order_[n];
  const Payload last_payload = payload_[n];
  const Wide last_wide = wide(last);
  // Move the hole down from the root while a child runs before `last`.
  std::size_t i = 0;
  while (true) {
    std::size_t first = kWays * i + 1;
    if (first >= n) break;
    std::size_t best = first;
    Wide best_wide = wide(order_[first]);
    // The last parent may have fewer children: with n = 7, node 1 has only 5 and 6.
    std::size_t end = std::min(first + kWays, n);
    for (std::size_t k = first + 1; k < end; ++k) {
      Wide w = wide(order_[k]);
      if (w < best_wide) {
        best = k;
        best_wide = w;
      }
    }
    if (!(best_wide < last_wide)) break;
    order_[i] = order_[best];
    payload_[i] = payload_[best];
    i = best;
  }
  order_[i] = last;
  payload_[i] = last_payload;
  return top;
}

}  // namespace interp
