// The interpreter's small containers: the event queue's order, the ring
// queue, the serial-to-row table and the job table.
#include "engine/events.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "engine/jobs.h"
#include "engine/owners.h"
#include "engine/ring.h"
#include "engine/rng.h"

namespace {

using interp::EventKind;

struct Pushed {
  EventKind kind;
  double time;
  uint32_t a;
  const char* name;
};

// At one time every other kind runs before both ticks, in push order; ticks
// go by pool, a queue tick before a pool tick; -0 runs before +0.
TEST(EventQueue, TakesEntriesInTheirOrder) {
  std::vector<Pushed> pushed = {
      {EventKind::PoolTick, 1, 0, "pool tick p0"},
      {EventKind::QueueTick, 1, 1, "queue tick p1"},
      {EventKind::Arrival, 1, 0, "arrival"},
      {EventKind::QueueTick, 1, 0, "queue tick p0"},
      {EventKind::ServiceEnd, 1, 7, "service end"},
      {EventKind::Arrival, 0.5, 0, "earlier arrival"},
      {EventKind::PoolTick, 1, 1, "pool tick p1"},
      {EventKind::WarmupEnd, 1, 0, "warm-up end"},
      {EventKind::Arrival, 0.0, 0, "+0"},
      {EventKind::Arrival, -0.0, 0, "-0"},
      {EventKind::Arrival, 2, 0, "later arrival"},
  };
  interp::EventQueue q;
  for (std::size_t i = 0; i < pushed.size(); ++i)
    q.push(pushed[i].kind, pushed[i].time, pushed[i].a, i);
  std::vector<std::string> order;
  while (!q.empty()) order.push_back(pushed[q.pop().b].name);
  EXPECT_EQ(order, (std::vector<std::string>{"-0", "+0", "earlier arrival", "arrival",
                                             "service end", "warm-up end", "queue tick p0",
                                             "pool tick p0", "queue tick p1", "pool tick p1",
                                             "later arrival"}));
}

TEST(EventQueue, KeepsTimesAndPayloads) {
  interp::EventQueue q;
  q.push(EventKind::LeaseExpiry, 3.25, 4, 5, 6);
  interp::Entry e = q.pop();
  EXPECT_EQ(e.kind, EventKind::LeaseExpiry);
  EXPECT_EQ(e.time(), 3.25);
  EXPECT_EQ(e.a, 4u);
  EXPECT_EQ(e.b, 5u);
  EXPECT_EQ(e.c, 6u);
  for (double t : {0.0, -0.0, 1e-300, 5e-324, 1e300, -7.5})
    EXPECT_EQ(std::bit_cast<uint64_t>(interp::key_time(interp::time_key(t))),
              std::bit_cast<uint64_t>(t));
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
  std::map<uint64_t, uint32_t> want;
  rng::Generator g(5);
  uint64_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    if (want.empty() || g.index(0, 3) > 0) {
      uint64_t serial = next++;
      uint32_t row = static_cast<uint32_t>(g.next_u32());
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
  auto add = [&](uint64_t id, uint32_t stage) {
    return jobs.add(interp::Job{id, stage, interp::kNoRow, ir::RunMode::Plain,
                                std::nullopt, 1, 0});
  };
  uint64_t a = add(0, 0), b = add(1, 1), c = add(2, 0), d = add(3, 0);
  auto ids = [&](uint32_t stage) {
    std::vector<uint64_t> out;
    jobs.each(stage, [&](uint32_t slot) { out.push_back(jobs[slot].id); });
    return out;
  };
  EXPECT_EQ(ids(0), (std::vector<uint64_t>{0, 2, 3}));
  jobs.start(interp::Jobs::slot(c), 4);
  EXPECT_EQ(jobs.started(0), 1u);
  jobs.remove(interp::Jobs::slot(c));
  EXPECT_EQ(ids(0), (std::vector<uint64_t>{0, 3}));
  EXPECT_EQ(jobs.count(0), 2u);
  EXPECT_EQ(jobs.started(0), 0u);
  // The freed slot serves the next job; the old handle no longer names it.
  uint64_t e = add(4, 0);
  EXPECT_EQ(interp::Jobs::slot(e), interp::Jobs::slot(c));
  EXPECT_FALSE(jobs.find(c, 0));
  EXPECT_TRUE(jobs.find(e, 0));
  EXPECT_FALSE(jobs.find(b, 0));  // a job of another stage
  EXPECT_TRUE(jobs.find(b, 1));
  EXPECT_EQ(ids(0), (std::vector<uint64_t>{0, 3, 4}));
  jobs.remove(interp::Jobs::slot(a));
  jobs.remove(interp::Jobs::slot(d));
  EXPECT_EQ(ids(0), (std::vector<uint64_t>{4}));
}

}  // namespace
