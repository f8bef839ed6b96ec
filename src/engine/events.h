// The run's pending events: a four-way heap of small plain entries, each
// compared on two words computed once when it is pushed. Stale events (a job
// withdrawn, an iteration replaced, an epoch moved on) stay in the heap and
// are ignored when they are taken.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "base/num.h"

namespace interp {

enum class EventKind : uint8_t {
  Arrival,       // no payload
  ServiceEnd,    // stage, job, epoch
  LatencyEnd,    // stage, job
  IterationEnd,  // stage, iteration number
  LeaseExpiry,   // session row, serial, lease id
  PoolTick,      // pool
  QueueTick,     // pool
  WarmupEnd,     // no payload
};

// A time as an unsigned key in the IEEE total order of doubles (-0 before
// +0), and back: the signed total-order key with its sign bit flipped. (The
// total-order key of the bits of a key gives the double's bits back.)
inline uint64_t time_key(double t) {
  return static_cast<uint64_t>(base::total_order_key(t)) ^ (uint64_t{1} << 63);
}
inline double key_time(uint64_t key) {
  auto signed_key = static_cast<int64_t>(key ^ (uint64_t{1} << 63));
  return std::bit_cast<double>(base::total_order_key(std::bit_cast<double>(signed_key)));
}

struct Entry {
  uint64_t key;  // time_key of the time
  // At equal times the push count orders every kind but the ticks, which
  // come after all others, by pool, a queue tick before a pool tick: the
  // push count, or 2^63 + 2 × pool + (pool tick). (A pool has at most one
  // tick of each kind pending, and no run pushes 2^63 events.)
  uint64_t order;
  uint64_t b;
  uint64_t c;
  uint32_t a;
  EventKind kind;

  double time() const { return key_time(key); }
};

class EventQueue {
 public:
  bool empty() const { return order_.empty(); }
  std::size_t size() const { return order_.size(); }
  // The time of the least entry; the queue must not be empty.
  double top_time() const { return key_time(order_.front().key); }

  // The least entry, left in place; the queue must not be empty.
  Entry top() const {
    const Payload& p = payload_.front();
    return Entry{order_.front().key, order_.front().order, p.b, p.c, p.a, p.kind};
  }

  // Stamps the next push count and inserts.
  void push(EventKind kind, double time, uint32_t a = 0, uint64_t b = 0, uint64_t c = 0);
  Entry pop();

 private:
  // The heap's order words apart from the payloads, moved in step with
  // them, so that choosing among four children reads one cache line.
  struct Order {
    uint64_t key;
    uint64_t order;
  };
  struct Payload {
    uint64_t b;
    uint64_t c;
    uint32_t a;
    EventKind kind;
  };
  std::vector<Order> order_;
  std::vector<Payload> payload_;
  uint64_t pushed_ = 0;
};

}  // namespace interp
