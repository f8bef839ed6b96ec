// The run's pending events: a four-way heap of small plain entries, each
// compared on two words computed once when it is pushed. Stale events (a job
// withdrawn, an iteration replaced, an epoch moved on) stay in the heap and
// are ignored when they are taken. Each kind of event has a payload type of
// its own; the heap keeps payloads as raw words, which only this header reads
// and writes.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/num.h"
#include "base/panic.h"
#include "engine/ids.h"

namespace interp {

enum class EventKind : uint8_t {
  Arrival,
  ServiceEnd,
  LatencyEnd,
  IterationEnd,
  LeaseExpiry,
  PoolTick,
  QueueTick,
  WarmupEnd,
};

// The payloads, one per kind.
struct Arrival {
  static constexpr EventKind kKind = EventKind::Arrival;
};
// A job's service ends (a processor-sharing stage's and the flows' carry the
// epoch of the schedule that made them).
struct ServiceEnd {
  static constexpr EventKind kKind = EventKind::ServiceEnd;
  StageId stage{};
  JobHandle job{};
  uint64_t epoch = 0;
};
struct LatencyEnd {
  static constexpr EventKind kKind = EventKind::LatencyEnd;
  StageId stage{};
  JobHandle job{};
};
// The end of an engine's iteration, by its number.
struct IterationEnd {
  static constexpr EventKind kKind = EventKind::IterationEnd;
  StageId stage{};
  uint64_t number = 0;
};
// A lease runs out: the row that made it, its session's serial, its id.
struct LeaseExpiry {
  static constexpr EventKind kKind = EventKind::LeaseExpiry;
  Row row{};
  uint64_t serial = 0;
  uint64_t lease = 0;
};
struct PoolTick {
  static constexpr EventKind kKind = EventKind::PoolTick;
  PoolId pool{};
};
struct QueueTick {
  static constexpr EventKind kKind = EventKind::QueueTick;
  PoolId pool{};
};
struct WarmupEnd {
  static constexpr EventKind kKind = EventKind::WarmupEnd;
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

// An event taken from the queue: its kind and time, and its payload as the
// kind's type (`as<ServiceEnd>()`).
class Entry {
 public:
  EventKind kind() const { return kind_; }
  double time() const { return key_time(key_); }

  template <class P>
  P as() const {
    if (kind_ != P::kKind) base::unreachable("an event read as another kind");
    if constexpr (std::is_same_v<P, ServiceEnd>)
      return ServiceEnd{StageId(a_), JobHandle(b_), c_};
    else if constexpr (std::is_same_v<P, LatencyEnd>)
      return LatencyEnd{StageId(a_), JobHandle(b_)};
    else if constexpr (std::is_same_v<P, IterationEnd>)
      return IterationEnd{StageId(a_), b_};
    else if constexpr (std::is_same_v<P, LeaseExpiry>)
      return LeaseExpiry{Row(a_), b_, c_};
    else if constexpr (std::is_same_v<P, PoolTick>)
      return PoolTick{PoolId(a_)};
    else if constexpr (std::is_same_v<P, QueueTick>)
      return QueueTick{PoolId(a_)};
    else
      return P{};
  }

 private:
  friend class EventQueue;
  Entry(uint64_t key, uint64_t b, uint64_t c, uint32_t a, EventKind kind)
      : key_(key), b_(b), c_(c), a_(a), kind_(kind) {}
  uint64_t key_;
  uint64_t b_;
  uint64_t c_;
  uint32_t a_;
  EventKind kind_;
};

class EventQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The time of the least entry; the queue must not be empty.
  double top_time() const { return key_time(order_.front().key); }

  // The least entry, left in place; the queue must not be empty.
  Entry top() const {
    const Payload& p = payload_.front();
    return Entry{order_.front().key, p.b, p.c, p.a, p.kind};
  }

  // Stamps the next push count and inserts.
  template <class P>
  void push(double time, const P& event) {
    if constexpr (std::is_same_v<P, ServiceEnd>)
      insert(P::kKind, time, event.stage.value(), event.job.value(), event.epoch);
    else if constexpr (std::is_same_v<P, LatencyEnd>)
      insert(P::kKind, time, event.stage.value(), event.job.value(), 0);
    else if constexpr (std::is_same_v<P, IterationEnd>)
      insert(P::kKind, time, event.stage.value(), event.number, 0);
    else if constexpr (std::is_same_v<P, LeaseExpiry>)
      insert(P::kKind, time, event.row.value(), event.serial, event.lease);
    else if constexpr (std::is_same_v<P, PoolTick> || std::is_same_v<P, QueueTick>)
      insert(P::kKind, time, event.pool.value(), 0, 0);
    else
      insert(P::kKind, time, 0, 0, 0);
  }
  Entry pop();

 private:
  // At equal times the push count orders every kind but the ticks, which
  // come after all others, by pool, a queue tick before a pool tick: the
  // push count, or 2^63 + 2 × pool + (pool tick). (A pool has at most one
  // tick of each kind pending, and no run pushes 2^63 events.)
  void insert(EventKind kind, double time, uint32_t a, uint64_t b, uint64_t c);
  // More room, apart from the push that needs it, which stays lean.
  [[gnu::noinline, gnu::cold]] void grow();

  // The heap's order words apart from the payloads, moved in step with
  // them, so that choosing among four children reads one cache line.
  struct Order {
    uint64_t key;  // time_key of the time
    uint64_t order;
  };
  struct Payload {
    uint64_t b;
    uint64_t c;
    uint32_t a;
    EventKind kind;
  };
  // The heap is the first `size_` entries of each; the rest is room kept,
  // so that a push or a pop checks one size instead of two lists' ends.
  std::vector<Order> order_;
  std::vector<Payload> payload_;
  std::size_t size_ = 0;
  uint64_t pushed_ = 0;
};

}  // namespace interp
