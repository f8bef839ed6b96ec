// Whole reports as JSON text (or a run's error), compared byte for byte
// with golden files in tests/data/report/: the IR programs of tests/data/ir and examples/, and
// programs built here that reach engines with chunked prefill, paged KV
// pools with prefix reuse, keyed pool queues, preemption, leases revoked
// and resumed at ticks, eviction by heap and by scan, and spills. Work
// meant to leave results alone (speed-ups above all) must keep every byte.
//
// When a change is meant to alter results, write the goldens again and
// review their diff:
//   RAZAVA_WRITE_GOLDEN=1 build/test/test_engine --gtest_filter='GoldenReports.*'
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/probe.h"
#include "engine/simulate.h"
#include "ir/trace.h"
#include "support/builder.h"
#include "support/kv_deployment.h"

namespace {

using namespace build;
using namespace build::stmts;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ir::Program from_file(const std::string& path) {
  auto p = ir::Program::from_json(read_text(path));
  if (!p) {
    ADD_FAILURE() << path << ": " << p.error();
    return {};
  }
  return std::move(p).value();
}

ir::CExpr units(std::size_t pool, ir::CExpr e) { return cost(pool_target(pool), std::move(e)); }
ir::CExpr seconds(std::size_t stage, ir::CExpr e) { return cost(stage_target(stage), std::move(e)); }
ir::CExpr floor_of(ir::CExpr x) { return call(ir::Fun::Floor, {arg(std::move(x))}); }
ir::CExpr used_of(std::size_t pool) { return call(ir::Fun::Used, {pool_arg(ref(pool))}); }

// A closed population caching histories of random sizes in a pool too
// small for them, paged or not, evicting by `key` (none: `evict lru`), and
// spilling what it evicts into a host pool over a link, which evicts in
// turn. With `moving` the keys read the pool's use (times 0), so eviction
// scans every leaf each round; otherwise a paged pool uses the heap of
// static keys.
ir::Program evicting(std::optional<ir::CExpr> key, bool moving, bool paged) {
  Builder b;
  auto& p = b.program();
  p.seed = 3;
  p.arrival = ir::CArrival::Closed{16};
  p.horizon = 300;
  std::size_t pool = b.pool("p", 512), host = b.pool("host", 1024);
  std::size_t s = b.delay("s"), link = b.delay("link"), body = b.block();
  std::size_t size = b.attr("size"), seen = b.observe("seen");
  if (paged) p.pools[pool].block = 16;
  ir::CExpr k = key ? *key : ctx(ir::CtxVar::Last);
  if (moving) k = add(k, mul(num(0), used_of(pool)));
  if (key || moving) p.pools[pool].evict = ir::CEvict::By{{k}};
  p.pools[pool].spill = ir::CSpill{host, link, num(0.5), num(1)};
  b.server(body, observe(seen, attr(kCached)));
  b.server(body, run(ref(s), seconds(s, sample_exp(1))));
  b.in_server(set(size, floor_of(mul(num(100), sample_uniform(1, 2)))));
  ir::CStmt h = hold({take(ref(pool), units(pool, attr(size)))}, body);
  std::get<ir::CStmt::Hold>(h).cache = units(pool, attr(size));
  b.in_server(std::move(h));
  b.in_server(run(ref(s), seconds(s, sample_exp(2))));
  return p;
}

// Sessions hold random amounts of a pool whose leases are preempted at
// ticks, the last admitted first, grow them past the cap, and keep them as
// leases of random lengths; with `suspend` a revoked lease waits to resume.
ir::Program leasing(bool suspend) {
  Builder b;
  auto& p = b.program();
  p.seed = 5;
  p.arrival = ir::CArrival::Poisson{2};
  p.horizon = 200;
  std::size_t pool = b.pool("p", 40), s = b.delay("s"), body = b.block();
  std::size_t amount = b.attr("amount"), seen = b.observe("allocated");
  p.pools[pool].preempt = ir::Preempt::Leases{
      {neg(ctx(ir::CtxVar::Admission))}, 0.5,
      suspend ? std::optional(ir::Exprs{attr(amount)}) : std::nullopt};
  b.server(body, run(ref(s), seconds(s, sample_exp(0.3))));
  b.server(body, grow(ref(pool), units(pool, attr(amount))));
  b.server(body, observe(seen, call(ir::Fun::Allocated, {pool_arg(ref(pool))})));
  b.server(body, run(ref(s), seconds(s, sample_exp(0.5))));
  b.in_server(set(amount, floor_of(sample_uniform(2, 10))));
  ir::CStmt h = hold({take(ref(pool), units(pool, attr(amount)))}, body);
  std::get<ir::CStmt::Hold>(h).lease = ir::Lease{ref(pool), sample_exp(3)};
  b.in_server(std::move(h));
  b.in_server(run(ref(s), seconds(s, sample_exp(1))));
  return p;
}

struct Case {
  std::string name;  // of the golden file, NAME.json
  std::function<ir::Program()> program;
  std::optional<std::string> corpus;  // a trace file under tests/data/trace
  // What the program must reach, so that its golden covers it.
  std::function<bool(const report::Report&)> reaches = [](const report::Report&) { return true; };
};

const report::PoolReport& pool0(const report::Report& r) { return r.pools.at(0); }

std::vector<Case> cases() {
  const std::string data = RAZAVA_TEST_DATA, examples = RAZAVA_TEST_DATA "/../../examples";
  auto file = [](std::string path) { return [path] { return from_file(path); }; };
  KvSetup paged{.engines = 3, .sessions_per_engine = 48, .kv_tokens = 16384, .horizon = 40};
  KvSetup preempting{.engines = 2,
                     .sessions_per_engine = 64,
                     .kv_tokens = 8192,
                     .reserve_held = false,
                     .preempt = ir::lifo(),
                     .horizon = 40};
  return {
      {"ir_deployment", file(data + "/ir/deployment.json"), std::nullopt},
      {"ir_sessions", file(data + "/ir/sessions.json"), std::nullopt},
      {"ir_replay", file(data + "/ir/replay.json"), "sessions.csv"},
      {"example_chat", file(examples + "/chat.json"), std::nullopt},
      {"example_deployment", file(examples + "/deployment.json"), std::nullopt},
      {"kv_engines", [=] { return kv_deployment(paged); },
       std::nullopt, [](const report::Report& r) { return pool0(r).evicted_units > 0; }},
      {"kv_preemption", [=] { return kv_deployment(preempting); },
       std::nullopt, [](const report::Report& r) { return pool0(r).preemptions > 0; }},
      {"evict_lru_heap", [] { return evicting(std::nullopt, false, true); },
       std::nullopt, [](const report::Report& r) { return r.pools.at(1).evicted_units > 0; }},
      {"evict_lru_scan", [] { return evicting(std::nullopt, true, true); },
       std::nullopt, [](const report::Report& r) { return r.pools.at(1).evicted_units > 0; }},
      {"evict_size_unpaged", [] { return evicting(ctx(ir::CtxVar::Size), false, false); },
       std::nullopt, [](const report::Report& r) { return pool0(r).spills > 0; }},
      {"leases_revoked", [] { return leasing(false); },
       std::nullopt, [](const report::Report& r) { return pool0(r).preemptions > 0; }},
      {"leases_suspended", [] { return leasing(true); },
       std::nullopt, [](const report::Report& r) { return pool0(r).preemptions > 0; }},
  };
}

// The case's trace corpus, for the cases that read one.
void read_corpus(const Case& c, std::optional<trace::Corpus>& corpus) {
  if (!c.corpus) return;
  auto read = trace::Corpus::from_csv(read_text(RAZAVA_TEST_DATA "/trace/" + *c.corpus));
  ASSERT_TRUE(read) << read.error();
  corpus = std::move(read).value();
}

TEST(GoldenReports, EveryByteOfTheReportStays) {
  const char* write = std::getenv("RAZAVA_WRITE_GOLDEN");
  const bool writing = write != nullptr && std::string(write) == "1";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::optional<trace::Corpus> corpus;
    ASSERT_NO_FATAL_FAILURE(read_corpus(c, corpus));
    // A run that stops keeps its message as its golden.
    const auto r = sim::simulate(c.program(), std::move(corpus));
    if (r) {
      EXPECT_TRUE(c.reaches(*r));
    }
    const std::string text = (r ? r->json() : "error: " + r.error()) + "\n";
    const std::string path = RAZAVA_TEST_DATA "/report/" + c.name + ".json";
    if (writing) {
      std::ofstream(path, std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(text, read_text(path));
  }
}

// A pool's levels are read again only when a change marks the pool: after
// every event of every program above, the four levels the run last set are
// the pool's state, bit for bit (a missed mark would keep an old level).
TEST(GoldenReports, APoolsLevelsAreItsStateAfterEveryEvent) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::optional<trace::Corpus> corpus;
    ASSERT_NO_FATAL_FAILURE(read_corpus(c, corpus));
    const ir::Program p = c.program();
    interp::Probe probe(p, std::move(corpus));
    uint64_t events = 0;
    do {
      for (uint32_t pool = 0; pool < probe.pools(); ++pool) {
        const auto levels = probe.pool_levels(pool), state = probe.pool_state(pool);
        for (std::size_t k = 0; k < levels.size(); ++k)
          ASSERT_EQ(std::bit_cast<uint64_t>(levels[k]), std::bit_cast<uint64_t>(state[k]))
              << "pool " << pool << ", level " << k << ", after event " << events;
      }
      ++events;
    } while (probe.step(p.horizon));
  }
}

}  // namespace
