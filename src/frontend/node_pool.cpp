#include "frontend/node_pool.h"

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

// Every slab made, so that they stay reachable (a leak checker at exit sees
// them held) and are never freed. Never destroyed either: a node may be
// freed during the destruction of statics.
struct Slabs {
  std::mutex lock;
  std::vector<void*> all;
};
Slabs& slabs() {
  static Slabs* const made = new Slabs;
  return *made;
}

// A thread's free slots (each holding the next) and the rest of its newest
// slab. Trivially destructible: a thread's frees may follow its own
// thread-local destructors.
struct Pool {
  void* free = nullptr;
  char* at = nullptr;
  char* end = nullptr;
};
thread_local Pool pool;

}  // namespace

void* take(std::size_t size) {
  if (!kPooled || size > kSlot) return ::operator new(size);
  if (void* node = pool.free) {
    pool.free = *static_cast<void**>(node);
    return node;
  }
  if (pool.at == pool.end) {
    char* slab = static_cast<char*>(::operator new(kSlab, kAlign));
    {
      Slabs& s = slabs();
      const std::lock_guard<std::mutex> held(s.lock);
      s.all.push_back(slab);
    }
    pool.at = slab;
    pool.end = slab + kSlab;
  }
  void* node = pool.at;
  pool.at += kSlot;
  return node;
}

void give(void* node, std::size_t size) noexcept {
  if (!kPooled || size > kSlot) return ::operator delete(node);
  *static_cast<void**>(node) = pool.free;
  pool.free = node;
}

}  // namespace node_pool
