/*
 * Keeps cached units in a trie whose nodes each cover a stretch of one segment of a chain, so that
 * chains with a common beginning share nodes. One routine, trace, follows a chain from the root,
 * and walking, measuring, locking, cutting and writing are built on it. Nodes live in one vector
 * and are named by index; removed slots are reused, so neither a reference nor an id may be kept
 * across calls that add or remove nodes. Edges are found by hash, while sibling lists keep the
 * children in order. Changes that bear on whether or where a node can be evicted must be followed
 * by touch, which keeps the heap of leaves in step.
 */
#include "engine/cache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/num.h"
#include "base/panic.h"
#include "engine/rng.h"

namespace cache {

namespace {

// Keys match by their bits once -0 is folded into +0: an equivalence even for
// NaN keys, so a segment always finds the node that it wrote.
uint64_t key_bits(double key) { return std::bit_cast<uint64_t>(key == 0 ? 0.0 : key); }

// The smaller of two amounts; a NaN operand yields the other one, so that a
// NaN limit or segment length is passed over instead of spreading into the
// lengths of nodes.
double lesser(double a, double b) { return std::fmin(a, b); }

// The test for emptiness is needed because all_of is true for an empty list. An owner may be
// listed more than once, as each lock adds an entry.
bool locked_only_by(const Node& n, uint64_t owner) {
  return !n.lockers.empty() &&
         std::all_of(n.lockers.begin(), n.lockers.end(), [&](uint64_t s) { return s == owner; });
}

// A node that `owner` writes (or spills) now, before it is placed.
Node fresh_node(const Snapshot& snapshot, uint64_t owner, double time, uint64_t stamp) {
  // Segment, start and length are left for the caller to fill in; add_child settles the edge and
  // the privacy.
  Node n;
  n.data = snapshot;
  n.last_write = time;
  n.stamp = stamp;
  n.writer = owner;
  return n;
}

}  // namespace

// Continue edges are equal whatever their identity and key, just as key_of zeroes both. The two
// must agree, because detach counts twins by key and looks for the next one with this operator.
bool operator==(const Edge& a, const Edge& b) {
  if (a.kind != b.kind) return false;
  return a.kind == Edge::Kind::Continue ||
         (a.identity == b.identity && key_bits(a.key) == key_bits(b.key));
}

std::size_t Trie::OwnerHash::operator()(uint64_t owner) const {
  return static_cast<std::size_t>(rng::mix(owner));
}

// Each wide field has its own multiplier, so that equal values in two fields do not cancel out in
// the xor.
std::size_t Trie::EdgeKeyHash::operator()(const EdgeKey& k) const {
  return static_cast<std::size_t>(
      rng::mix(k.parent * 0x9E3779B97F4A7C15ULL ^ k.identity * 0xC2B2AE3D27D4EB4FULL ^
               k.key_bits * 0x165667B19E3779F9ULL ^ static_cast<uint64_t>(k.kind)));
}

// The root takes slot 0, which is why the scans over nodes start at 1.
Trie::Trie(uint64_t session_key) : session_key_(session_key) {
  Node root;
  root.segment = kRootSegment;
  nodes_.push_back(std::move(root));
}

// Children come in the order they were attached, since attach appends at the tail.
std::vector<Child> Trie::children(NodeId id) const {
  std::vector<Child> out;
  for (std::optional<NodeId> c = node(id).first_child; c; c = nodes_[*c].next_sibling)
    out.push_back({nodes_[*c].edge, *c});
  return out;
}

Trie::EdgeKey Trie::key_of(NodeId parent, const Edge& edge) {
  if (edge.kind == Edge::Kind::Continue) return {parent, edge.kind, 0, 0};
  return {parent, edge.kind, edge.identity, key_bits(edge.key)};
}

const Trie::Twins* Trie::twins_of(NodeId parent, const Edge& edge) const {
  return by_edge_.find(key_of(parent, edge));
}

// Follows the chain until a node is missing, only partly covered or barred, or the limit is used
// up, and reports each node with its covered units. The result gives the total, the segment
// reached and the offset in it. With one segment of 100, nodes of 60 and 40 and a limit of 80, the
// steps are 60 and 20 and the end is total 80, segment 0, offset 80.
template <class OnStep>
Trie::End Trie::trace(Chain chain, bool check_own, uint64_t owner, double limit,
                      OnStep&& on_step) const {
  NodeId at = kRoot;
  double total = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Segment& segment = chain[i];
    std::optional<NodeId> next = find(at, Edge::start(segment.identity, segment.key));
    double offset = 0;
    bool done = false;
    while (next && !done) {
      const Node& n = nodes_[*next];
      // With check_own, a private node that only this owner locks ends the trace, as if it were
      // not cached. One more locker of another owner lets the trace pass.
      if (check_own && n.private_to == owner && locked_only_by(n, owner)) return {total, i, offset};
      // Three bounds apply: the node's end, the segment's end and what is left of the limit.
      double covered = lesser(lesser(n.start + n.length, segment.length) - n.start, limit - total);
      if (covered <= kSlack) return {total, i, offset};
      on_step(*next, covered);
      total += covered;
      offset = n.start + covered;
      if (covered < n.length - kSlack) return {total, i, offset};
      // The node reaches the segment's end, so the next segment starts below it; otherwise a
      // continuation has to supply the rest.
      if (segment.length - kSlack <= n.start + n.length) {
        at = *next;
        done = true;
      } else if (total >= limit - kSlack) {
        return {total, i, offset};
      } else {
        next = find(*next, Edge::continuation());
      }
    }
    if (!done) return {total, i, offset};
    // The limit ran out just at a segment's end, so the position is the start of the next segment.
    if (total >= limit - kSlack) return {total, i + 1, 0};
  }
  return {total, chain.size(), 0};
}

