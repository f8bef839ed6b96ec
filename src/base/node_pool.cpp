#include "base/node_pool.h"

#include <mutex>
#include <new>
#include <vector>

namespace node_pool {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

constexpr std::size_t kSlab = 64 * 1024;  // bytes, a whole number of slots
constexpr std::align_val_t kAlign{kSlot};

// A chain of free slots, each holding the next.
void*& next(void* slot) { return *static_cast<void**>(slot); }

// The slots from `from` to `to` chained in order in front of `rest`.
void* chained(char* from, char* to, void* rest) {
  for (char* slot = to; slot != from;) {
    slot -= kSlot;
    next(slot) = rest;
    rest = slot;
  }
  return rest;
}

// Every slab made, so that they stay reachable (a leak checker at exit sees
// them held) and are never freed, and the spare slots: those of threads that
// have ended, for the next thread that runs out. Never destroyed: a node may
// be freed during the destruction of statics.
struct Slabs {
  std::mutex lock;
  std::vector<void*> all;
  void* spare = nullptr;

  // A new slab's first byte (the lock held).
  char* make() {
    char* slab = static_cast<char*>(::operator new(kSlab, kAlign));
    all.push_back(slab);
    return slab;
  }
};
Slabs& slabs() {
  static Slabs* const made = new Slabs;
  return *made;
}

// A thread's free slots and the rest of its newest slab. Trivially
// destructible: a thread's frees may follow its own thread-local
// destructors, and go to the spare slots once `ended`.
struct Pool {
  void* free = nullptr;
  char* at = nullptr;
  char* end = nullptr;
  bool ended = false;
};
thread_local Pool pool;

// At its thread's end, gives the thread's free slots and the rest of its
// slab to the spare slots: a process whose threads come and go (a pool of
// workers made per sweep) reuses its slabs rather than making new ones.
struct HandOver {
  ~HandOver() {
    void* chain = chained(pool.at, pool.end, pool.free);
    pool = Pool{.ended = true};
    if (chain == nullptr) return;
    void* last = chain;
    while (next(last) != nullptr) last = next(last);
    Slabs& s = slabs();
    const std::lock_guard<std::mutex> held(s.lock);
    next(last) = s.spare;
    s.spare = chain;
  }
};
thread_local HandOver hand_over;

// The next slot of the thread's slab, which has room.
void* carve() {
  void* node = pool.at;
  pool.at += kSlot;
  return node;
}

// `take` when the thread has neither a free slot nor room in its slab:
// it takes over the spare slots, or makes a slab. A thread past its end
// takes one spare slot at a time.
void* take_more() {
  if (!pool.ended) static_cast<void>(&hand_over);  // its end hands its slots over
  Slabs& s = slabs();
  const std::lock_guard<std::mutex> held(s.lock);
  if (pool.ended) {
    if (s.spare == nullptr) {
      char* slab = s.make();
      s.spare = chained(slab, slab + kSlab, nullptr);
    }
    void* node = s.spare;
    s.spare = next(node);
    return node;
  }
  if (s.spare != nullptr) {
    void* node = s.spare;
    pool.free = next(node);
    s.spare = nullptr;
    return node;
  }
  pool.at = s.make();
  pool.end = pool.at + kSlab;
  return carve();
}

}  // namespace

void* take(std::size_t size) {
  if (!kPooled || size > kSlot) return ::operator new(size);
  if (void* node = pool.free) {
    pool.free = next(node);
    return node;
  }
  if (pool.at != pool.end) return carve();
  return take_more();
}

void give(void* node, std::size_t size) noexcept {
  if (!kPooled || size > kSlot) return ::operator delete(node);
  if (pool.ended) {
    Slabs& s = slabs();
    const std::lock_guard<std::mutex> held(s.lock);
    next(node) = s.spare;
    s.spare = node;
    return;
  }
  next(node) = pool.free;
  pool.free = node;
}

std::size_t slabs_made() {
  Slabs& s = slabs();
  const std::lock_guard<std::mutex> held(s.lock);
  return s.all.size();
}

}  // namespace node_pool
