// Legs: a fork's leg runs beside its session with a stream of its own, a
// join waits for every leg, a session may not end while a leg runs, and the
// end of a run finds sessions and legs that wait for each other.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/deadlock.h"
#include "engine/simulate.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;
using sim::serials;

// Two sessions (seed 7) each fork two legs that draw twice, then draw
// themselves. Computed with the Python transcription of the generator and
// of the per-session seeds (tests/python/reference_rng.py): leg k of
// session s draws from the stream of (7, s, k, kind 3); the session's own
// draws are the first two of its server stream, as if it had not forked.
TEST(Legs, EachLegDrawsFromItsOwnStream) {
  Builder b;
  auto& p = b.program();
  p.seed = 7;
  p.arrival = ir::CArrival::Batch{2};
  std::size_t in_leg = b.observe("leg"), own = b.observe("own");
  for (int k = 0; k < 2; ++k) {
    std::size_t leg = b.block();
    b.server(leg, observe(in_leg, sample_uniform(0, 1)));
    b.server(leg, observe(in_leg, sample_uniform(0, 1)));
    b.in_server(fork(leg));
  }
  b.in_server(observe(own, sample_uniform(0, 1)));
  b.in_server(observe(own, sample_uniform(0, 1)));
  b.in_server(join());
  auto r = sim::report_of(p);
  // Session 0 runs first and forks; its legs run after session 1.
  EXPECT_EQ(samples(r, "own"), (std::vector<double>{0.23367196071649077, 0.989105117972699,
                                                    0.22634420095986096, 0.5169515662587791}));
  EXPECT_EQ(samples(r, "leg"),
            (std::vector<double>{0.939959982432723, 0.7610658322781769, 0.48290659427008853,
                                 0.6279209623501909, 0.48501931320357416, 0.4996145906902417,
                                 0.8774780016672498, 0.9910566680059145}));
  // A leg's values are marked with its session's serial.
  EXPECT_EQ(serials(r.observes[in_leg]), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  // Legs are no sessions of their own.
  EXPECT_EQ(r.arrivals, 2u);
  EXPECT_EQ(r.ended, 2u);
  EXPECT_EQ(r.mean_live, 0);
}

// A join waits until the last leg ends; with no leg running it goes on at
// once. A leg starts from a copy of its session's attributes.
TEST(Legs, JoinWaitsForEveryLeg) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  std::size_t x = b.attr("x"), wait = b.delay("wait");
  std::size_t joined = b.observe("joined"), seen = b.observe("seen");
  auto leg = [&] {
    std::size_t body = b.block();
    b.server(body, observe(seen, attr(x)));
    b.server(body, run(ref(wait), cost(stage_target(wait), attr(x))));
    b.server(body, set(x, num(100)));
    return body;
  };
  b.in_server(set(x, num(3)));
  b.in_server(fork(leg()));
  b.in_server(set(x, num(1)));
  b.in_server(fork(leg()));
  b.in_server(join());
  b.in_server(observe(joined, ctx(ir::CtxVar::Now)));
  b.in_server(join());
  b.in_server(observe(joined, ctx(ir::CtxVar::Now)));
  b.in_server(observe(seen, attr(x)));
  auto r = sim::report_of(p);
  EXPECT_EQ(samples(r, "joined"), (std::vector<double>{3, 3}));
  // Each leg saw x as its fork left it; the legs' sets stay their own.
  EXPECT_EQ(samples(r, "seen"), (std::vector<double>{3, 1, 1}));
}

TEST(Legs, ASessionMayNotEndWhileItsLegRuns) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{2};
  std::size_t wait = b.delay("wait"), leg = b.block();
  b.server(leg, run(ref(wait), cost(stage_target(wait), num(5))));
  std::size_t early = b.block(), late = b.block();
  b.in_server(fork(leg));
  b.in_server(run(ref(wait), cost(stage_target(wait), add(num(1), attr(kSerial)))));
  // Session 1 ends before its leg does; session 0 joins first.
  b.in_server(branch(binary(ir::BinOp::Eq, attr(kSerial), num(1)), early, late));
  b.server(early, end());
  b.server(late, join());
  EXPECT_EQ(sim::error_of(p),
            "session 1 ends at t = 2 while a leg it forked runs: `join` before the end");
}

using interp::ForkKind;
using interp::Session;
using interp::StatusKind;

Session row(StatusKind status, uint64_t serial, ForkKind fork = ForkKind::Main,
            std::optional<uint32_t> parent = std::nullopt, uint32_t pool = 0) {
  Session s;
  s.status.kind = status;
  s.status.pool = interp::PoolId(pool);
  s.serial = serial;
  s.fork = fork;
  s.parent = parent ? interp::Row(*parent) : interp::Row::none();
  return s;
}

// The suspects left wait for each other: queued rows as the pools' rule
// says, joining rows while all their legs still running are suspects. Only
// a joining row among them makes a deadlock of this check.
TEST(Legs, SessionsThatWaitForEachOther) {
  const std::string tail =
      ". A leg waits for memory that a lease holds until its session's copy, and the session "
      "waits for the leg inside a hold another leg needs: a hold-and-wait cycle, which a finite "
      "`lease` (the prefiller's lease expiry) breaks";
  const std::vector<std::string_view> pools = {"kv", "host"};
  struct Case {
    std::string name;
    interp::Table<interp::Row, Session> rows;
    std::vector<bool> stuck;  // what the pools say of each queued row
    std::optional<std::string> message;
  };
  const auto Leg = ForkKind::Leg;
  for (const Case& c : std::vector<Case>{
           {"a session and its queued leg",
            {row(StatusKind::Ready, 0), row(StatusKind::Queued, 4, Leg, 2, 1),
             row(StatusKind::Joining, 4), row(StatusKind::Ended, 9, Leg, 2)},
            {false, true, false, false},
            "the run ends with sessions that wait for each other: a leg of session 4 waits at "
            "`host`; session 4 waits at a `join`" + tail},
           {"the pools let the leg go on",
            {row(StatusKind::Queued, 4, Leg, 1), row(StatusKind::Joining, 4)},
            {false, false},
            std::nullopt},
           {"one leg is running",
            {row(StatusKind::Queued, 4, Leg, 2), row(StatusKind::InStage, 4, Leg, 2),
             row(StatusKind::Joining, 4)},
            {true, false, false},
            std::nullopt},
           // Its only leg has ended: the join no longer waits on anyone.
           {"no live leg",
            {row(StatusKind::Joining, 4), row(StatusKind::Ended, 4, Leg, 0)},
            {false, false},
            std::nullopt},
           {"queued sessions only",
            {row(StatusKind::Queued, 1), row(StatusKind::Queued, 2, ForkKind::Main, std::nullopt, 1)},
            {true, true},
            std::nullopt},
           // The second session's leg goes on, so the second session is
           // cleared in a later pass than its leg; the first stays.
           {"clearing spreads",
            {row(StatusKind::Joining, 1), row(StatusKind::Queued, 1, Leg, 0),
             row(StatusKind::Joining, 2), row(StatusKind::Queued, 2, Leg, 2)},
            {false, true, false, false},
            "the run ends with sessions that wait for each other: session 1 waits at a `join`; "
            "a leg of session 1 waits at `kv`" + tail},
       }) {
    SCOPED_TRACE(c.name);
    auto message = interp::waiting_for_each_other(
        c.rows,
        [&](interp::Row r, const interp::Table<interp::Row, bool>& suspects) {
          EXPECT_EQ(suspects.size(), c.rows.size());
          return bool(c.stuck[r.value()]);
        },
        [&](interp::PoolId pool) { return pools[pool.value()]; });
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