Walk Trie::walk(Chain chain, bool check_own, uint64_t owner, double limit) const {
  Walk w;
  End end = trace(chain, check_own, owner, limit,
                  [&](NodeId node, double units) { w.steps.push_back({node, units}); });
  w.total = end.total;
  w.segment = end.segment;
  w.offset = end.offset;
  return w;
}

// Finds the node that the chain would enter just past a finished trace, which exists when the
// trace stopped at its limit or at the owner's own locked node. There is none if the last node was
// only partly covered or the chain is used up. A positive offset means the segment goes on through
// a continuation; otherwise its start edge is looked up.
std::optional<NodeId> Trie::next_after(Chain chain, const std::optional<Step>& last,
                                       const End& end) const {
  if (!last) {
    if (chain.empty()) return std::nullopt;
    return find(kRoot, Edge::start(chain[0].identity, chain[0].key));
  }
  if (last->units < nodes_[last->node].length - kSlack || end.segment >= chain.size())
    return std::nullopt;
  if (end.offset > kSlack) return find(last->node, Edge::continuation());
  const Segment& segment = chain[end.segment];
  return find(last->node, Edge::start(segment.identity, segment.key));
}

std::optional<NodeId> Trie::next_on(Chain chain, const Walk& walk) const {
  std::optional<Step> last;
  if (!walk.steps.empty()) {
    last = walk.steps.back();
    node(last->node);  // a walk made on another trie may name any index
  }
  return next_after(chain, last, {walk.total, walk.segment, walk.offset});
}

double Trie::reach(Chain chain, bool check_own, uint64_t owner, double limit) const {
  return trace(chain, check_own, owner, limit, [](NodeId, double) {}).total;
}

// Appends the nodes to `through` without clearing it, so a caller can gather several chains.
double Trie::reach(Chain chain, bool check_own, uint64_t owner, double limit,
                   std::vector<NodeId>& through) const {
  return trace(chain, check_own, owner, limit, [&](NodeId node, double) {
           through.push_back(node);
         }).total;
}

