#include "base/node_pool.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#ifdef RAZAVA_CHECK_KEPT
#include "base/panic.h"
#endif

namespace node_pool {

namespace {

// Bytes in a slab, a whole number of slots; slabs are aligned to their size,
// so that a slot's slab is found from its address.
constexpr std::size_t kSlab = 64 * 1024;
constexpr std::align_val_t kAlign{kSlab};

// The owner of a slab no live thread carves: one an ended thread made only
// to take a slot from. Threads' own ids count from 1, and 0 is a thread's
// id until it takes a slab of its own.
constexpr std::uint64_t kNobody = ~std::uint64_t{0};

// A slab's first slot: the thread whose own slots these are, and that
// thread's next slab in the order it took them.
struct Head {
  std::uint64_t owner;
  Head* next;
};
static_assert(sizeof(Head) <= kSlot);

Head* head_of(void* slot) {
  return reinterpret_cast<Head*>(reinterpret_cast<std::uintptr_t>(slot) & ~std::uintptr_t{kSlab - 1});
}
char* slots_of(Head* slab) { return reinterpret_cast<char*>(slab) + kSlot; }
char* end_of(Head* slab) { return reinterpret_cast<char*>(slab) + kSlab; }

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

// The chain `chain` put in front of `rest`.
void* spliced(void* chain, void* rest) {
  if (chain == nullptr) return rest;
  void* last = chain;
  while (next(last) != nullptr) last = next(last);
  next(last) = rest;
  return chain;
}

// Every slab made, so that they stay reachable (a leak checker at exit sees
// them held) and are never freed; the spare slots, those of threads that
// ended with nodes still live; and the slabs of threads that ended with
// none, whole. Never destroyed: a node may be freed during the destruction
// of statics.
struct Slabs {
  std::mutex lock;
  std::vector<void*> all;
  void* spare = nullptr;
  Head* whole = nullptr;
  std::uint64_t ids = 0;

