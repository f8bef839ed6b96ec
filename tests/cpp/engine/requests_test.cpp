// Requests to engines: the road of one request through prefill and decode,
// the turn's client measures and inter-token gaps it yields, its records,
// legs' tokens counted in their parent's turn, and the request's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/simulate.h"
#include "support/builder.h"
#include "support/expect.h"

namespace {

using namespace build;
using namespace build::stmts;
using sim::samples;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One session sends one request of `input` tokens for `output` tokens to an
// engine whose every iteration lasts `T` = 0.25 (a binary fraction, so that
// every time below is exact), with an unbounded budget and the given chunk.
constexpr double T = 0.25;

ir::Program one_request(double input, double output, double chunk) {
  Builder b;
  auto& p = b.program();
  // One arrival, at 0; the run ends with the session.
  p.arrival = ir::CArrival::Poisson{1};
  p.arrivals = 1;
  ir::CStep s = step();
  s.cost = num(T);
  s.chunk = num(chunk);
  std::size_t e = b.engine("e", std::move(s));
  b.in_session(turn());
  b.in_server(request(ref(e), num(input), num(output)));
  return p;
}

const report::ObserveReport& client(const report::Report& r, std::size_t k) { return r.client[k]; }

// With a constant worker T and a budget of at least the chunk c, a request
// of I input and O output tokens takes P = ceil(I / c) prefill iterations,
// whose last end is the first token, and then O - 1 decode iterations of
// one token each: ttft = P T, response = (P + O - 1) T, tpot = T, and every
// gap between tokens is T. Without input there is no prefill: the first of
// O decode iterations makes the first token.
TEST(Requests, OneRequestAsTheFormulaSays) {
  struct Case {
    double input, output, chunk;
    double prefills;  // P
  };
  for (const Case& c : std::vector<Case>{
           {10, 4, 4, 3},
           {8, 3, 8, 1},
           {8, 3, 3, 3},
           {9, 2, 0, 1},  // a chunk of 0 gives the whole prefill
           {7, 5, std::numeric_limits<double>::infinity(), 1},
           {9, 1, 4, 3},  // the prefill's end is the only token
           {0, 3, 4, 0},
           {0, 1, 4, 0},
       }) {
    SCOPED_TRACE(::testing::Message() << "input " << c.input << ", output " << c.output
                                      << ", chunk " << c.chunk);
    const report::Report r = sim::report_of(one_request(c.input, c.output, c.chunk));
    const double P = c.prefills, O = c.output;
    // Without a prefill the first decode iteration makes the first token.
    const double decodes = P > 0 ? O - 1 : O;
    const double iterations = P + decodes;
    const double ttft = P > 0 ? P * T : T;
    EXPECT_EQ(client(r, 0).samples, std::vector<double>{ttft});
    EXPECT_EQ(client(r, 2).samples, std::vector<double>{iterations * T});
    if (O >= 2)
      EXPECT_EQ(client(r, 1).samples, std::vector<double>{T});
    else
      EXPECT_TRUE(client(r, 1).samples.empty());
    const report::StageReport& row = r.stages[0];
    EXPECT_EQ(row.iterations, iterations);
    EXPECT_EQ(row.completed, (P > 0 ? 1u : 0u) + (decodes > 0 ? 1u : 0u));
    EXPECT_DOUBLE_EQ(row.prefill_only, P / iterations);
    EXPECT_DOUBLE_EQ(row.decode_only, decodes / iterations);
    EXPECT_EQ(row.mixed, 0);
    EXPECT_DOUBLE_EQ(row.mean_decodes, decodes / iterations);
    EXPECT_TRUE(support::Same(row.mean_decode_batch, decodes > 0 ? 1 : kNaN));
    EXPECT_TRUE(support::Same(row.mean_decode_step, decodes > 0 ? T : kNaN));
    // O - 1 gaps between O tokens, each one iteration long.
    const double gaps = O >= 2 ? T : kNaN;
    EXPECT_TRUE(support::Same(row.mean_itl, gaps));
    EXPECT_TRUE(support::Same(row.itl_p50, gaps));
    EXPECT_TRUE(support::Same(row.itl_p99, gaps));
    EXPECT_FALSE(row.idle_with_work);
    EXPECT_EQ(r.end, iterations * T);
  }
}

// An engine's own `run … prefill` and `run … decode` count as a request's
// jobs do: a decode that starts when its prefill has just ended makes the
// first token at that instant, and each decode token after it is one more.
TEST(Requests, RunsOfPrefillAndDecodeMakeTheTurnsTokens) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{1};
  p.arrivals = 1;
  ir::CStep s = step();
  s.cost = num(T);
  std::size_t e = b.engine("e", std::move(s));
  b.in_session(turn());
  ir::CStmt prefill = run(ref(e), cost(stage_target(e), num(8)));
  std::get<ir::CStmt::Run>(prefill).mode = ir::RunMode::Prefill;
  ir::CStmt decode = run(ref(e), cost(stage_target(e), num(3)));
  std::get<ir::CStmt::Run>(decode).mode = ir::RunMode::Decode;
  b.in_server(std::move(prefill));
  b.in_server(std::move(decode));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(client(r, 0).samples, std::vector<double>{T});
  EXPECT_EQ(client(r, 1).samples, std::vector<double>{T});
  EXPECT_EQ(client(r, 2).samples, std::vector<double>{4 * T});
  EXPECT_EQ(r.stages[0].iterations, 4u);
  EXPECT_EQ(r.stages[0].mean_itl, T);
}