// Locks the nodes that the chain covers and leaves them in `nodes`, root side first, for unlock.
// `newly` counts only nodes that had no locker. With an unlocked node of 100 and a limit of 30,
// the node is split and `newly` is 30; had it been locked already, it would stay whole and `newly`
// would be 0.
Locked Trie::lock(Chain chain, uint64_t owner, double limit, std::vector<NodeId>& nodes) {
  ++changes_;
  Locked out{0, 0};
  nodes.clear();
  double last_units = 0;
  End end = trace(chain, true, owner, limit, [&](NodeId node, double units) {
    nodes.push_back(node);
    last_units = units;
  });
  out.total = end.total;
  if (!nodes.empty()) {
    // The split comes before the owner is entered as a locker, because split copies the lockers to
    // the rest, which this lock does not cover. It may also move the nodes, so no reference is
    // held across it.
    NodeId last = nodes.back();
    if (last_units < nodes_[last].length - kSlack && nodes_[last].lockers.empty())
      split(last, last_units);
  }
  for (NodeId id : nodes) {
    Node& n = nodes_[id];
    if (n.lockers.empty()) out.newly += n.length;
    n.lockers.push_back(owner);
    touch(id);
  }
  return out;
}

// Goes from the deepest node up, so that an unlinked node that is removed may leave its parent
// childless in time for the parent's own turn. Freed units stay cached but can now be evicted;
// dropped units are gone.
Unlocked Trie::unlock(std::span<const NodeId> nodes, uint64_t owner) {
  Unlocked out;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    node(*it);
    Node& n = nodes_[*it];
    auto mine = std::find(n.lockers.begin(), n.lockers.end(), owner);
    // A node this owner does not lock has nothing to give back: counting it
    // would free its units twice.
    if (mine == n.lockers.end()) continue;
    // Takes out one entry only: another lock by the same owner keeps the node locked.
    n.lockers.erase(mine);
    ++changes_;
    if (!n.lockers.empty()) continue;
    if (!n.unlinked) {
      out.freed += n.length;
      touch(*it);
    } else if (!n.has_children()) {
      // No chain can reach an unlinked node again, so with its last locker gone and no children it
      // is removed at once. One with children has to stay and is marked as off the trie.
      out.dropped += n.length;
      remove(*it);
    } else {
      n.off_trie = kUnlinkedIdentity;
      out.freed += n.length;
      touch(*it);
    }
  }
  return out;
}

// Counts units locked by anyone along the chain, with a partly covered node counted only for its
// covered part.
double Trie::locked_along(Chain chain, uint64_t owner, double limit) const {
  double units = 0;
  trace(chain, true, owner, limit, [&](NodeId node, double covered) {
    if (!nodes_[node].lockers.empty()) units += covered;
  });
  return units;
}

// Detaches the node just past the limit, with all below it, if it is unlocked and private to the
// owner. If the limit falls inside a node, next_after finds nothing and the call cuts nothing.
void Trie::cut(Chain chain, uint64_t identity, uint64_t owner, const Snapshot& snapshot,
               double limit) {
  ++changes_;
  std::optional<Step> last;
  End end = trace(chain, false, owner, limit,
                  [&](NodeId node, double units) { last = Step{node, units}; });
  std::optional<NodeId> next = next_after(chain, last, end);
  if (!next || !nodes_[*next].lockers.empty() || nodes_[*next].private_to != owner) return;
  detach(*next);
  // Only the top node loses its parent. The nodes below keep their links, so the subtree can still
  // go leaf by leaf, and each gets the identity and the snapshot.
  below_.assign(1, *next);
  while (!below_.empty()) {
    Node& n = nodes_[below_.back()];
    below_.pop_back();
    n.off_trie = identity;
    n.data = snapshot;
    for (std::optional<NodeId> c = n.first_child; c; c = nodes_[*c].next_sibling)
      below_.push_back(*c);
  }
}

