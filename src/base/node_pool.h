// Where expression nodes live, the syntax tree's and the IR's alike. A
// compile makes and frees them by the hundred thousand, each a small
// allocation of one size: taken one by one from the general allocator they
// carry its header, straddle cache lines and scatter as the allocator reuses
// its free chunks, and freeing a large tree walks the allocator's bins. Each
// thread instead carves them from slabs of equal slots, one cache line each,
// and reuses the slots it frees; once every node it took is freed it carves
// from its first slab again, so that each compile's nodes lie in address
// order as the first compile's did. The syntax tree's nodes and the IR's are
// kept in slabs apart (arenas): a compile frees its syntax tree when it ends,
// while the program it made may live on until after the next compile, as a
// sweep's programs do; apart, the tree's slots are all free again at the
// end of every compile. A type whose nodes live here defines its own
// `operator new` and `operator delete` over `take` and `give`.
//
// The slabs are kept for the life of the process, as an allocator keeps its
// arenas: a tree may be freed by any thread and at any time, even after the
// thread that built it has ended, and its slots then serve the thread that
// frees it. A thread that ends gives its slabs (whole when none of their
// nodes is live, else their free slots) to the next thread that runs out, so
// that threads that come and go reuse the slabs. Under
// AddressSanitizer every node is the general allocator's, so that a node
// used after it is freed is still caught.
#pragma once

#include <cstddef>
#include <new>

namespace node_pool {

// The size of a slot: a node that fits one comes from the pool, any other
// from the general allocator.
inline constexpr std::size_t kSlot = 64;

// Whose slabs a node's slot is carved from.
enum class Arena : unsigned char { syntax, ir };
inline constexpr std::size_t kArenas = 2;

// Whether nodes come from the slabs: not under AddressSanitizer, where every
// node is the general allocator's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif
#else
inline constexpr bool kPooled = true;
#endif

// Memory for a node of `size` bytes in `arena`, aligned as the general
// allocator aligns; throws `std::bad_alloc` when there is none.
void* take(std::size_t size, Arena arena);
// Gives back what `take(size, arena)` gave.
void give(void* node, std::size_t size, Arena arena) noexcept;

// The storage of a list from the slots of `arena`: a block that fits a slot
// is one, a larger block the general allocator's (see `take`). Most lists of
// a program's expressions hold one short element, and a slot is taken and
// given back for a fraction of the general allocator's cost.
template <class T, Arena arena>
struct Allocator {
  using value_type = T;
  // Spelled out: the arena is not a type, which the default would need.
  template <class U>
  struct rebind {
    using other = Allocator<U, arena>;
  };

  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U, arena>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(take(n * sizeof(T), arena));
  }
  void deallocate(T* p, std::size_t n) noexcept { give(p, n * sizeof(T), arena); }

  friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

// How many slabs the process has made (none under AddressSanitizer).
std::size_t slabs_made();

}  // namespace node_pool
