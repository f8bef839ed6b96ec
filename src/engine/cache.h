// The prefix cache of a pool: a trie over prefix chains. Each node stands for
// a stretch of units of one chain segment; sessions whose chains agree share
// the nodes of the common part. Holds lock the nodes they reuse, releases
// write the units they computed, eviction takes unlocked leaves away and
// spills add units that another pool evicted. The trie answers in units; its
// callers keep the pool's accounts, and give it every time and stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/flat_map.h"
#include "base/panic.h"
#include "base/slot_heap.h"
#include "engine/slack.h"

namespace cache {

using NodeId = uint32_t;

using interp::kSlack;
// The off-trie identity of an unlinked node that kept children when its last
// lock went.
inline constexpr uint64_t kUnlinkedIdentity = ~uint64_t{0};
inline constexpr NodeId kRoot = 0;
inline constexpr std::size_t kRootSegment = ~std::size_t{0};

// One segment of a prefix chain. Its units follow those of the segment before
// it; the last segment may be endless (length +infinity). Two chains agree on
// a segment when identity and key are equal, the key compared as a double
// with -0 equal to +0, and then within it up to the shorter length.
struct Segment {
  uint64_t identity;
  double key;
  double length;
};
using Chain = std::span<const Segment>;

// A writer's attribute values at a write or spill: shared, never changed, so
// that stamping a path does not copy them once per node.
using Snapshot = std::shared_ptr<const std::vector<double>>;

// How a child hangs below its parent: it begins a new segment, or goes on in
// its parent's segment where the parent ends.
struct Edge {
  enum class Kind : uint8_t { Start, Continue };
  Kind kind = Kind::Continue;
  uint64_t identity = 0;
  double key = 0;

  // A key of -0 is stored as +0, so that equal keys have equal bits.
  static Edge start(uint64_t identity, double key) {
    return {Kind::Start, identity, key == 0 ? 0.0 : key};
  }
  static Edge continuation() { return {}; }
  friend bool operator==(const Edge& a, const Edge& b);
};

struct Child {
  Edge edge;
  NodeId node;
};

struct Node {
  // Absent for the root, for off-trie entries and for unlinked nodes.
  std::optional<NodeId> parent;
  // The node lies on a session chain that this session wrote itself.
  std::optional<uint64_t> private_to;
  // An off-trie entry (cut off the tree or spilled in): walks never reach it,
  // but it stays cached until it is evicted.
  std::optional<uint64_t> off_trie;
  // How the node hangs below its parent.
  Edge edge;
  // The children, in the order they were added, linked through their
  // siblings: a node such as the root may have one child per session, and a
  // child leaves the list without a scan of it.
  std::optional<NodeId> first_child;
  std::optional<NodeId> last_child;
  std::optional<NodeId> prev_sibling;
  std::optional<NodeId> next_sibling;
  // One entry per lock; a serial may appear more than once.
  std::vector<uint64_t> lockers;
  Snapshot data;
  // Position of the node's segment in the chain that wrote it.
  std::size_t segment = 0;
  // Offset of the node's first unit within its segment.
  double start = 0;
  double length = 0;
  double last_write = 0;
  uint64_t stamp = 0;
  uint64_t writer = 0;
  // The trie's count of shortenings and removals at the last one of this
  // node.
  uint64_t evicted = 0;
  // Taken off the tree while still locked: its last unlock drops it.
  bool unlinked = false;
  bool live = true;
  // Listed among its owner's private roots, linked through these.
  bool listed = false;
  std::optional<NodeId> prev_root;
  std::optional<NodeId> next_root;
  // Its place among the ordered leaves (base::kNoSlot: not there).
  uint32_t leaf_slot = base::kNoSlot;

  bool has_children() const { return first_child.has_value(); }
};

// One node on a walk and the units of it that the walk covered.
struct Step {
  NodeId node;
  double units;
};

struct Walk {
  std::vector<Step> steps;
  double total = 0;
  // The segment the walk stopped in, or the chain's length when it used every
  // segment, and the offset reached inside it (0 at a segment boundary).
  std::size_t segment = 0;
  double offset = 0;
};

struct Locked {
  double total;
  // Units of the locked nodes that nobody had locked before.
  double newly;
};

// Units whose last lock went: freed ones stay cached, dropped ones left the
// trie (their node had been unlinked).
struct Unlocked {
  double freed = 0;
  double dropped = 0;
};

class Trie {
 public:
  // `session_key` is the identity of session chains: a node that begins a
  // segment with that identity and its writer's serial as key is private to
  // the writer, and so is everything below it.
  explicit Trie(uint64_t session_key);