// Brings the chain's cached units towards the target and returns the change, negative when units
// went. It first refreshes what is cached, then either trims the tail or extends it: with 60
// cached of a chain of 100, a target of 80 returns 20.
double Trie::write(Chain chain, std::span<const NodeId> nodes, uint64_t owner,
                   const Snapshot& snapshot, double target, double time, uint64_t stamp) {
  ++changes_;
  double result = 0;
  if (target <= kSlack) {
    // Nothing stays cached: only the owner's own nodes that nobody else needs go.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      const Node& n = node(*it);
      if (n.live && n.lockers.empty() && !n.has_children() && n.private_to == owner &&
          !n.unlinked && !n.off_trie) {
        result -= n.length;
        remove(*it);
      }
    }
    return result;
  }

  steps_.clear();
  // Traced without a limit, because units beyond the target must be seen to be trimmed.
  End end = trace(chain, true, owner, std::numeric_limits<double>::infinity(),
                  [&](NodeId node, double units) { steps_.push_back({node, units}); });
  double total = end.total;
  std::size_t s = end.segment;
  double o = end.offset;

  // The owner's own locked continuation (another of its holds has it) cannot
  // take the new units; they go on a fresh branch.
  std::optional<Step> last;
  if (!steps_.empty()) last = steps_.back();
  std::optional<NodeId> next = next_after(chain, last, end);
  if (next && nodes_[*next].private_to == owner && locked_only_by(nodes_[*next], owner))
    unlink(*next);

  // Refreshes nodes from the root side until they hold the target. The node that straddles it is
  // refreshed whole, and later ones keep their old write time, so they rank as older for eviction.
  double stamped = 0;
  for (const Step& step : steps_) {
    if (stamped >= target - kSlack) break;
    Node& n = nodes_[step.node];
    n.last_write = time;
    n.stamp = stamp;
    n.data = snapshot;
    stamped += step.units;
    touch(step.node);
  }

  // Trim the owner's own unlocked tail down to the target.
  double t = total;
  // Stops at the first node that must stay as it is. With steps of 50, 30 and 20 and a target of
  // 60, the 20 is removed, the 30 is shortened to 10 and the result is -40.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    Node& n = nodes_[it->node];
    if (t <= target + kSlack || !n.live || !n.lockers.empty() || n.has_children() ||
        n.private_to != owner || it->units < n.length - kSlack)
      break;
    if (t - it->units < target - kSlack) {
      n.length -= t - target;
      result -= t - target;
      touch(it->node);
      break;
    }
    result -= n.length;
    remove(it->node);
    t -= it->units;
  }

  if (!(total + kSlack < target && s < chain.size())) return result;
  NodeId g = kRoot;
  if (last) {
    g = last->node;
    // The chain leaves the last node partway, so new units can only hang below a split at that
    // point. A locked node is not split, and then nothing is added.
    if (last->units < nodes_[g].length - kSlack) {
      if (!nodes_[g].lockers.empty()) return result;
      split(g, last->units);
    }
  }
  while (total + kSlack < target && s < chain.size()) {
    const Segment& segment = chain[s];
    double u = lesser(segment.length - o, target - total);
    if (u > kSlack) {
      Node& at = nodes_[g];
      // Units that go on in g's segment lengthen g, unless g is locked, has
      // children or is off the trie: then a child continues it.
      bool continues = g != kRoot && at.segment == s && o > kSlack;
      if (continues && at.lockers.empty() && !at.has_children() && !at.off_trie) {
        at.length += u;
        at.last_write = time;
        at.stamp = stamp;
        at.data = snapshot;
        touch(g);
      } else {
        Node fresh = fresh_node(snapshot, owner, time, stamp);
        fresh.segment = s;
        fresh.start = o;
        fresh.length = u;
        Edge edge = continues ? Edge::continuation() : Edge::start(segment.identity, segment.key);
        // The new node becomes the place where the next segment hangs. `at` must not be used after
        // this, since add_child may move the nodes.
        g = add_child(g, edge, std::move(fresh));
      }
      result += u;
      total += u;
      o += u;
    }
    // An empty segment also gets past here, without a node of its own.
    if (o >= segment.length - kSlack) {
      ++s;
      o = 0;
    }
  }
  return result;
}

