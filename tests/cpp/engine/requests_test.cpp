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

}  // namespace