  // Follows `chain` from the root up to `limit` units. With `check_own`, stops
  // before a node private to `owner` that only `owner` locks: the owner's own
  // locked units are not reusable by it again.
  Walk walk(Chain chain, bool check_own, uint64_t owner, double limit) const;
  // The units such a walk covers, without its steps.
  double reach(Chain chain, bool check_own, uint64_t owner, double limit) const;
  // The same, appending the nodes it went through to `through`.
  double reach(Chain chain, bool check_own, uint64_t owner, double limit,
               std::vector<NodeId>& through) const;
  // Locks the reusable prefix (a walk with `check_own`), splitting an unlocked
  // last node that the walk covers only partly so that locks cover whole nodes.
  // The locked nodes, in order, replace what `nodes` held.
  Locked lock(Chain chain, uint64_t owner, double limit, std::vector<NodeId>& nodes);
  // Gives back one lock of `owner` on each node, last first. A node whose last
  // lock goes is freed, or, when it was unlinked, dropped (without children)
  // or kept as an off-trie entry of identity kUnlinkedIdentity (with them).
  Unlocked unlock(std::span<const NodeId> nodes, uint64_t owner);
  // Units of the reusable prefix that somebody has locked.
  double locked_along(Chain chain, uint64_t owner, double limit) const;
  // The node a walk along `chain` would go to next, if any.
  std::optional<NodeId> next_on(Chain chain, const Walk& walk) const;
  // Takes the owner's unlocked private continuation beyond `limit` off the
  // tree: it and its subtree become off-trie entries of `identity` carrying
  // `snapshot`, still cached.
  void cut(Chain chain, uint64_t identity, uint64_t owner, const Snapshot& snapshot, double limit);
  // Leaves `target` units cached along `chain` for a releasing hold that had
  // locked `nodes`: stamps the walked path, trims the owner's own unlocked tail
  // beyond the target or extends the path to it. Returns the change of cached
  // units (negative when it trimmed).
  double write(Chain chain, std::span<const NodeId> nodes, uint64_t owner,
               const Snapshot& snapshot, double target, double time, uint64_t stamp);
  // Adds `units` that another pool evicted: to the off-trie entry of
  // `identity`, or, without one, at the end of the owner's session chain
  // `chain`. Returns the units added.
  double spill_in(Chain chain, uint64_t owner, std::optional<uint64_t> identity,
                  const Snapshot& snapshot, uint64_t stamp, double units, double time);
  // Removes the owner's whole unlocked private subtree, leaves first; returns
  // the units removed.
  double drop_owner(uint64_t owner);
  // The evictable nodes, ascending: live, not the root, without children or
  // lockers, longer than the slack.
  std::vector<NodeId> leaves() const;
  bool is_leaf(NodeId node) const;
  // From now on keeps the evictable nodes ordered by their last write (in
  // the total order of doubles), then stamp, then index, as they change.
  void order_leaves();
  bool orders_leaves() const { return ordering_; }
  // Whether the kept leaf order stands as a walk over the nodes finds it:
  // every evictable node in it once with its write and stamp, nothing
  // else, in heap order.
  bool leaf_order_holds() const;
  // The first evictable node in that order, if any; only while ordering.
  std::optional<NodeId> least_leaf() const {
    // Inline: out of line, the optional went back through memory in two
    // stores and one load, which stalled.
    if (!ordering_) base::unreachable("leaves kept in order");
    if (leaf_order_.empty()) return std::nullopt;
    return leaf_order_.top().item;
  }
  // Removes a childless node; its slot is the next one reused.
  void remove(NodeId node);
  // Cuts a node in two at `at` units: the rest goes to a new child below it,
  // which takes over the node's children.
  void split(NodeId node, double at);
  // Takes units off a node (eviction), which it returns; the caller removes
  // it when it is empty.
  const Node& shorten(NodeId id, double units) {
    Node& n = live_node(id);
    n.length -= units;
    n.evicted = ++evictions_;
    // A leaf in the order that stays a leaf keeps its write, stamp and node,
    // and so its place: only a shortening to nothing moves it. Inline, as
    // eviction takes block after block off the same leaf.
    if (n.leaf_slot == base::kNoSlot || !(n.length > kSlack)) touch(id);
    return n;
  }