// Adds `units` in one place and returns them. With an identity they go to a node off the trie, one
// per identity, which later spills lengthen. Otherwise they go at the end of the first segment's
// run of continuations, or start that segment if it is not cached.
double Trie::spill_in(Chain chain, uint64_t owner, std::optional<uint64_t> identity,
                      const Snapshot& snapshot, uint64_t stamp, double units, double time) {
  ++changes_;
  Node fresh = fresh_node(snapshot, owner, time, stamp);
  fresh.length = units;

  auto lengthen = [&](NodeId id) {
    Node& n = nodes_[id];
    n.length += units;
    n.last_write = time;
    n.stamp = stamp;
    touch(id);
  };

  if (identity) {
    auto known = off_trie_.find(*identity);
    if (known != off_trie_.end() && nodes_[known->second].live) {
      lengthen(known->second);
    } else {
      fresh.off_trie = identity;
      // The node gets no parent, so off_trie_ is the way to find it again.
      const NodeId id = alloc(std::move(fresh));
      off_trie_[*identity] = id;
      touch(id);
    }
    return units;
  }

  if (chain.empty()) base::unreachable("spilling along an empty chain");
  Edge first = Edge::start(chain[0].identity, chain[0].key);
  std::optional<NodeId> top = find(kRoot, first);
  // The owner's own locked node is unlinked first, so that lookups of this edge find the fresh
  // node instead.
  if (top && nodes_[*top].private_to == owner && locked_only_by(nodes_[*top], owner)) {
    unlink(*top);
    add_child(kRoot, first, std::move(fresh));
  } else if (top) {
    NodeId end = *top;
    while (std::optional<NodeId> c = find(end, Edge::continuation())) end = *c;
    const Node& n = nodes_[end];
    if (!n.has_children() && n.lockers.empty()) {
      lengthen(end);
    } else {
      fresh.segment = n.segment;
      fresh.start = n.start + n.length;
      add_child(end, Edge::continuation(), std::move(fresh));
    }
  } else {
    add_child(kRoot, first, std::move(fresh));
  }
  return units;
}

// Removes the owner's private nodes that nothing holds in place and returns their units. In a line
// A, B, C with all removable, C has round 1, B 2 and A 3; if C is locked, all three get round 0
// and stay.
double Trie::drop_owner(uint64_t owner) {
  ++changes_;
  const NodeId* head = private_roots_.find(owner);
  if (!head) return 0;

  // Round in which the repeated removal of childless nodes takes each node:
  // 1 for a removable node without children, one more than its latest child
  // otherwise, 0 for a node that stays (and so keeps its parent). A node's
  // round counts once its mark is this drop's.
  const uint64_t mark = ++drop_mark_;
  // Old rounds are not cleared: the new mark makes them unknown.
  if (rounds_.size() < nodes_.size()) rounds_.resize(nodes_.size(), Round{0, 0});
  auto known = [&](NodeId id) { return rounds_[id].mark == mark; };
  frames_.clear();
  order_.clear();
  for (std::optional<NodeId> top = *head; top; top = nodes_[*top].next_root) {
    if (known(*top)) continue;
    frames_.push_back({*top, nodes_[*top].first_child});
    while (!frames_.empty()) {
      DropFrame& f = frames_.back();
      if (f.next_child) {
        NodeId c = *f.next_child;
        // Advanced before the push below, which may move the frames and leave `f` dangling.
        f.next_child = nodes_[c].next_sibling;
        if (nodes_[c].private_to == owner && !known(c)) frames_.push_back({c, nodes_[c].first_child});
        continue;
      }
      const Node& n = nodes_[f.node];
      uint32_t r = 0;
      if (n.live && !n.off_trie && !n.unlinked && n.lockers.empty()) {
        r = 1;
        for (std::optional<NodeId> c = n.first_child; c; c = nodes_[*c].next_sibling) {
          // A child that is not private to this owner was never visited, so it too keeps its
          // parent.
          if (!known(*c) || rounds_[*c].round == 0) {
            r = 0;
            break;
          }
          r = std::max(r, rounds_[*c].round + 1);
        }
      }
      rounds_[f.node] = Round{mark, r};
      if (r > 0) order_.push_back({r, f.node});
      frames_.pop_back();
    }
  }

  // The lower rounds go first, as remove panics on a node that still has children.
  std::sort(order_.begin(), order_.end());
  double units = 0;
  for (auto [r, id] : order_) {
    units += nodes_[id].length;
    remove(id);
  }
  return units;
}

