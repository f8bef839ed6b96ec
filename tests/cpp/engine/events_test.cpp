// The interpreter's small containers: the event queue's order, the ring
// queue, the serial-to-row table and the job table.
#include "engine/events.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/jobs.h"
#include "engine/owners.h"
#include "engine/ring.h"
#include "engine/rng.h"

namespace {

using interp::EventKind;
using interp::PoolId;

// What an entry taken from the queue is, for the order below: its kind, and
// the pool of a tick, the time of an arrival.
std::string named(const interp::Entry& e) {
  switch (e.kind()) {
    case EventKind::Arrival:
      if (std::signbit(e.time())) return "-0";
      return e.time() == 0 ? "+0" : e.time() < 1 ? "earlier arrival" : e.time() == 1 ? "arrival" : "later arrival";
    case EventKind::ServiceEnd:
      return "service end";
    case EventKind::WarmupEnd:
      return "warm-up end";
    case EventKind::QueueTick:
      return "queue tick p" + std::to_string(e.as<interp::QueueTick>().pool.value());
    case EventKind::PoolTick:
      return "pool tick p" + std::to_string(e.as<interp::PoolTick>().pool.value());
    default:
      return "other";
  }
}

// At one time every other kind runs before both ticks, in push order; ticks
// go by pool, a queue tick before a pool tick; -0 runs before +0.
TEST(EventQueue, TakesEntriesInTheirOrder) {
  interp::EventQueue q;
  q.push(1, interp::PoolTick{PoolId(0)});
  q.push(1, interp::QueueTick{PoolId(1)});
  q.push(1, interp::Arrival{});
  q.push(1, interp::QueueTick{PoolId(0)});
  q.push(1, interp::ServiceEnd{interp::StageId(7), interp::JobHandle(0), 0});
  q.push(0.5, interp::Arrival{});
  q.push(1, interp::PoolTick{PoolId(1)});
  q.push(1, interp::WarmupEnd{});
  q.push(0.0, interp::Arrival{});
  q.push(-0.0, interp::Arrival{});
  q.push(2, interp::Arrival{});
  std::vector<std::string> order;
  while (!q.empty()) order.push_back(named(q.pop()));
  EXPECT_EQ(order, (std::vector<std::string>{"-0", "+0", "earlier arrival", "arrival",
                                             "service end", "warm-up end", "queue tick p0",
                                             "pool tick p0", "queue tick p1", "pool tick p1",
                                             "later arrival"}));
}

// Each kind's payload comes back as it went in, every word of it.
TEST(EventQueue, KeepsTimesAndPayloads) {
  interp::EventQueue q;
  q.push(3.25, interp::LeaseExpiry{interp::Row(4), 5, 6});
  q.push(3.5, interp::ServiceEnd{interp::StageId(2), interp::JobHandle(uint64_t{9} << 32 | 3), 11});
  q.push(3.75, interp::IterationEnd{interp::StageId(1), 12});
  interp::Entry e = q.pop();
  EXPECT_EQ(e.kind(), EventKind::LeaseExpiry);
  EXPECT_EQ(e.time(), 3.25);
  const interp::LeaseExpiry expiry = e.as<interp::LeaseExpiry>();
  EXPECT_EQ(expiry.row, interp::Row(4));
  EXPECT_EQ(expiry.serial, 5u);
  EXPECT_EQ(expiry.lease, 6u);
  const interp::ServiceEnd end = q.pop().as<interp::ServiceEnd>();
  EXPECT_EQ(end.stage, interp::StageId(2));
  EXPECT_EQ(end.job, interp::JobHandle(uint64_t{9} << 32 | 3));
  EXPECT_EQ(end.epoch, 11u);
  const interp::IterationEnd iteration = q.pop().as<interp::IterationEnd>();
  EXPECT_EQ(iteration.stage, interp::StageId(1));
  EXPECT_EQ(iteration.number, 12u);
  for (double t : {0.0, -0.0, 1e-300, 5e-324, 1e300, -7.5})
    EXPECT_EQ(std::bit_cast<uint64_t>(interp::key_time(interp::time_key(t))),
              std::bit_cast<uint64_t>(t));
}

// Pushes and pops interleaved past the heap's first room and after it has
// run empty take entries in (time, push) order, as a sorted list does.
TEST(EventQueue, TakesInOrderAcrossGrowthAndEmptying) {
  interp::EventQueue q;
  std::multimap<double, uint64_t> expected;  // equal times keep their push order
  rng::Generator g(3);
  uint64_t pushed = 0;
  auto push = [&] {
    // Few distinct times, so that ties are common.
    const double t = static_cast<double>(g.index(0, 8));
    q.push(t, interp::IterationEnd{interp::StageId(0), pushed});
    expected.emplace(t, pushed++);
  };
  auto pop = [&] {
    const interp::Entry e = q.pop();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(e.time(), expected.begin()->first);
    EXPECT_EQ(e.as<interp::IterationEnd>().number, expected.begin()->second);
    expected.erase(expected.begin());
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      push();
      if (i % 3 == 2) pop();
    }
    while (!q.empty()) pop();
    EXPECT_TRUE(expected.empty());
    EXPECT_EQ(q.size(), 0u);
  }
}

