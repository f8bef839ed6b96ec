// The run's pending events: a binary heap of small plain entries, each
// compared on a key computed once when it is pushed. Stale events (a job
// withdrawn, an iteration replaced, an epoch moved on) stay in the heap and
// are ignored when they are taken.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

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

// A time as an unsigned key whose order is the IEEE total order of doubles
// (-0 before +0), and back.
inline uint64_t time_key(double t) {
  uint64_t bits = std::bit_cast<uint64_t>(t);
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}
inline double key_time(uint64_t key) {
  return std::bit_cast<double>(key >> 63 ? key & ~(uint64_t{1} << 63) : ~key);
}

struct Entry {
  uint64_t key;       // time_key of the time
  // At equal times every other kind comes before the ticks, ticks go by pool
  // and a queue tick before a pool tick: 0, or 1 + 2 × pool + (pool tick).
  uint64_t tie;
  uint64_t sequence;  // the push count; it orders what is otherwise equal
  uint64_t b;
  uint64_t c;
  uint32_t a;
  EventKind kind;

  double time() const { return key_time(key); }
};

class EventQueue {
 public:
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // The least entry; the queue must not be empty.
  const Entry& top() const { return heap_.front(); }

  // Stamps the next sequence number and inserts.
  void push(EventKind kind, double time, uint32_t a = 0, uint64_t b = 0, uint64_t c = 0);
  Entry pop();

 private:
  std::vector<Entry> heap_;
  uint64_t sequence_ = 0;
};

}  // namespace interp