// A leaf here is a node that could be evicted now, whether on the trie or off it.
bool Trie::is_leaf(NodeId id) const {
  const Node& n = node(id);
  return id != kRoot && n.live && !n.has_children() && n.lockers.empty() && n.length > kSlack;
}

// The heap is built on the first call. Until then touch does nothing, so a trie that never asks
// for the order does not pay for it.
void Trie::order_leaves() {
  if (ordering_) return;
  ordering_ = true;
  for (NodeId id = 1; id < nodes_.size(); ++id) touch(id);
}

// Brings a node's heap entry in line with its state, and so must follow a change to its length,
// lockers, children, write time or stamp. The oldest write comes first, then the lower stamp, then
// the lower id, which leaves no ties.
void Trie::touch(NodeId id) {
  if (!ordering_) return;
  auto less = [](const LeafEntry& a, const LeafEntry& b) {
    if (a.last_write != b.last_write) return a.last_write < b.last_write;
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.item < b.item;
  };
  // The heap writes each entry's slot back into its node through this, so an entry is found
  // without a search.
  auto place = [&](uint32_t node) -> uint32_t& { return nodes_[node].leaf_slot; };
  const Node& n = nodes_[id];
  const bool leaf = is_leaf(id);
  const LeafEntry entry{base::total_order_key(n.last_write), n.stamp, id};
  if (n.leaf_slot == base::kNoSlot) {
    if (leaf) leaf_order_.push(entry, less, place);
  } else if (!leaf) {
    leaf_order_.erase(id, less, place);
  } else {
    // An entry that stays as it was (a shortened leaf: same write, stamp
    // and node) stands where it is: an update would move nothing.
    if (n.leaf_slot < leaf_order_.size()) {
      const LeafEntry& old = leaf_order_.in_slot(n.leaf_slot);
      if (old.item == id && old.last_write == entry.last_write && old.stamp == entry.stamp) return;
    }
    leaf_order_.update(entry, less, place);
  }
}

bool Trie::leaf_order_holds() const {
  if (!ordering_) return leaf_order_.empty();
  auto less = [](const LeafEntry& a, const LeafEntry& b) {
    if (a.last_write != b.last_write) return a.last_write < b.last_write;
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.item < b.item;
  };
  std::size_t leaves = 0;
  for (NodeId id = 1; id < nodes_.size(); ++id) {
    const Node& n = nodes_[id];
    if (!is_leaf(id)) {
      if (n.live && n.leaf_slot != base::kNoSlot) return false;
      continue;
    }
    ++leaves;
    if (n.leaf_slot >= leaf_order_.size()) return false;
    const LeafEntry& e = leaf_order_.in_slot(n.leaf_slot);
    if (e.item != id || e.last_write != base::total_order_key(n.last_write) || e.stamp != n.stamp)
      return false;
  }
  // Each leaf has its own entry by now, so equal counts rule out entries for other nodes.
  if (leaves != leaf_order_.size()) return false;
  // A heap parent must not order after its child: slot 5 is compared with slot 2.
  for (std::size_t i = 1; i < leaf_order_.size(); ++i)
    if (less(leaf_order_.in_slot(i), leaf_order_.in_slot((i - 1) / 2))) return false;
  return true;
}

std::vector<NodeId> Trie::leaves() const {
  std::vector<NodeId> out;
  for (NodeId id = 1; id < nodes_.size(); ++id)
    if (is_leaf(id)) out.push_back(id);
  return out;
}