TEST(Ring, QueuesAtBothEndsAcrossGrowth) {
  interp::Ring<int> r;
  std::vector<int> want;
  // Wrap around the array before and after it grows.
  for (int i = 0; i < 6; ++i) r.push_back(i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.pop_front(), i);
  for (int i = 6; i < 30; ++i) r.push_back(i);
  r.push_front(-1);
  r.erase(3);  // 6
  want = {-1, 4, 5};
  for (int i = 7; i < 30; ++i) want.push_back(i);
  ASSERT_EQ(r.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r[i], want[i]);
  for (int w : want) EXPECT_EQ(r.pop_front(), w);
  EXPECT_TRUE(r.empty());
}

// Random inserts and erases agree with a std::map, through growth and the
// moving back of entries that deletion needs.
TEST(Owners, AgreesWithAMap) {
  interp::Owners owners;
  std::map<uint64_t, interp::Row> want;
  rng::Generator g(5);
  uint64_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    if (want.empty() || g.index(0, 3) > 0) {
      uint64_t serial = next++;
      const interp::Row row(g.next_u32());
      owners.insert(serial, row);
      want[serial] = row;
    } else {
      auto it = want.begin();
      std::advance(it, static_cast<long>(g.index(0, want.size())));
      owners.erase(it->first);
      want.erase(it);
    }
    if (step % 97 == 0)
      for (uint64_t s = 0; s < next; ++s) {
        auto found = owners.find(s);
        auto w = want.find(s);
        ASSERT_EQ(found.has_value(), w != want.end()) << s;
        if (found) {
          EXPECT_EQ(*found, w->second);
        }
      }
  }
  EXPECT_EQ(owners.size(), want.size());
}

TEST(Jobs, StageListsInIdOrderAndStaleHandles) {
  interp::Jobs jobs(2);
  const interp::StageId s0(0), s1(1);
  auto add = [&](uint64_t id, interp::StageId stage) {
    const interp::JobSlot slot = jobs.add(stage, std::nullopt);
    jobs[slot].id = id;
    jobs[slot].work = 1;
    return jobs.handle(slot);
  };
  interp::JobHandle a = add(0, s0), b = add(1, s1), c = add(2, s0), d = add(3, s0);
  auto ids = [&](interp::StageId stage) {
    std::vector<uint64_t> out;
    jobs.each(stage, [&](interp::JobSlot slot) { out.push_back(jobs[slot].id); });
    return out;
  };
  EXPECT_EQ(ids(s0), (std::vector<uint64_t>{0, 2, 3}));
  jobs.start(interp::Jobs::slot(c), 4);
  EXPECT_EQ(jobs.started(s0), 1u);
  jobs[interp::Jobs::slot(c)].given = 7;
  jobs[interp::Jobs::slot(c)].place = 3;
  jobs.remove(interp::Jobs::slot(c));
  EXPECT_EQ(ids(s0), (std::vector<uint64_t>{0, 3}));
  EXPECT_EQ(jobs.count(s0), 2u);
  EXPECT_EQ(jobs.started(s0), 0u);
  // The freed slot serves the next job; the old handle no longer names it.
  interp::JobHandle e = add(4, s0);
  EXPECT_EQ(interp::Jobs::slot(e), interp::Jobs::slot(c));
  // ... as a new job: nothing of the one before stays in it.
  const interp::Job& fresh = jobs[interp::Jobs::slot(e)];
  EXPECT_TRUE(!fresh.started && fresh.given == 0 && fresh.place == interp::kNowhere &&
              fresh.stage == s0 && fresh.id == 4u);
  EXPECT_TRUE(jobs.find(c, s0).is_none());
  EXPECT_FALSE(jobs.find(e, s0).is_none());
  EXPECT_TRUE(jobs.find(b, s0).is_none());  // a job of another stage
  EXPECT_FALSE(jobs.find(b, s1).is_none());
  EXPECT_EQ(ids(s0), (std::vector<uint64_t>{0, 3, 4}));
  jobs.remove(interp::Jobs::slot(a));
  jobs.remove(interp::Jobs::slot(d));
  EXPECT_EQ(ids(s0), (std::vector<uint64_t>{4}));
}

}  // namespace