  // A live or freed node; out-of-range indices are programmer errors.
  const Node& node(NodeId node) const {
    if (node >= nodes_.size()) base::unreachable("trie node out of range");
    return nodes_[node];
  }
  // A node's children with their edges, in the order they were added.
  std::vector<Child> children(NodeId node) const;
  std::span<const Node> nodes() const { return nodes_; }
  // Freed slots; the last is reused first.
  const std::vector<NodeId>& free() const { return free_; }
  // Spilled-in entries by identity.
  const std::unordered_map<uint64_t, NodeId>& off_trie() const { return off_trie_; }
  uint64_t session_key() const { return session_key_; }
  // Moves with every change that walks could see (all but the leaf order's
  // start) but the shortening or removal of one node, which stamps that
  // node instead (`Node::evicted`): a walk gives what it gave while the
  // count stays and so does the stamp of every node it went through.
  uint64_t changes() const { return changes_; }

 private:
  struct End {
    double total;
    std::size_t segment;
    double offset;
  };
  // A parent and the edge of a child below it, keyed for lookup: nodes such as
  // the root or a shared prompt may have one child per session.
  struct EdgeKey {
    NodeId parent = 0;
    Edge::Kind kind = Edge::Kind::Continue;
    uint64_t identity = 0;
    uint64_t key_bits = 0;
    friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
  };
  struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const;
  };
  struct OwnerHash {
    std::size_t operator()(uint64_t owner) const;
  };

  template <class OnStep>
  End trace(Chain chain, bool check_own, uint64_t owner, double limit, OnStep&& on_step) const;
  std::optional<NodeId> next_after(Chain chain, const std::optional<Step>& last,
                                   const End& end) const;
  // Inline, the optional stays in registers (returned from a call it went
  // through memory in parts, which stalled).
  std::optional<NodeId> find(NodeId parent, const Edge& edge) const {
    const Twins* twins = twins_of(parent, edge);
    if (!twins) return std::nullopt;
    return twins->first;
  }
  NodeId alloc(Node record);
  NodeId add_child(NodeId parent, const Edge& edge, Node record);
  void unlink(NodeId node);
  static EdgeKey key_of(NodeId parent, const Edge& edge);
  // Appends a child to its parent's list.
  void attach(NodeId parent, NodeId child);
  // Takes a node out of its parent's children and clears its parent.
  void detach(NodeId node);
  Node& live_node(NodeId node) {
    if (node >= nodes_.size() || !nodes_[node].live) base::unreachable("a live trie node");
    return nodes_[node];
  }
  // Puts a node that changed where the leaf order wants it: in, out, or
  // moved for a new write.
  void touch(NodeId node);
  void list_private_root(NodeId node, uint64_t owner);
  void forget_private_root(NodeId node, uint64_t owner);

  std::vector<Node> nodes_;
  std::vector<NodeId> free_;
  std::unordered_map<uint64_t, NodeId> off_trie_;
  // The evictable nodes by (last write, stamp, node), while `ordering_`.
  struct LeafEntry {
    int64_t last_write;  // base::total_order_key of it
    uint64_t stamp;
    uint32_t item;  // the node
  };
  base::SlotHeap<LeafEntry> leaf_order_;
  bool ordering_ = false;
  uint64_t session_key_;
  uint64_t changes_ = 0;
  uint64_t evictions_ = 0;
  // Per parent and edge, the first child with that edge (in insertion order)
  // and the number of them. Flat tables: a trie that sessions write and
  // evict all the time allocates nothing once they have grown.
  struct Twins {
    NodeId first = 0;
    uint32_t count = 0;
  };
  base::FlatMap<EdgeKey, Twins, EdgeKeyHash> by_edge_;
  const Twins* twins_of(NodeId parent, const Edge& edge) const;
  // Per owner, the first of the nodes from which its private nodes hang
  // (listed through their `next_root`): those that begin its session chain,
  // and its private nodes that were unlinked. Every node private to an owner
  // is one of them or below one through private nodes, so dropping an owner
  // visits only its own nodes.
  base::FlatMap<uint64_t, NodeId, OwnerHash> private_roots_;
  // Kept between calls to spare allocations: the path of the current write,
  // the nodes below a cut, the children a split moves, and a drop's walk
  // (its frames, each node's round marked with the drop, and the nodes to
  // remove by round).
  std::vector<Step> steps_;
  std::vector<NodeId> below_;
  std::vector<std::pair<Edge, Twins>> moved_;
  struct DropFrame {
    NodeId node;
    std::optional<NodeId> next_child;
  };
  struct Round {
    uint64_t mark;
    uint32_t round;
  };
  std::vector<DropFrame> frames_;
  std::vector<Round> rounds_;
  std::vector<std::pair<uint32_t, NodeId>> order_;
  uint64_t drop_mark_ = 0;
};

}  // namespace cache
