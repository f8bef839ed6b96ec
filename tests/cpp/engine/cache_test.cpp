/*
 * Tests the trie that caches units along chains of segments, each segment an identity, a key and a
 * length. The first tests build small tries by hand and name nodes by number: slot 0 is the root,
 * new nodes take the next slot or the one freed last, so the order of writes and splits fixes the
 * numbers expected. The last tests drive one trie through thousands of random operations. Each
 * operation is compared with a plain scan of the children lists or with the units it reports, and
 * after each one the whole structure is checked against the holds the test keeps itself.
 */
#include "engine/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/num.h"
#include "base/panic.h"
#include "engine/rng.h"
#include "support/expect.h"

namespace {

using support::internal_error;

using cache::Chain;
using cache::Edge;
using cache::kRoot;
using cache::NodeId;
using cache::Segment;
using cache::Trie;
using Ids = std::vector<NodeId>;
using Segments = std::vector<Segment>;

// Stands both for a segment without an end and for a walk without a limit.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The identity that makes a segment a session's own: a node written under it is private to its
// writer when the key equals the writer's number. Each trie here is built with it.
constexpr uint64_t kSerialSlot = 99;
// No node, no serial: never a valid one in these tests.
constexpr uint32_t kNone = ~uint32_t{0};

// One endless segment keyed by the session's number. Written by that same session it gives private
// nodes; their length comes from the write's target, since the segment sets no end.
Segments session_chain(uint64_t serial) {
  return {{kSerialSlot, static_cast<double>(serial), kInf}};
}

// Each call makes a new vector, so comparing a node's data with a snapshot compares pointers and
// tells which write left it there.
cache::Snapshot snapshot(double v) { return std::make_shared<const std::vector<double>>(1, v); }

// A release with a cache clause of a hold that locked nothing.
double write(Trie& t, const Segments& chain, uint64_t owner, double target, double time = 1) {
  // The empty list says that the hold locked no nodes. The result is the net change in cached
  // units, not the target: a target of 80 where 50 are found gives 30, and trimming gives a
  // negative number.
  return t.write(chain, {}, owner, snapshot(time), target, time, static_cast<uint64_t>(time));
}

// A lock with the nodes it locked, as a hold keeps them.
struct Held {
  // All units the lock covers, including those that others had locked already.
  double total;
  // The part of the total that nobody had locked before. With 100 units locked by one session, a
  // second that locks 40 of them gets a total of 40 and 0 here.
  double newly;
  Ids nodes;
};

// A lock may split the last node it reaches, so the nodes are those that stand after the call.
// They must be handed to unlock later to give the lock back.
Held lock_of(Trie& t, const Segments& chain, uint64_t owner, double limit) {
  Held out{0, 0, {}};
  cache::Locked l = t.lock(chain, owner, limit, out.nodes);
  out.total = l.total;
  out.newly = l.newly;
  return out;
}

Ids step_nodes(const cache::Walk& w) {
  Ids out;
  for (const cache::Step& s : w.steps) out.push_back(s.node);
  return out;
}

std::vector<double> step_units(const cache::Walk& w) {
  std::vector<double> out;
  for (const cache::Step& s : w.steps) out.push_back(s.units);
  return out;
}

// ---- walks

TEST(TrieWalk, EmptyChainOrUnknownFirstSegmentFindsNothing) {
  // Only identity 1 with key 7 is cached. The chains tried are an empty one, one that differs in
  // the key and one that differs in the identity, so a match on half of the edge would show.
  Trie t(kSerialSlot);
  ASSERT_EQ(write(t, {{1, 7, 100}}, 5, 100), 100);
  for (const Segments& chain : {Segments{}, Segments{{1, 8, 100}}, Segments{{2, 7, 100}}}) {
    for (bool check_own : {false, true}) {
      cache::Walk w = t.walk(chain, check_own, 5, kInf);
      EXPECT_TRUE(w.steps.empty());
      EXPECT_EQ(w.total, 0);
      EXPECT_EQ(w.segment, 0u);
      EXPECT_EQ(w.offset, 0);
      EXPECT_EQ(t.next_on(chain, w), std::nullopt);
    }
  }
  cache::Walk w = Trie(kSerialSlot).walk(Segments{}, false, 1, kInf);
  EXPECT_TRUE(w.steps.empty());
  EXPECT_EQ(w.total, 0);
}

// Two chains share the first 50 units of a segment that is 100 long in one and 50 in the other. A
// walk may stop inside the node, but hanging a different segment at 50 needs a node that ends
// there.
TEST(TrieWalk, ShorterSegmentSplitsTheLongerOnesNode) {
  Trie t(kSerialSlot);
  Segments longer{{7, 1, 100}};
  Segments shorter{{7, 1, 50}, {8, 2, 30}};
  ASSERT_EQ(write(t, longer, 1, 100), 100);
  const NodeId a = 1;

  // The shorter segment is used up at 50, yet the walk reports segment 0 at offset 50 and not the
  // start of segment 1: the node goes on to 100, so no next segment can hang at this place.
  cache::Walk w = t.walk(shorter, false, 2, kInf);
  EXPECT_EQ(step_nodes(w), Ids{a});
  EXPECT_EQ(step_units(w), std::vector<double>{50});
  EXPECT_EQ(w.segment, 0u);
  EXPECT_EQ(w.offset, 50);

  // 50 of the 80 units are found, so 30 are new. The old node keeps its number and becomes [0,
  // 50), its rest [50, 100) becomes a continuation child, and the new segment is the second child.
  EXPECT_EQ(write(t, shorter, 2, 80), 30);
  EXPECT_EQ(t.node(a).length, 50);
  std::vector<cache::Child> below = t.children(a);
  ASSERT_EQ(below.size(), 2u);
  EXPECT_EQ(below[0].edge, Edge::continuation());
  EXPECT_EQ(below[1].edge, Edge::start(8, 2));
  NodeId rest = below[0].node, branch = below[1].node;
  EXPECT_EQ(t.node(rest).start, 50);
  EXPECT_EQ(t.node(rest).length, 50);
  EXPECT_EQ(t.node(branch).segment, 1u);
  EXPECT_EQ(t.node(branch).length, 30);

  // The longer chain still finds all its 100 units, now in two steps. Its position is segment 1 at
  // offset 0, one past its last segment, which is how a chain that is used up is reported.
  w = t.walk(longer, false, 1, kInf);
  EXPECT_EQ(step_nodes(w), (Ids{a, rest}));
  EXPECT_EQ(w.total, 100);
  EXPECT_EQ(w.segment, 1u);
  EXPECT_EQ(w.offset, 0);
  w = t.walk(shorter, false, 2, kInf);
  EXPECT_EQ(step_nodes(w), (Ids{a, branch}));
  EXPECT_EQ(w.total, 80);
  EXPECT_EQ(w.segment, 2u);
}

TEST(TrieWalk, KeysMatchAsDoublesWithSignedZerosEqual) {
  const double nan = std::nan("");
  struct Case {
    uint64_t write_identity;
    double write_key;
    uint64_t walk_identity;
    double walk_key;
    bool found;
  } cases[] = {
      {1, -0.0, 1, 0.0, true},
      {1, 0.0, 1, -0.0, true},
      {1, -0.0, 1, -0.0, true},
      {1, 1.0, 1, std::nextafter(1.0, 2.0), false},
      {1, 1.0, 2, 1.0, false},
      // A NaN key finds the node it wrote instead of adding one per write.
      {1, nan, 1, nan, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.write_key << " then " << c.walk_key);
    Trie t(kSerialSlot);
    Segments written{{c.write_identity, c.write_key, 40}};
    ASSERT_EQ(write(t, written, 5, 40), 40);
    // The key is stored without the sign of a negative zero, so both zeros lead to one edge.
    EXPECT_FALSE(std::signbit(t.children(kRoot)[0].edge.key));
    EXPECT_EQ(t.walk(Segments{{c.walk_identity, c.walk_key, 40}}, false, 5, kInf).total,
              c.found ? 40 : 0);
    // A key that is found has its 40 units already and the write adds nothing; one that is not
    // found gets a second child of the root.
    EXPECT_EQ(write(t, Segments{{c.walk_identity, c.walk_key, 40}}, 5, 40), c.found ? 0 : 40);
    EXPECT_EQ(t.children(kRoot).size(), c.found ? 1u : 2u);
  }
}

// Node 1 holds the 100 units of the first segment and node 2 the 50 of the second. A limit of 120
// takes node 1 whole and 20 of node 2, so the walk ends in segment 1 at offset 20; a limit of
// 1e-10 is within the slack and counts as nothing.
TEST(TrieWalk, LimitsAndOwnLocks) {
  Trie t(kSerialSlot);
  Segments chain{{1, 7, 100}, {2, 3, 50}};
  ASSERT_EQ(write(t, chain, 5, 150), 150);
  struct Case {
    double limit;
    Ids nodes;
    double total;
    size_t segment;
    double offset;
  } cases[] = {
      {kInf, {1, 2}, 150, 2, 0},
      // The limit ends the first segment exactly: the walk is at the boundary.
      {100, {1}, 100, 1, 0},
      {60, {1}, 60, 0, 60},
      {120, {1, 2}, 120, 1, 20},
      {0, {}, 0, 0, 0},
      {1e-10, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    cache::Walk w = t.walk(chain, false, 5, c.limit);
    EXPECT_EQ(step_nodes(w), c.nodes);
    EXPECT_EQ(w.total, c.total);
    EXPECT_EQ(w.segment, c.segment);
    EXPECT_EQ(w.offset, c.offset);
  }

  // A session's own locked private nodes are not reusable by it again; other
  // sessions, and a walk that does not check, go through them.
  Segments own = session_chain(5);
  ASSERT_EQ(write(t, own, 5, 30), 30);
  Held held = lock_of(t, own, 5, kInf);
  EXPECT_EQ(held.total, 30);
  EXPECT_EQ(held.newly, 30);
  EXPECT_EQ(t.walk(own, true, 5, kInf).total, 0);
  // Locking applies the same rule as a checked walk, so a second hold of session 5 cannot build on
  // units that its first one holds.
  EXPECT_EQ(lock_of(t, own, 5, kInf).total, 0);
  EXPECT_EQ(t.walk(own, false, 5, kInf).total, 30);
  EXPECT_EQ(t.walk(own, true, 6, kInf).total, 30);
  // Counts the units on the walk that somebody has locked already. Session 6 may share the 30 that
  // session 5 locked, cut to 10 by the limit below, while session 5 gets 0 because its own walk
  // stops before them.
  EXPECT_EQ(t.locked_along(own, 6, kInf), 30);
  EXPECT_EQ(t.locked_along(own, 6, 10), 10);
  EXPECT_EQ(t.locked_along(own, 5, kInf), 0);
  EXPECT_EQ(t.locked_along(chain, 6, kInf), 0);
}

TEST(TrieWalk, NextOnFollowsWhereTheWalkStopped) {
  Trie t(kSerialSlot);
  Segments chain{{1, 7, 100}, {2, 3, 50}};
  ASSERT_EQ(write(t, chain, 5, 150), 150);
  t.split(1, 40);  // 1: [0, 40), 3: [40, 100), 2 below 3
  struct Case {
    double limit;
    std::optional<NodeId> next;
  } cases[] = {
      {0, 1},       // no steps: the first segment's node below the root
      {40, 3},      // stopped inside the segment after a whole node
      {100, 2},     // stopped at the boundary: the next segment's node
      {70, std::nullopt},  // the last node is covered only partly
      {kInf, std::nullopt},  // the chain is used up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(t.next_on(chain, t.walk(chain, false, 5, c.limit)), c.next);
  }
}

// ---- locks

TEST(TrieLock, PartialLockSplitsOnlyAnUnlockedNode) {
  // To lock 40 of 100 unlocked units the node is split at 40, so that the other 60 stay unlocked
  // and can be evicted.
  Trie t(kSerialSlot);
  Segments chain{{1, 7, 100}};
  ASSERT_EQ(write(t, chain, 5, 100), 100);
  Held first = lock_of(t, chain, 2, 40);
  EXPECT_EQ(first.total, 40);
  EXPECT_EQ(first.newly, 40);
  EXPECT_EQ(first.nodes, Ids{1});
  EXPECT_EQ(t.node(1).length, 40);
  ASSERT_EQ(t.children(1).size(), 1u);
  const cache::Node& rest = t.node(t.children(1)[0].node);
  EXPECT_EQ(rest.start, 40);
  EXPECT_EQ(rest.length, 60);
  EXPECT_TRUE(rest.lockers.empty());

  Trie u(kSerialSlot);
  // Here the node is locked already and is left whole. Session 3 asks for 40 but is entered as a
  // locker of all 100 units, none of which are newly locked.
  ASSERT_EQ(write(u, chain, 5, 100), 100);
  EXPECT_EQ(lock_of(u, chain, 2, kInf).newly, 100);
  Held second = lock_of(u, chain, 3, 40);
  EXPECT_EQ(second.total, 40);
  EXPECT_EQ(second.newly, 0);
  EXPECT_EQ(u.node(1).length, 100);
  EXPECT_FALSE(u.node(1).has_children());
  EXPECT_EQ(u.node(1).lockers, (std::vector<uint64_t>{2, 3}));
}

TEST(TrieLock, UnlockFreesDropsOrKeepsUnlinkedNodes) {
  // Session 5 holds its first 30 units (node 1) while a nested hold of it
  // releases 200 units with a cache clause: the locked node cannot take them,
  // so it leaves the tree and a fresh branch starts.
  auto setup = [](Trie& t) {
    Segments own = session_chain(5);
    EXPECT_EQ(write(t, own, 5, 100), 100);
    t.split(1, 30);  // 1: [0, 30), 2: [30, 100)
    EXPECT_EQ(lock_of(t, own, 5, 30).nodes, Ids{1});
    EXPECT_EQ(write(t, own, 5, 200), 200);
    EXPECT_TRUE(t.node(1).unlinked);
    EXPECT_EQ(t.node(1).parent, std::nullopt);
    EXPECT_EQ(t.walk(own, true, 5, kInf).total, 200);
  };
  // The session has not been dropped, so the 30 units stay cached when their last lock goes: the
  // node is live, off the trie, and counted as freed and not as dropped.
  Trie kept(kSerialSlot);
  setup(kept);
  cache::Unlocked u = kept.unlock(Ids{1}, 5);
  EXPECT_EQ(u.freed, 30);
  EXPECT_EQ(u.dropped, 0);
  EXPECT_EQ(kept.node(1).off_trie, cache::kUnlinkedIdentity);
  EXPECT_TRUE(kept.node(1).live);

  // The same steps with the session dropped before it unlocks. The drop takes the new branch of
  // 200 and the 70 units of node 2 but must leave the locked node 1; the unlock then removes that
  // node and reports its 30 units as dropped.
  Trie dropped(kSerialSlot);
  setup(dropped);
  EXPECT_EQ(dropped.drop_owner(5), 270);  // the new branch and node 2 below node 1
  u = dropped.unlock(Ids{1}, 5);
  EXPECT_EQ(u.freed, 0);
  EXPECT_EQ(u.dropped, 30);
  EXPECT_FALSE(dropped.node(1).live);
  EXPECT_EQ(dropped.free().back(), 1u);

  // Other lockers keep a node locked; an owner that does not lock it gives
  // nothing back.
  Trie shared(kSerialSlot);
  Segments chain{{1, 7, 100}};
  ASSERT_EQ(write(shared, chain, 5, 100), 100);
  // Session 2 locks twice and is listed twice. Each unlock takes out one entry, so the node is
  // freed only after both of its locks and that of session 3 are gone; a further unlock finds
  // nothing and gives 0.
  lock_of(shared, chain, 2, kInf);
  lock_of(shared, chain, 2, kInf);
  lock_of(shared, chain, 3, kInf);
  u = shared.unlock(Ids{1}, 2);
  EXPECT_EQ(u.freed, 0);
  EXPECT_EQ(shared.node(1).lockers, (std::vector<uint64_t>{2, 3}));
  u = shared.unlock(Ids{1}, 4);
  EXPECT_EQ(u.freed, 0);
  shared.unlock(Ids{1}, 2);
  EXPECT_EQ(shared.unlock(Ids{1}, 3).freed, 100);
  EXPECT_EQ(shared.unlock(Ids{1}, 3).freed, 0);
}

// ---- writes

TEST(TrieWrite, EndlessSegmentGrowsOneNodeUntilSomeoneNeedsIt) {
  Trie t(kSerialSlot);
  Segments own = session_chain(5);
  // The segment has no end, so the target decides the length: one node of 1000 units.
  EXPECT_EQ(write(t, own, 5, 1000), 1000);
  ASSERT_EQ(t.nodes().size(), 2u);
  EXPECT_EQ(t.node(1).length, 1000);
  EXPECT_EQ(t.node(1).private_to, 5u);
  // Nothing hangs below the node and nobody locks it, so its owner lengthens it in place by 1500 -
  // 1000 = 500 and stamps it again, with no new node.
  EXPECT_EQ(write(t, own, 5, 1500, 2), 500);
  ASSERT_EQ(t.nodes().size(), 2u);
  EXPECT_EQ(t.node(1).length, 1500);
  EXPECT_EQ(t.node(1).last_write, 2);
  EXPECT_EQ(t.node(1).stamp, 2u);

  // Locked by another session, the node keeps its length and the new units
  // continue it.
  lock_of(t, own, 6, kInf);
  EXPECT_EQ(write(t, own, 5, 2000, 3), 500);
  ASSERT_EQ(t.nodes().size(), 3u);
  EXPECT_EQ(t.node(1).length, 1500);
  EXPECT_EQ(t.node(2).start, 1500);
  EXPECT_EQ(t.node(2).length, 500);
  EXPECT_EQ(t.node(2).parent, 1u);
  EXPECT_EQ(t.node(2).private_to, 5u);
  // Session 5 may reuse node 1 although it is private to it and locked, because the locker is
  // another session; only a node locked by nobody but its owner stops this walk.
  EXPECT_EQ(t.walk(own, true, 5, kInf).total, 2000);
}

TEST(TrieWrite, TargetZeroRemovesOnlyTheOwnersUnsharedNodes) {
  Trie t(kSerialSlot);
  Segments mine{{1, 7, 100}, {kSerialSlot, 5, kInf}};
  Segments theirs{{1, 7, 100}, {kSerialSlot, 6, kInf}};
  ASSERT_EQ(write(t, mine, 5, 150), 150);  // 1 shared prompt, 2 private to 5
  EXPECT_EQ(t.node(1).private_to, std::nullopt);
  EXPECT_EQ(t.node(2).private_to, 5u);
  // Nothing is cached under session 6's own segment, so its lock ends after the shared prompt.
  Held other = lock_of(t, theirs, 6, kInf);
  EXPECT_EQ(other.nodes, Ids{1});
  Held held = lock_of(t, mine, 5, kInf);
  EXPECT_EQ(held.nodes, (Ids{1, 2}));
  // Node 1 is still locked by session 6, so only the 50 private units of node 2 become unlocked.
  // The unlock has to come before the write, which cannot remove a locked node.
  cache::Unlocked u = t.unlock(held.nodes, 5);
  EXPECT_EQ(u.freed, 50);
  EXPECT_EQ(t.write(mine, held.nodes, 5, snapshot(0), 0, 9, 9), -50);
  EXPECT_FALSE(t.node(2).live);
  EXPECT_TRUE(t.node(1).live);
  EXPECT_EQ(t.node(1).last_write, 1);  // nothing else is stamped
  EXPECT_EQ(t.free(), Ids{2});
}

// A write whose target lies below what is cached cuts from the end of the chain towards its start,
// through unlocked nodes private to the owner.
TEST(TrieWrite, TargetBelowTheCachedTrimsTheOwnersTail) {
  Trie t(kSerialSlot);
  Segments mine{{1, 7, 100}, {kSerialSlot, 5, kInf}};
  ASSERT_EQ(write(t, mine, 5, 300), 300);  // 1 shared [0, 100), 2 private [0, 200)
  t.split(2, 50);                           // 2 [0, 50), 3 [50, 200)
  // 3 goes whole, which leaves 2 childless, and 2 is shortened to the target.
  EXPECT_EQ(write(t, mine, 5, 120), -180);
  EXPECT_FALSE(t.node(3).live);
  EXPECT_EQ(t.node(2).length, 20);
  EXPECT_EQ(t.walk(mine, false, 5, kInf).total, 120);
  // Shared nodes stay whatever the target.
  EXPECT_EQ(write(t, mine, 5, 50), -20);
  EXPECT_EQ(t.node(1).length, 100);
  EXPECT_EQ(t.walk(mine, false, 5, kInf).total, 100);

  // Trimming stops at a node that someone locks.
  Trie u(kSerialSlot);
  ASSERT_EQ(write(u, mine, 5, 300), 300);
  lock_of(u, mine, 6, kInf);
  EXPECT_EQ(write(u, mine, 5, 120), 0);
  EXPECT_EQ(u.node(2).length, 200);
  // A node that the chain covers only partly holds units of a longer segment:
  // it is never trimmed.
  Trie v(kSerialSlot);
  ASSERT_EQ(write(v, session_chain(5), 5, 300), 300);
  EXPECT_EQ(write(v, Segments{{kSerialSlot, 5, 100}}, 5, 50), 0);
  EXPECT_EQ(v.node(1).length, 300);
}

// Node 1 would have to be split at 50 to take the new segment, but it is locked. The write then
// adds nothing at all and leaves the 30 units out, and the node keeps its length.
TEST(TrieWrite, StopsAtAPartlyCoveredLockedNode) {
  Trie t(kSerialSlot);
  Segments longer{{7, 1, 100}};
  Segments shorter{{7, 1, 50}, {8, 2, 30}};
  ASSERT_EQ(write(t, longer, 1, 100), 100);
  lock_of(t, longer, 1, kInf);
  EXPECT_EQ(write(t, shorter, 2, 80), 0);
  EXPECT_EQ(t.nodes().size(), 2u);
  EXPECT_EQ(t.node(1).length, 100);
}

TEST(TrieWrite, StampsThePathUpToTheTarget) {
  Trie t(kSerialSlot);
  Segments chain{{1, 7, 100}, {2, 3, 50}};
  ASSERT_EQ(write(t, chain, 5, 150, 1), 150);
  cache::Snapshot later = snapshot(7);
  // The target of 80 ends inside node 1, which covers units 0 to 100, so that node gets the new
  // time, stamp and snapshot. Node 2 starts at 100, beyond the target, and keeps its old ones.
  EXPECT_EQ(t.write(chain, {}, 6, later, 80, 7, 7), 0);  // shared nodes are not trimmed
  EXPECT_EQ(t.node(1).last_write, 7);
  EXPECT_EQ(t.node(1).stamp, 7u);
  EXPECT_EQ(t.node(1).data, later);
  EXPECT_EQ(t.node(2).last_write, 1);
  EXPECT_EQ(t.node(2).stamp, 1u);
}

// ---- cut, spill, drop

TEST(TrieCut, TakesTheOwnersContinuationOffTheTree) {
  Trie t(kSerialSlot);
  Segments mine{{1, 7, 100}, {kSerialSlot, 5, kInf}};
  ASSERT_EQ(write(t, mine, 5, 300), 300);
  t.split(2, 50);  // 1 shared, 2 [0, 50), 3 [50, 200) below 2
  const uint64_t id = (uint64_t{1} << 62) + 4;
  cache::Snapshot snap = snapshot(4);

  t.cut(mine, id, 6, snap, 100);   // not private to 6
  t.cut(mine, id, 5, snap, 120);   // stops inside node 2: nothing beyond a whole node
  EXPECT_EQ(t.walk(mine, false, 5, kInf).total, 300);

  // The limit covers node 1 whole, so what follows it goes: node 2 loses its parent and takes node
  // 3 along. Both get the identity and the snapshot given, and no units are lost.
  t.cut(mine, id, 5, snap, 100);
  EXPECT_EQ(t.walk(mine, false, 5, kInf).total, 100);
  EXPECT_FALSE(t.node(1).has_children());
  for (NodeId n : {2u, 3u}) {
    EXPECT_TRUE(t.node(n).live);
    EXPECT_EQ(t.node(n).off_trie, id);
    EXPECT_EQ(t.node(n).data, snap);
  }
  EXPECT_EQ(t.node(2).parent, std::nullopt);
  EXPECT_EQ(t.node(3).parent, 2u);
  // Branches that are cut off are marked on their nodes but not entered in this index, which holds
  // the entries that spills with an identity make.
  EXPECT_TRUE(t.off_trie().empty());
  // Node 1 has become childless and node 3 ends the branch that was cut off. Both count as leaves,
  // so units off the tree can be evicted too.
  EXPECT_EQ(t.leaves(), (Ids{1, 3}));

  // A locked continuation stays.
  Trie u(kSerialSlot);
  ASSERT_EQ(write(u, mine, 5, 300), 300);
  lock_of(u, mine, 6, kInf);
  u.cut(mine, id, 5, snap, 100);
  EXPECT_EQ(u.walk(mine, false, 5, kInf).total, 300);
  // With a limit of 0 the whole private chain goes.
  Trie v(kSerialSlot);
  ASSERT_EQ(write(v, session_chain(5), 5, 300), 300);
  // A limit of 0 takes no step at all, and the cut then starts at the first segment's own node.
  v.cut(session_chain(5), id, 5, snap, 0);
  EXPECT_EQ(v.walk(session_chain(5), false, 5, kInf).total, 0);
  EXPECT_EQ(v.node(1).off_trie, id);
}

TEST(TrieSpill, OffTrieEntriesGrowByIdentity) {
  Trie t(kSerialSlot);
  Segments own = session_chain(5);
  // After the snapshot come the stamp, the units and the time, while a write takes the time before
  // the stamp. The checks below use 2 and 2.5 to tell them apart.
  EXPECT_EQ(t.spill_in(own, 5, 77, snapshot(1), 1, 10, 1.5), 10);
  EXPECT_EQ(t.spill_in(own, 5, 77, snapshot(2), 2, 15, 2.5), 15);
  ASSERT_EQ(t.off_trie().size(), 1u);
  NodeId e = t.off_trie().at(77);
  EXPECT_EQ(t.node(e).parent, std::nullopt);
  EXPECT_EQ(t.node(e).length, 25);
  EXPECT_EQ(t.node(e).last_write, 2.5);
  EXPECT_EQ(t.node(e).stamp, 2u);
  // The entry grows from 10 to 25 units and takes the later time and stamp, but it keeps the
  // snapshot it was made with.
  EXPECT_EQ((*t.node(e).data)[0], 1);
  EXPECT_EQ(t.walk(own, false, 5, kInf).total, 0);
  EXPECT_EQ(t.leaves(), Ids{e});
  // Removing the node must also take its identity out of the index, or the next spill under 77
  // would grow a dead node. That spill starts again at 5 units.
  t.remove(e);
  EXPECT_TRUE(t.off_trie().empty());
  EXPECT_EQ(t.spill_in(own, 5, 77, snapshot(3), 3, 5, 3), 5);
  EXPECT_EQ(t.off_trie().at(77), e);  // the freed slot again
  EXPECT_EQ(t.node(e).length, 5);
}

TEST(TrieSpill, SessionChainEntriesGrowAtTheirEnd) {
  Segments own = session_chain(5);
  Trie t(kSerialSlot);
  // Without an identity the units go on the tree, at the end of the session's own chain, where
  // walks find them.
  EXPECT_EQ(t.spill_in(own, 5, std::nullopt, snapshot(1), 1, 10, 1), 10);
  EXPECT_EQ(t.node(1).private_to, 5u);
  EXPECT_EQ(t.spill_in(own, 5, std::nullopt, snapshot(1), 2, 10, 2), 10);
  EXPECT_EQ(t.nodes().size(), 2u);
  EXPECT_EQ(t.node(1).length, 20);
  // Locked by another: a continuation at its end.
  lock_of(t, own, 6, kInf);
  t.spill_in(own, 5, std::nullopt, snapshot(1), 3, 10, 3);
  ASSERT_EQ(t.nodes().size(), 3u);
  EXPECT_EQ(t.node(2).parent, 1u);
  EXPECT_EQ(t.node(2).start, 20);
  t.spill_in(own, 5, std::nullopt, snapshot(1), 4, 5, 4);
  EXPECT_EQ(t.node(2).length, 15);
  EXPECT_EQ(t.walk(own, false, 5, kInf).total, 35);
  // Locked by its owner alone: the spilled units start afresh.
  Trie u(kSerialSlot);
  u.spill_in(own, 5, std::nullopt, snapshot(1), 1, 10, 1);
  lock_of(u, own, 5, kInf);
  // Node 1 is locked by its owner alone, so it can be neither lengthened nor continued by that
  // owner. It leaves the tree and the 7 units start a new branch, the only one a walk then finds.
  u.spill_in(own, 5, std::nullopt, snapshot(1), 2, 7, 2);
  EXPECT_TRUE(u.node(1).unlinked);
  EXPECT_EQ(u.walk(own, false, 5, kInf).total, 7);
}

TEST(TrieDrop, RemovesTheOwnersPrivateSubtreeBottomUp) {
  // 1 -> 2 -> {3 (continuation), 4 (new segment)}, all private to 5.
  auto setup = [](Trie& t) {
    EXPECT_EQ(write(t, session_chain(5), 5, 100), 100);
    t.split(1, 30);
    // The first segment now ends at 50, inside node 2 [30, 100), which is split there: node 2
    // keeps 20 units and node 3 gets 50. Node 4 holds the 40 new ones; its identity is not the
    // session slot, so it takes its private mark from its parent.
    EXPECT_EQ(write(t, Segments{{kSerialSlot, 5, 50}, {3, 1, 40}}, 5, 90), 40);
    EXPECT_EQ(t.node(2).length, 20);
    EXPECT_EQ(t.node(3).parent, 2u);
    EXPECT_EQ(t.node(4).parent, 2u);
  };
  Trie t(kSerialSlot);
  setup(t);
  ASSERT_EQ(write(t, session_chain(6), 6, 10), 10);  // 5: another owner's
  // 30 + 20 + 50 + 40 units in the four nodes of session 5; node 5 belongs to session 6 and stays.
  EXPECT_EQ(t.drop_owner(5), 140);
  // Leaves first in ascending order, then each parent as it becomes one.
  EXPECT_EQ(t.free(), (Ids{3, 4, 2, 1}));
  EXPECT_EQ(t.children(kRoot).size(), 1u);
  EXPECT_TRUE(t.node(5).live);
  EXPECT_EQ(t.drop_owner(5), 0);
  EXPECT_EQ(write(t, session_chain(7), 7, 10), 10);
  EXPECT_TRUE(t.node(1).live);  // the slot freed last

  // A node another session locks stays, and so does everything above it.
  Trie u(kSerialSlot);
  setup(u);
  Segments branch{{kSerialSlot, 5, 50}, {3, 1, 40}};
  Held other = lock_of(u, branch, 6, kInf);
  EXPECT_EQ(other.nodes, (Ids{1, 2, 4}));
  // Leaves node 4 as the one locked node. Nodes 1 and 2 are unlocked but have it below them, so
  // the drop can take only node 3 with its 50 units.
  u.unlock(Ids{1, 2}, 6);
  EXPECT_EQ(u.drop_owner(5), 50);
  EXPECT_EQ(u.free(), Ids{3});
  for (NodeId n : {1u, 2u, 4u}) EXPECT_TRUE(u.node(n).live);
}

TEST(TrieDrop, ReachesBelowAnUnlinkedContinuation) {
  Trie t(kSerialSlot);
  Segments own = session_chain(5);
  ASSERT_EQ(write(t, own, 5, 100), 100);
  t.split(1, 30);  // 1 [0, 30), 2 [30, 100)
  t.split(2, 40);  // 2 [30, 70), 3 [70, 100)
  EXPECT_EQ(lock_of(t, own, 5, 70).nodes, (Ids{1, 2}));
  EXPECT_EQ(lock_of(t, own, 6, 30).nodes, Ids{1});
  // Session 5 releases another hold: node 2 is its own locked continuation,
  // so it leaves the tree (keeping node 3) and the new units continue node 1.
  EXPECT_EQ(write(t, own, 5, 200), 170);
  EXPECT_TRUE(t.node(2).unlinked);
  EXPECT_EQ(t.node(3).parent, 2u);
  EXPECT_EQ(t.node(4).parent, 1u);
  // The 30 units of node 3 below the unlinked node and the 170 of node 4. Nodes 1 and 2 are locked
  // and stay.
  EXPECT_EQ(t.drop_owner(5), 200);
  EXPECT_EQ(t.free(), (Ids{3, 4}));
}

TEST(TrieLeaves, OnlyUnlockedChildlessNodesWithUnits) {
  Trie t(kSerialSlot);
  EXPECT_TRUE(t.leaves().empty());  // the root never counts
  ASSERT_EQ(write(t, session_chain(5), 5, 100), 100);
  ASSERT_EQ(write(t, session_chain(6), 6, 100), 100);
  ASSERT_EQ(write(t, session_chain(7), 7, 100), 100);
  t.split(1, 40);  // 1 has a child now: 4
  EXPECT_EQ(t.leaves(), (Ids{2, 3, 4}));
  lock_of(t, session_chain(6), 6, kInf);
  // Leaves about 0.5e-9 units, which is within the slack, so node 3 no longer counts as a leaf
  // although it is still live. Node 2 is out because it is locked.
  t.shorten(3, 100 - 0.5e-9);
  EXPECT_EQ(t.leaves(), Ids{4});
  EXPECT_TRUE(t.is_leaf(4));
  EXPECT_FALSE(t.is_leaf(kRoot));
  EXPECT_FALSE(t.is_leaf(1));
  t.remove(4);
  EXPECT_EQ(t.leaves(), Ids{1});
}

// ---- node lifecycle

TEST(TrieNodes, FreedSlotsAreReusedLastFirst) {
  Trie t(kSerialSlot);
  for (uint64_t s = 1; s <= 4; ++s) ASSERT_EQ(write(t, session_chain(s), s, 10), 10);
  t.remove(2);
  t.remove(4);
  t.remove(3);
  EXPECT_EQ(t.free(), (Ids{2, 4, 3}));
  EXPECT_EQ(t.node(3).length, 0);
  EXPECT_FALSE(t.node(3).live);
  EXPECT_EQ(t.children(kRoot).size(), 1u);
  // The slots were freed in the order 2, 4, 3 and are handed out from the back of that list: 3
  // first, then 4.
  ASSERT_EQ(write(t, session_chain(8), 8, 10), 10);
  EXPECT_EQ(t.walk(session_chain(8), false, 8, kInf).steps[0].node, 3u);
  ASSERT_EQ(write(t, session_chain(9), 9, 10), 10);
  EXPECT_EQ(t.walk(session_chain(9), false, 9, kInf).steps[0].node, 4u);
  EXPECT_EQ(t.free(), Ids{2});
  // The freed node's old edge no longer leads anywhere.
  EXPECT_EQ(t.walk(session_chain(3), false, 3, kInf).total, 0);
}

TEST(TrieNodes, TwinEdgesAreFoundInInsertionOrder) {
  // A node of length 0 stops every walk, so a write hangs a second child with
  // the same edge beside it; once the first goes, walks find the second.
  Trie t(kSerialSlot);
  Segments chain{{1, 7, 100}};
  ASSERT_EQ(write(t, chain, 5, 100), 100);
  t.split(1, 0);  // 1 [0, 0), 2 [0, 100)
  EXPECT_EQ(t.walk(chain, false, 6, kInf).total, 0);
  EXPECT_EQ(write(t, chain, 6, 100), 100);
  ASSERT_EQ(t.children(kRoot).size(), 2u);
  EXPECT_EQ(t.children(kRoot)[1].node, 3u);
  EXPECT_EQ(t.walk(chain, false, 6, kInf).total, 0);
  // The child goes before its parent, since a node that has children may not be removed.
  t.remove(2);
  t.remove(1);
  cache::Walk w = t.walk(chain, false, 6, kInf);
  EXPECT_EQ(step_nodes(w), Ids{3});
  EXPECT_EQ(w.total, 100);
}

TEST(TrieNodes, MisuseIsAnInternalError) {
  Trie t(kSerialSlot);
  ASSERT_EQ(write(t, session_chain(5), 5, 100), 100);
  t.split(1, 40);
  const std::string prefix = "internal error: entered unreachable code: ";
  EXPECT_EQ(internal_error([&] { t.remove(kRoot); }), prefix + "removing the trie root");
  EXPECT_EQ(internal_error([&] { t.remove(1); }), prefix + "removing a trie node with children");
  EXPECT_EQ(internal_error([&] { t.split(kRoot, 1); }), prefix + "splitting the trie root");
  EXPECT_EQ(internal_error([&] { t.node(3); }), prefix + "trie node out of range");
  EXPECT_EQ(internal_error([&] { t.unlock(Ids{7}, 5); }), prefix + "trie node out of range");
  t.remove(2);
  EXPECT_EQ(internal_error([&] { t.remove(2); }), prefix + "a live trie node");
  EXPECT_EQ(internal_error([&] { t.shorten(2, 1); }), prefix + "a live trie node");
  EXPECT_EQ(internal_error([&] { t.spill_in(Segments{}, 5, std::nullopt, nullptr, 1, 1, 1); }),
            prefix + "spilling along an empty chain");
  // None of the refused calls changed the free list: it holds just the node that was removed
  // properly.
  EXPECT_EQ(t.free(), Ids{2});
}

// ---- randomized invariants

// Walks by scanning children lists in insertion order: the oracle for the
// trie's own child lookups.
struct NaiveWalk {
  Ids nodes;
  std::vector<double> units;
  double total = 0;
  size_t segment = 0;
  double offset = 0;
  std::optional<NodeId> next;
};

// Returns the first match in insertion order, which settles the case of two children with equal
// edges.
std::optional<NodeId> scan(const Trie& t, NodeId parent, const Edge& edge) {
  for (const cache::Child& c : t.children(parent))
    if (c.edge == edge) return c.node;
  return std::nullopt;
}

NaiveWalk naive_walk(const Trie& t, const Segments& chain, bool check_own, uint64_t owner,
                     double limit) {
  NaiveWalk w;
  // True when the node is private to the owner and has at least one locker, all of them that
  // owner. One entry of another session makes it reusable again.
  auto own_locked = [&](const cache::Node& n) {
    return n.private_to == owner && !n.lockers.empty() &&
           std::count(n.lockers.begin(), n.lockers.end(), owner) == std::ssize(n.lockers);
  };
  NodeId at = kRoot;
  bool stopped = false;
  for (size_t i = 0; i < chain.size() && !stopped; ++i) {
    w.segment = i;
    w.offset = 0;
    std::optional<NodeId> next = scan(t, at, Edge::start(chain[i].identity, chain[i].key));
    bool done = false;
    while (next && !done) {
      const cache::Node& n = t.node(*next);
      if (check_own && own_locked(n)) break;
      // The node's units that lie within both the segment and what is left of the limit. A node
      // [40, 100) in a segment of length 50 gives min(100, 50) - 40 = 10.
      double covered =
          std::fmin(std::fmin(n.start + n.length, chain[i].length) - n.start, limit - w.total);
      // Ends the walk at a node without length as well as at a limit that is used up.
      if (covered <= cache::kSlack) break;
      w.nodes.push_back(*next);
      w.units.push_back(covered);
      w.total += covered;
      w.offset = n.start + covered;
      // The node goes on beyond what was taken, so the walk ends inside it and segment and offset
      // stay where they are.
      if (covered < n.length - cache::kSlack) break;
      // The segment ends with this node, and the next segment is looked for below it. An endless
      // segment does not get here, since infinity less the slack exceeds every finite end.
      if (chain[i].length - cache::kSlack <= n.start + n.length) {
        done = true;
        at = *next;
      } else if (w.total >= limit - cache::kSlack) {
        break;
      } else {
        next = scan(t, *next, Edge::continuation());
      }
    }
    if (!done) {
      // The segment was not completed, because of a missing node, the limit or the owner's own
      // lock, so later segments must not be tried.
      stopped = true;
    } else if (w.total >= limit - cache::kSlack) {
      // The limit fell on the end of the segment, which is reported as the start of the next one:
      // with segments of 100 and 50, a limit of 100 gives segment 1 at offset 0.
      w.segment = i + 1;
      w.offset = 0;
      stopped = true;
    }
  }
  if (!stopped) {
    w.segment = chain.size();
    w.offset = 0;
  }
  // The node the walk would enter next. Ownership is not checked here, so it may be the very node
  // that the owner's own lock kept the walk from entering.
  if (w.nodes.empty()) {
    if (!chain.empty()) w.next = scan(t, kRoot, Edge::start(chain[0].identity, chain[0].key));
  } else if (w.units.back() >= t.node(w.nodes.back()).length - cache::kSlack &&
             w.segment < chain.size()) {
    // An offset above 0 means that the walk stopped within a segment, whose rest is a
    // continuation; at offset 0 the next segment's own edge is looked up.
    const Segment& s = chain[w.segment];
    w.next = w.offset > cache::kSlack ? scan(t, w.nodes.back(), Edge::continuation())
                                      : scan(t, w.nodes.back(), Edge::start(s.identity, s.key));
  }
  return w;
}

// The order in which a drop removes nodes: in rounds, each of which takes every
// removable childless node, found by scanning all of them.
Ids naive_drop_order(const Trie& t, uint64_t owner) {
  // Counts of children are kept apart from the trie, so the removals can be played through without
  // changing it.
  std::vector<size_t> children(t.nodes().size());
  std::vector<bool> gone(t.nodes().size());
  for (NodeId i = 0; i < t.nodes().size(); ++i) children[i] = t.children(i).size();
  Ids order;
  for (;;) {
    Ids round;
    for (NodeId i = 1; i < t.nodes().size(); ++i) {
      const cache::Node& n = t.node(i);
      if (n.live && !gone[i] && n.private_to == owner && !n.off_trie && !n.unlinked &&
          n.lockers.empty() && children[i] == 0)
        round.push_back(i);
    }
    if (round.empty()) return order;
    // The counts fall only after the round is complete, so a parent left childless waits for the
    // next one. Node 2 with the children 3 and 4 gives 3, 4 and then 2.
    for (NodeId i : round) {
      gone[i] = true;
      if (t.node(i).parent) --children[*t.node(i).parent];
      order.push_back(i);
    }
  }
}

// Sums every live node, those off the tree included, so moving a branch off the tree leaves the
// sum as it was.
double cached_units(const Trie& t) {
  double sum = 0;
  for (const cache::Node& n : t.nodes())
    if (n.live) sum += n.length;
  return sum;
}

// A lock not yet given back. The run derives from these records which lockers each node must have.
struct Hold {
  uint64_t owner;
  Segments chain;
  Ids nodes;
};

// Runs random operations on one trie. Each step notes the units, the free slots and the number of
// nodes, performs one operation and checks its result; the whole structure is checked afterwards.
class RandomRun {
 public:
  // From op `order_from` on (never when negative) the trie keeps its leaves
  // ordered for `evict lru`.
  explicit RandomRun(uint64_t seed, int order_from = -1) : g_(seed), order_from_(order_from) {}

  void run(int ops) {
    for (int op = 0; op < ops; ++op) {
      SCOPED_TRACE(testing::Message() << "op " << op);
      // Comes before the step, so the operation with this number is the first that has to keep the
      // order up to date.
      if (op == order_from_) t_.order_leaves();
      step();
      check();
      // After a failure the later steps would only repeat it, so the run ends at the first one.
      if (testing::Test::HasFailure()) return;
    }
  }

 private:
  static constexpr uint64_t kOwners = 4;

  uint64_t owner() { return 1 + g_.index(0, kOwners); }
  // Draws one of the values; one that is listed twice is drawn twice as often.
  double pick(std::initializer_list<double> xs) { return xs.begin()[g_.index(0, xs.size())]; }

  // One draw in three gives the session's own chain, the others a chain of 0 to 3 segments. A
  // session segment sometimes carries another owner's number, which makes nodes that are private
  // to nobody when this owner writes them.
  Segments chain(uint64_t who) {
    if (g_.index(0, 3) == 0) return session_chain(who);
    Segments out;
    size_t n = g_.index(0, 4);
    for (size_t i = 0; i < n; ++i) {
      Segment s;
      s.identity = pick({1, 2, kSerialSlot});
      s.key = s.identity == kSerialSlot ? (g_.index(0, 8) == 0 ? static_cast<double>(owner())
                                                               : static_cast<double>(who))
                                        : pick({0.0, -0.0, 1.0, 2.0});
      // Only the last segment may be endless, since a walk cannot pass beyond one.
      s.length = i + 1 == n ? pick({20, 50, 100, kInf}) : pick({20, 50, 100});
      out.push_back(s);
    }
    return out;
  }
  double limit() { return g_.index(0, 3) == 0 ? kInf : pick({0, 10, 20, 35, 50, 100, 170, 400}); }

  void step() {
    before_free_ = t_.free();
    before_size_ = t_.nodes().size();
    before_units_ = cached_units(t_);
    uint64_t who = owner();
    Segments c = chain(who);
    // The clock rises with every step, so a write's time and stamp differ from those of earlier
    // steps.
    double time = static_cast<double>(++clock_);
    cache::Snapshot snap = snapshot(time);
    switch (g_.index(0, 10)) {
      case 0: {  // lock, as admission does
        double lim = limit();
        // The expected walk is taken before the lock, which may split the last node. The numbers
        // still agree, because the front part of a split node keeps its number.
        NaiveWalk expect = naive_walk(t_, c, true, who, lim);
        Held held = lock_of(t_, c, who, lim);
        EXPECT_EQ(held.nodes, expect.nodes);
        EXPECT_EQ(held.total, expect.total);
        if (!held.nodes.empty()) holds_.push_back({who, c, held.nodes});
        expect_units(0);
        break;
      }
      case 1:
      case 2: {  // release a hold, caching some of it
        if (holds_.empty()) break;
        size_t i = g_.index(0, holds_.size());
        // Copied, because the record is erased before its nodes are unlocked.
        Hold h = holds_[i];
        holds_.erase(holds_.begin() + static_cast<std::ptrdiff_t>(i));
        cache::Unlocked u = t_.unlock(h.nodes, h.owner);
        expect_units(-u.dropped);
        // Unlocking and writing are two operations, each with its own change in units, so the
        // starting values are taken again in between.
        before_units_ = cached_units(t_);
        before_free_ = t_.free();
        before_size_ = t_.nodes().size();
        double target = pick({0, 0, 15, 50, 120, 300});
        expect_units(t_.write(h.chain, h.nodes, h.owner, snap, target, time, clock_));
        break;
      }
      case 3:  // a write of a hold that locked nothing
        expect_units(t_.write(c, {}, who, snap, pick({0, 30, 80, 250}), time, clock_));
        break;
      case 4:
        t_.cut(c, (uint64_t{1} << 62) + clock_, who, snap, limit());
        // A cut moves nodes off the tree and removes none, so the units must not change.
        expect_units(0);
        break;
      case 5: {
        Ids unlocked;
        // Locked nodes are left out: the holds list their nodes by number and would miss the new
        // rear part. A length above 1 keeps both parts well above the slack.
        for (NodeId i = 1; i < t_.nodes().size(); ++i)
          if (t_.node(i).live && t_.node(i).lockers.empty() && t_.node(i).length > 1)
            unlocked.push_back(i);
        if (unlocked.empty()) break;
        NodeId n = unlocked[g_.index(0, unlocked.size())];
        t_.split(n, t_.node(n).length * (0.1 + 0.8 * g_.random_f64()));
        expect_units(0);
        break;
      }
      case 6: {
        std::optional<uint64_t> id;
        // Just two identities are in use, so later spills meet entries that are already there.
        if (g_.index(0, 2) == 0) id = pick({100, 101});
        double units = pick({5, 16});
        EXPECT_EQ(t_.spill_in(session_chain(who), who, id, snap, clock_, units, time), units);
        expect_units(units);
        break;
      }
      case 7: {
        // The order and the lengths are read before the drop, because a removed node has length 0.
        // Adding them in the order of removal allows an exact comparison of the sums.
        Ids order = naive_drop_order(t_, who);
        double expect = 0;
        for (NodeId n : order) expect += t_.node(n).length;
        EXPECT_EQ(t_.drop_owner(who), expect);
        // Each removed node is put at the end of the free list, so the end of that list shows the
        // order in which the drop went.
        const Ids& free = t_.free();
        Ids tail(free.end() - static_cast<std::ptrdiff_t>(std::min(order.size(), free.size())),
                 free.end());
        EXPECT_EQ(tail, order);
        expect_units(-expect);
        break;
      }
      case 8: {  // evict from a leaf, a block at a time or whole
        Ids leaves = t_.leaves();
        if (leaves.empty()) break;
        NodeId n = t_.orders_leaves() && g_.index(0, 2) == 0 ? *t_.least_leaf()
                                                              : leaves[g_.index(0, leaves.size())];
        double amount = std::min(t_.node(n).length, pick({10, kInf}));
        t_.shorten(n, amount);
        // What is left is at most the slack, so the node is taken out; the units then differ from
        // the amount by less than the tolerance allowed.
        if (t_.node(n).length <= cache::kSlack) t_.remove(n);
        expect_units(-amount);
        break;
      }
      default: {  // queries
        bool check_own = g_.index(0, 2) == 0;
        double lim = limit();
        NaiveWalk expect = naive_walk(t_, c, check_own, who, lim);
        cache::Walk w = t_.walk(c, check_own, who, lim);
        EXPECT_EQ(step_nodes(w), expect.nodes);
        EXPECT_EQ(step_units(w), expect.units);
        EXPECT_EQ(w.total, expect.total);
        EXPECT_EQ(w.segment, expect.segment);
        EXPECT_EQ(w.offset, expect.offset);
        EXPECT_EQ(t_.next_on(c, w), expect.next);
        double locked = 0;
        // The count of locked units follows a walk that checks the owner's own locks, so it is
        // compared only when the expected walk did the same.
        if (check_own) {
          for (size_t i = 0; i < expect.nodes.size(); ++i)
            if (!t_.node(expect.nodes[i]).lockers.empty()) locked += expect.units[i];
          EXPECT_EQ(t_.locked_along(c, who, lim), locked);
        }
        break;
      }
    }
  }

  // Every operation changes the units in live nodes by exactly what it
  // reports.
  void expect_units(double change) {
    EXPECT_NEAR(cached_units(t_), before_units_ + change, 1e-6);
  }

  void check() {
    // Must come first: the search for a broken invariant also fills the list of leaves that the
    // checks below use.
    EXPECT_EQ(broken_invariant(), "");
    EXPECT_EQ(t_.leaves(), leaves_);
    if (!t_.orders_leaves()) return;
    // The least leaf by last write in the total order of doubles, then
    // stamp, then node, as a scan of every leaf finds it.
    std::optional<NodeId> least;
    for (NodeId i : leaves_) {
      const cache::Node& n = t_.node(i);
      if (!least) {
        least = i;
        continue;
      }
      const cache::Node& m = t_.node(*least);
      // Leaves come in ascending order and only a strictly smaller one replaces the best so far,
      // so a full tie goes to the lower node.
      if (base::total_less(n.last_write, m.last_write) ||
          (n.last_write == m.last_write && n.stamp < m.stamp))
        least = i;
    }
    EXPECT_EQ(t_.least_leaf(), least);
  }

  // The first broken invariant, or "" (checked without an assertion per node:
  // the runs check thousands of states).
  std::string broken_invariant() {
    std::span<const cache::Node> nodes = t_.nodes();
    const cache::Node& root = nodes[kRoot];
    if (!root.live || root.parent || !root.lockers.empty() || root.length != 0 || root.unlinked)
      return "the root changed";

    // The lockers of each node, as the holds that locked it imply.
    std::vector<std::vector<uint64_t>> locks(nodes.size());
    // A session that holds a node through two holds is entered twice, as in the trie's own list.
    for (const Hold& h : holds_)
      for (NodeId n : h.nodes) locks[n].push_back(h.owner);
    std::vector<int> freed(nodes.size()), listed(nodes.size());
    for (NodeId n : t_.free()) {
      if (n >= nodes.size()) return "a free slot out of range";
      ++freed[n];
    }
    leaves_.clear();
    for (NodeId i = 0; i < nodes.size(); ++i) {
      const cache::Node& n = nodes[i];
      std::string at = " at node " + std::to_string(i);
      if (!n.live) {
        if (freed[i] != 1 || n.length != 0) return "a removed node not freed once" + at;
        continue;
      }
      if (freed[i] != 0) return "a live node on the free list" + at;
      std::vector<uint64_t> lockers = n.lockers;
      // Holds are given back in random order, so the lockers are compared sorted, repeats
      // included.
      std::sort(lockers.begin(), lockers.end());
      std::sort(locks[i].begin(), locks[i].end());
      if (lockers != locks[i]) return "lockers unlike the holds'" + at;
      std::vector<cache::Child> below = t_.children(i);
      if (n.has_children() != !below.empty() ||
          n.last_child.value_or(kNone) != (below.empty() ? kNone : below.back().node))
        return "a broken list of children" + at;
      if (i != kRoot && below.empty() && n.lockers.empty() && n.length > cache::kSlack)
        leaves_.push_back(i);
      for (size_t k = 0; k < below.size(); ++k) {
        const cache::Child& c = below[k];
        // The list is linked in both directions: each child must name the one before it, and the
        // first must name none.
        NodeId before = k == 0 ? kNone : below[k - 1].node;
        if (c.node >= nodes.size() || nodes[c.node].prev_sibling.value_or(kNone) != before)
          return "a broken list of children" + at;
        ++listed[c.node];
        if (c.node >= nodes.size() || !nodes[c.node].live || nodes[c.node].parent != i)
          return "a child that does not name its parent" + at;
        if (c.edge.kind == Edge::Kind::Start && std::signbit(c.edge.key)) return "a key of -0" + at;
        // A node's privacy follows from its edge, or from its parent.
        const cache::Node& child = nodes[c.node];
        // A continuation or an ordinary segment takes over its parent's mark. A session segment
        // decides for itself: it is private to its writer if the key is the writer's number, and
        // to nobody otherwise.
        uint64_t expect = n.private_to.value_or(kNone);
        if (c.edge.kind == Edge::Kind::Start && c.edge.identity == kSerialSlot)
          expect = c.edge.key == static_cast<double>(child.writer) ? child.writer : kNone;
        if (child.private_to.value_or(kNone) != expect) return "a wrong private mark below" + at;
      }
      if (n.parent) {
        if (*n.parent >= nodes.size() || !nodes[*n.parent].live) return "a dead parent" + at;
      } else if (i != kRoot && !n.off_trie && !n.unlinked) {
        return "a node off the tree that is neither off-trie nor unlinked" + at;
      }
    }
    // Counting how often each node was listed finds nodes that name a parent which does not list
    // them, and nodes listed twice.
    for (NodeId i = 0; i < nodes.size(); ++i)
      if (nodes[i].live && listed[i] != (nodes[i].parent ? 1 : 0))
        return "a parent that does not list its child once at node " + std::to_string(i);
    for (auto [identity, n] : t_.off_trie())
      if (n >= nodes.size() || !nodes[n].live || nodes[n].off_trie != identity)
        return "a stale off-trie entry " + std::to_string(identity);
    // New nodes take freed slots before the list grows.
    if (nodes.size() > before_size_)
      for (NodeId n : before_free_)
        if (!nodes[n].live) return "a freed slot left unused: " + std::to_string(n);
    return "";
  }

  rng::Generator g_;
  int order_from_;
  Trie t_{kSerialSlot};
  std::vector<Hold> holds_;
  uint64_t clock_ = 0;
  Ids before_free_;
  size_t before_size_ = 0;
  double before_units_ = 0;
  Ids leaves_;
};

TEST(TrieRandom, InvariantsHoldOverLongRandomRuns) {
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RandomRun(seed).run(2000);
    if (HasFailure()) return;
  }
}

// Leaves kept in order follow every change of the trie: ordered from the
// start, or from a trie already grown.
TEST(TrieRandom, TheLeastLeafIsTheOneAScanFinds) {
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Even seeds order the leaves from the first operation, while the trie is empty; odd ones
    // start at operation 500, when the order has to be built from the leaves that are there.
    RandomRun(seed, seed % 2 == 0 ? 0 : 500).run(2000);
    if (HasFailure()) return;
  }
}

}  // namespace