// Takes the slot freed last before it grows the vector. Growing may move every node.
NodeId Trie::alloc(Node record) {
  if (!free_.empty()) {
    NodeId id = free_.back();
    free_.pop_back();
    // The slot keeps the capacity of its list of lockers for the next.
    std::vector<uint64_t> lockers = std::move(nodes_[id].lockers);
    lockers.assign(record.lockers.begin(), record.lockers.end());
    nodes_[id] = std::move(record);
    nodes_[id].lockers = std::move(lockers);
    return id;
  }
  // The new id will be the present size, which must fit in a NodeId.
  if (nodes_.size() > std::numeric_limits<NodeId>::max()) base::unreachable("trie node count");
  nodes_.push_back(std::move(record));
  return static_cast<NodeId>(nodes_.size() - 1);
}

NodeId Trie::add_child(NodeId parent, const Edge& edge, Node record) {
  record.edge = edge;
  bool private_root = false;
  if (edge.kind == Edge::Kind::Start && edge.identity == session_key_) {
    // A start edge with the session identity opens a private subtree when its key is the writer
    // itself. Other edges take over the parent's privacy, so what hangs below a private node is
    // private to the same owner whoever writes it.
    private_root = edge.key == static_cast<double>(record.writer);
    record.private_to = private_root ? std::optional<uint64_t>(record.writer) : std::nullopt;
  } else {
    record.private_to = nodes_[parent].private_to;
  }
  uint64_t writer = record.writer;
  NodeId id = alloc(std::move(record));
  attach(parent, id);
  if (private_root) list_private_root(id, writer);
  return id;
}

void Trie::attach(NodeId parent, NodeId id) {
  Node& n = nodes_[id];
  Node& p = nodes_[parent];
  n.parent = parent;
  n.prev_sibling = p.last_child;
  n.next_sibling.reset();
  if (p.last_child)
    nodes_[*p.last_child].next_sibling = id;
  else
    p.first_child = id;
  p.last_child = id;
  // The entry keeps the earliest child with this edge and a count of its twins; a later twin only
  // raises the count.
  auto [twins, fresh] = by_edge_.try_emplace(key_of(parent, n.edge), Twins{id, 1});
  if (!fresh) ++twins->count;
  touch(parent);
  touch(id);
}

// Takes the node from its parent but leaves its own children below it. A node without a parent is
// left alone.
void Trie::detach(NodeId id) {
  Node& n = nodes_[id];
  if (!n.parent) return;
  NodeId parent = *n.parent;
  Node& p = nodes_[parent];
  if (n.prev_sibling)
    nodes_[*n.prev_sibling].next_sibling = n.next_sibling;
  else
    p.first_child = n.next_sibling;
  if (n.next_sibling)
    nodes_[*n.next_sibling].prev_sibling = n.prev_sibling;
  else
    p.last_child = n.prev_sibling;
  const EdgeKey key = key_of(parent, n.edge);
  if (Twins* twins = by_edge_.find(key)) {
    if (--twins->count == 0) {
      by_edge_.erase(key);
    } else if (twins->first == id) {
      // The next child with the same edge follows it in the list.
      std::optional<NodeId> next = n.next_sibling;
      while (next && !(nodes_[*next].edge == n.edge)) next = nodes_[*next].next_sibling;
      if (!next) base::unreachable("a twin edge below its first");
      twins->first = *next;
    }
  }
  n.parent.reset();
  n.prev_sibling.reset();
  n.next_sibling.reset();
  // The parent may have lost its last child and become a leaf.
  touch(parent);
}

// Hides the node from lookups while its lockers still use it; unlock settles what becomes of it.
void Trie::unlink(NodeId id) {
  detach(id);
  Node& n = nodes_[id];
  n.unlinked = true;
  // Its private children still belong to the owner and go when it drops.
  if (n.private_to) list_private_root(id, *n.private_to);
}