// A request records that it reused nothing and prefilled its input, when it
// was admitted and when its first token came.
TEST(Requests, RecordsOfARequestClauseWithoutPools) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{1};
  p.arrivals = 1;
  ir::CStep s = step();
  s.cost = num(T);
  s.chunk = num(4);
  std::size_t pause = b.delay("pause");
  std::size_t e = b.engine("e", std::move(s));
  b.request(e, {});
  const ir::RequestRecords records = b.step_of(e).request->records;
  std::size_t seen = b.observe("seen");
  b.in_server(run(ref(pause), cost(stage_target(pause), num(1))));
  b.in_server(request(ref(e), num(6), num(2)));
  for (std::size_t slot : {records.admitted, records.first, records.last_reused,
                           records.last_prefill})
    b.in_server(observe(seen, attr(slot)));
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(samples(r, "e.reused"), std::vector<double>{0});
  EXPECT_EQ(samples(r, "e.prefill"), std::vector<double>{6});
  // Admitted at 1, two prefill iterations, the first token at their end.
  EXPECT_EQ(samples(r, "seen"), (std::vector<double>{1, 1 + 2 * T, 0, 6}));
}

// A leg's tokens count in its parent's turn.
TEST(Requests, ALegsTokensCountInItsParentsTurn) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Poisson{1};
  p.arrivals = 1;
  ir::CStep s = step();
  s.cost = num(T);
  std::size_t e = b.engine("e", std::move(s));
  std::size_t leg = b.block();
  b.server(leg, request(ref(e), num(8), num(3)));
  b.in_session(turn());
  b.in_server(fork(leg));
  b.in_server(join());
  const report::Report r = sim::report_of(p);
  EXPECT_EQ(client(r, 0).samples, std::vector<double>{T});
  EXPECT_EQ(client(r, 1).samples, std::vector<double>{T});
  EXPECT_EQ(client(r, 2).samples, std::vector<double>{3 * T});
  EXPECT_EQ(sim::serials(client(r, 0)), std::vector<double>{0});
}

// A connector's save block runs as a frame of the session after the decode,
// with the saved amount in its attribute, and the request ends after it.
// (A connector saves only for requests that take pools; the interpreter
// runs this program as it stands, without validation.)
TEST(Requests, TheConnectorsSaveBlockRunsBeforeTheRequestEnds) {
  Builder b;
  auto& p = b.program();
  p.arrival = ir::CArrival::Batch{1};
  ir::CStep s = step();
  s.cost = num(T);
  std::size_t pause = b.delay("pause");
  std::size_t e = b.engine("e", std::move(s));
  b.request(e, {});
  const ir::CConnector& c =
      b.connector(e, std::nullopt, add(ctx(ir::CtxVar::Input), ctx(ir::CtxVar::Output)));
  const std::size_t saved = c.saved, block = c.save->block;
  std::size_t seen = b.observe("seen");
  b.server(block, observe(seen, attr(saved)));
  b.server(block, observe(seen, ctx(ir::CtxVar::Finished)));
  b.server(block, run(ref(pause), cost(stage_target(pause), num(1))));
  b.in_server(request(ref(e), num(5), num(2)));
  b.in_server(observe(seen, ctx(ir::CtxVar::Now)));
  ASSERT_FALSE(p.validate());
  auto r = interp::Interp(interp::Plan::lower(p), std::nullopt).run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(samples(*r, "seen"), (std::vector<double>{7, 1, 2 * T + 1}));
}

TEST(Requests, Errors) {
  struct Case {
    std::string name;
    double output;
    ir::CExpr worker;
    std::string message;
  };
  auto tokens = ctx(ir::CtxVar::Ntok);
  for (const Case& c : std::vector<Case>{
           {"below one token", 0.5, num(T),
            "`e (…, floor(wanted))`: the request generates 0, and a request generates at least "
            "one token"},
           {"a worker of NaN", 2, div(num(0), sub(tokens, tokens)),
            "engine `e`: its `worker` is 0 for an iteration of 3 tokens; an iteration that "
            "schedules tokens lasts a positive time"},
           {"a worker of 0", 2, mul(tokens, num(0)),
            "engine `e`: its `worker` is 0 for an iteration of 3 tokens; an iteration that "
            "schedules tokens lasts a positive time"},
           {"a negative worker", 2, sub(num(0.5), tokens),
            "engine `e`: its `worker` is 0 for an iteration of 3 tokens; an iteration that "
            "schedules tokens lasts a positive time"},
       }) {
    SCOPED_TRACE(c.name);
    Builder b;
    auto& p = b.program();
    p.arrival = ir::CArrival::Batch{1};
    ir::CStep s = step();
    s.cost = c.worker;
    std::size_t e = b.engine("e", std::move(s));
    std::size_t wanted = b.attr("wanted");
    b.in_server(set(wanted, num(c.output)));
    b.in_server(request(ref(e), num(3), call(ir::Fun::Floor, {arg(attr(wanted))})));
    EXPECT_EQ(sim::error_of(p), c.message);
  }
}

}  // namespace
