// Kept values against their recomputation: a value made stale by hand is
// caught, named with the event last taken. (The checking build runs every
// engine suite with this recomputation after every event.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "engine/probe.h"
#include "engine/pool_fixture.h"
#include "support/builder.h"

namespace {

using namespace build;
using namespace build::stmts;
using namespace pool_fixture;

// Two sessions each hold 2 of `kv`'s 10 reserving 6 for 4 seconds: the
// second waits until the first releases at 4.
ir::Program two_holds() {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{2};
  const std::size_t pool = b.pool("kv", 10), s = b.delay("s");
  p.pools[pool].reserve_held = true;
  const std::size_t body = b.block();
  b.server(body, run(ref(s), seconds(s, 4)));
  b.in_server(hold({take(ref(pool), units(pool, 2), units(pool, 6))}, body));
  return p;
}

std::string caught(interp::Probe& probe) {
  try {
    probe.check();
  } catch (const base::InternalError& e) {
    return e.what();
  }
  return "";
}

TEST(KeptValues, AStaleValueIsCaughtAndNamed) {
  const interp::PoolId kv(0);
  struct Case {
    std::string name;
    double until;  // the events taken first
    std::function<void(interp::Probe&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nothing stale", 4, [](interp::Probe&) {}, ""},
      // The first holder's term, 6 - 2, is the sum.
      {"the reserves' sum", 0,
       [&](interp::Probe& p) { p.run_pools().keep_reserves(kv, 5, true); },
       "internal error: entered unreachable code: kept value the reserves of pool `kv` (5 kept, "
       "4 summed) differs from its recomputation at the run's start"},
      // The second holder came at 4, in place of the first.
      {"the reserves' sum after an event", 4,
       [&](interp::Probe& p) { p.run_pools().keep_reserves(kv, 8, true); },
       "internal error: entered unreachable code: kept value the reserves of pool `kv` (8 kept, "
       "4 summed) differs from its recomputation at the event ServiceEnd at t = 4"},
      // Units allocated behind the levels' back: the pool's levels are not
      // read again.
      {"a level not read again", 0, [&](interp::Probe& p) { p.run_pools().allocate(kv, 1); },
       "internal error: entered unreachable code: kept value the marked pools' levels differs "
       "from its recomputation at the run's start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interp::Probe probe(two_holds());
    probe.until(c.until);
    c.spoil(probe);
    EXPECT_EQ(caught(probe), c.message);
  }
}

// The stages' queueing against the jobs it serves: a job begun behind its
// stage's back is neither among those a first-come stage serves nor among
// those a processor-sharing stage schedules.
TEST(KeptValues, AJobBegunBehindItsStageIsCaught) {
  struct Case {
    std::string name;
    ir::CStageKind kind;
    double latency;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Two jobs for one server: the second waits.
      {"first come", ir::CStageKind::Fifo{1}, 0,
       "internal error: entered unreachable code: kept value the jobs in service of stage `s` "
       "differs from its recomputation at the run's start"},
      // Both wait out their latency before they share the stage.
      {"processor sharing", ir::CStageKind::Ps{num(1)}, 1,
       "internal error: entered unreachable code: kept value the begun jobs of stage `s` differs "
       "from its recomputation at the run's start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{2};
    const std::size_t s = b.stage("s", c.kind);
    ir::CStmt r = run(ref(s), seconds(s, 4));
    if (c.latency > 0) std::get<ir::CStmt::Run>(r).latency = num(c.latency);
    b.in_server(r);
    interp::Probe probe(p);
    EXPECT_EQ(caught(probe), "");
    // The second session's job.
    const interp::JobHandle job = probe.job_of(1);
    probe.run_jobs().start(interp::Jobs::slot(job), 0);
    EXPECT_EQ(caught(probe), c.message);
  }
}

}  // namespace