// Puts the node at the head of the owner's list. The flag makes a second call harmless, as when a
// private root already listed is unlinked.
void Trie::list_private_root(NodeId id, uint64_t owner) {
  Node& n = nodes_[id];
  if (n.listed) return;
  n.listed = true;
  n.prev_root.reset();
  n.next_root.reset();
  auto [head, fresh] = private_roots_.try_emplace(owner, id);
  if (fresh) return;
  n.next_root = *head;
  nodes_[*head].prev_root = id;
  *head = id;
}

// When the last root goes, the owner's entry goes too, so drop_owner finds nothing to do.
void Trie::forget_private_root(NodeId id, uint64_t owner) {
  Node& n = nodes_[id];
  if (!n.listed) return;
  if (n.prev_root)
    nodes_[*n.prev_root].next_root = n.next_root;
  else if (n.next_root)
    *private_roots_.find(owner) = *n.next_root;
  else
    private_roots_.erase(owner);
  if (n.next_root) nodes_[*n.next_root].prev_root = n.prev_root;
  n.listed = false;
  n.prev_root.reset();
  n.next_root.reset();
}

void Trie::remove(NodeId id) {
  if (id == kRoot) base::unreachable("removing the trie root");
  Node& n = live_node(id);
  // Only walks through the node see it go: a lookup of its edge below its
  // parent found it, or another twin first, which stays first.
  n.evicted = ++evictions_;
  if (n.has_children()) base::unreachable("removing a trie node with children");
  detach(id);
  if (n.off_trie) {
    auto entry = off_trie_.find(*n.off_trie);
    // Nodes marked by cut or unlock are not entered in the map, so the entry goes only if it names
    // this node.
    if (entry != off_trie_.end() && entry->second == id) off_trie_.erase(entry);
  }
  if (n.private_to) forget_private_root(id, *n.private_to);
  // Cleared before touch, so that the node no longer counts as a leaf and leaves the heap before
  // its slot is free for reuse.
  n.live = false;
  n.length = 0;
  touch(id);
  free_.push_back(id);
}

// The front keeps the id and the rest becomes its only child. A node that starts at 20 with length
// 50, split at 30, keeps 20 to 50, and the new node starts at 50 with length 20. Both callers
// split only nodes without lockers.
void Trie::split(NodeId id, double at) {
  ++changes_;
  if (id == kRoot) base::unreachable("splitting the trie root");
  const Node& n = live_node(id);
  Node rest;
  rest.lockers = n.lockers;
  rest.data = n.data;
  rest.segment = n.segment;
  rest.start = n.start + at;
  rest.length = n.length - at;
  rest.last_write = n.last_write;
  rest.stamp = n.stamp;
  rest.writer = n.writer;
  rest.off_trie = n.off_trie;
  rest.unlinked = n.unlinked;
  // The children move below the new node, in their order, with their edges.
  std::optional<NodeId> first = n.first_child, last = n.last_child;
  moved_.clear();
  for (std::optional<NodeId> c = first; c; c = nodes_[*c].next_sibling) {
    // The edge keys contain the parent, so the entries are taken out here and entered again under
    // the new node, with first child and count unchanged.
    const EdgeKey key = key_of(id, nodes_[*c].edge);
    const Twins* twins = by_edge_.find(key);
    if (!twins) continue;  // taken with an earlier twin
    moved_.push_back({nodes_[*c].edge, *twins});
    by_edge_.erase(key);
  }
  // Cleared before add_child, so that the rest is attached as the only child.
  nodes_[id].first_child.reset();
  nodes_[id].last_child.reset();
  nodes_[id].length = at;
  NodeId below = add_child(id, Edge::continuation(), std::move(rest));
  nodes_[below].first_child = first;
  nodes_[below].last_child = last;
  for (std::optional<NodeId> c = first; c; c = nodes_[*c].next_sibling) nodes_[*c].parent = below;
  for (const auto& [edge, twins] : moved_) by_edge_.try_emplace(key_of(below, edge), twins);
  touch(id);
  touch(below);
}

}  // namespace cache