  // A new slab of `owner`'s (the lock held).
  Head* make(std::uint64_t owner) {
    void* slab = ::operator new(kSlab, kAlign);
    all.push_back(slab);
    return new (slab) Head{owner, nullptr};
  }
};
Slabs& slabs() {
  static Slabs* const made = new Slabs;
  return *made;
}

// A thread's slots in one arena. Its own are those of its slabs (`first` to
// `last`, chained by their heads); the thread carves the rest of the slab
// `at` is in, then the slabs after it, and reuses those of its own it frees
// (`free`). `live` counts its own slots that are not so at hand: taken and
// not yet given back to it. Only the thread takes them from its slabs and its
// free chain, and it alone puts them back, so when `live` falls to zero every
// one of its slots is free and at hand, and carving starts again from the
// first slab: the next tree is laid out in address order, as the first was,
// rather than in the order the last one was freed, scattered over the slabs.
// The nodes a thread frees from other threads' slabs are kept apart (`away`)
// and serve it once its own are used, without counting. Trivially
// destructible: a thread's frees may follow its own thread-local destructors,
// and go to the spare slots once `ended`.
struct Pool {
  std::uint64_t id = 0;
  Head* first = nullptr;
  Head* last = nullptr;
  Head* slab = nullptr;
  char* at = nullptr;
  char* end = nullptr;
  void* free = nullptr;
  std::size_t live = 0;
  void* away = nullptr;
  bool ended = false;
};
thread_local Pool pools[kArenas];

// Carving goes on in `slab`, from its first slot.
void enter(Pool& pool, Head* slab) {
  pool.slab = slab;
  pool.at = slots_of(slab);
  pool.end = end_of(slab);
}

// The next slot of the slab carved, which has room, taken.
void* carve(Pool& pool) {
  void* node = pool.at;
  pool.at += kSlot;
  ++pool.live;
  return node;
}

#ifdef RAZAVA_CHECK_KEPT
constexpr std::size_t kSlotsPerSlab = kSlab / kSlot - 1;  // the first holds the head

// Recounts, when `live` has fallen to zero, the thread's own slots at hand.
void check_all_at_hand(Pool& pool) {
  std::size_t at_hand = static_cast<std::size_t>(pool.end - pool.at) / kSlot, slabs = 0;
  for (void* slot = pool.free; slot != nullptr; slot = next(slot)) {
    if (head_of(slot)->owner != pool.id) base::unreachable("another thread's slot in a thread's own free chain");
    ++at_hand;
  }
  bool after = false;
  for (Head* slab = pool.first; slab != nullptr; slab = slab->next, ++slabs) {
    if (after) at_hand += kSlotsPerSlab;
    after = after || slab == pool.slab;
  }
  if (at_hand != slabs * kSlotsPerSlab) base::unreachable("a thread's slot out while its count of them is zero");
}
#endif

// Every slot of the thread's own is free: carving starts again.
void restart(Pool& pool) {
#ifdef RAZAVA_CHECK_KEPT
  check_all_at_hand(pool);
#endif
  pool.free = nullptr;
  enter(pool, pool.first);
}

// At its thread's end, gives the thread's slots over, arena by arena: its
// slabs whole when none of their slots is taken, else its free slots and the
// rest of its slabs to the spare slots; its frees from other threads' slabs
// to the spare slots too. A process whose threads come and go (a pool of
// workers made per sweep) reuses its slabs rather than making new ones.
struct HandOver {
  ~HandOver() { for (Pool& pool : pools) over(pool); }
  static void over(Pool& pool) {
    Pool p = pool;
    pool = Pool{.ended = true};
    Head* whole = nullptr;
    void* spare = p.away;
    if (p.first != nullptr && p.live == 0) {
      whole = p.first;
    } else if (p.first != nullptr) {
      whole = p.slab->next;
      spare = chained(p.at, p.end, spliced(p.free, spare));
    }
    Slabs& s = slabs();
    const std::lock_guard<std::mutex> held(s.lock);
    if (whole != nullptr) {
      p.last->next = s.whole;
      s.whole = whole;
    }
    s.spare = spliced(spare, s.spare);
  }
};
thread_local HandOver hand_over;

// `take` when the thread has no slot of its own at hand nor a free one from
// another thread's slabs: it carves its next slab, or takes over the spare
// slots, or takes a whole slab of an ended thread's or a new one. A thread
// past its end takes one spare slot at a time.
void* take_more(Pool& pool) {
  if (pool.slab != nullptr && pool.slab->next != nullptr) {
    enter(pool, pool.slab->next);
    return carve(pool);
  }
  if (void* node = pool.away) {
    pool.away = next(node);
    return node;
  }
  if (!pool.ended) static_cast<void>(&hand_over);  // its end hands its slots over
  Slabs& s = slabs();
  const std::lock_guard<std::mutex> held(s.lock);
  if (pool.ended) {
    if (s.spare == nullptr) {
      Head* slab = s.make(kNobody);
      s.spare = chained(slots_of(slab), end_of(slab), nullptr);
    }
    void* node = s.spare;
    s.spare = next(node);
    return node;
  }
  if (s.spare != nullptr) {
    void* node = s.spare;
    pool.away = next(node);
    s.spare = nullptr;
    return node;
  }
  if (pool.id == 0) pool.id = ++s.ids;
  Head* slab = s.whole;
  if (slab != nullptr) {
    s.whole = slab->next;
    *slab = Head{pool.id, nullptr};
  } else {
    slab = s.make(pool.id);
  }
  (pool.last != nullptr ? pool.last->next : pool.first) = slab;
  pool.last = slab;
  enter(pool, slab);
  return carve(pool);
}

}  // namespace

void* take(std::size_t size, Arena arena) {
  if (!kPooled || size > kSlot) return ::operator new(size);
  Pool& pool = pools[static_cast<std::size_t>(arena)];
  if (void* node = pool.free) {
    pool.free = next(node);
    ++pool.live;
    return node;
  }
  if (pool.at != pool.end) return carve(pool);
  return take_more(pool);
}

namespace {

// `give` of a node that does not go back to the thread's own free slots as
// one of many still out: one of another thread's slabs, one given after the
// thread's end, or the last of the thread's own. Apart, so that the common
// case stays small enough to be inlined where nodes are freed.
[[gnu::noinline]] void give_apart(Pool& pool, void* node) noexcept {
  if (pool.ended) {
    Slabs& s = slabs();
    const std::lock_guard<std::mutex> held(s.lock);
    next(node) = s.spare;
    s.spare = node;
    return;
  }
  if (head_of(node)->owner != pool.id) {
    next(node) = pool.away;
    pool.away = node;
    return;
  }
  next(node) = pool.free;
  pool.free = node;
  if (--pool.live == 0) restart(pool);
}

}  // namespace

void give(void* node, std::size_t size, Arena arena) noexcept {
  if (!kPooled || size > kSlot) return ::operator delete(node);
  Pool& pool = pools[static_cast<std::size_t>(arena)];
  if (pool.live == 1 || pool.ended || head_of(node)->owner != pool.id) return give_apart(pool, node);
  next(node) = pool.free;
  pool.free = node;
  --pool.live;
}

std::size_t slabs_made() {
  Slabs& s = slabs();
  const std::lock_guard<std::mutex> held(s.lock);
  return s.all.size();
}

}  // namespace node_pool
