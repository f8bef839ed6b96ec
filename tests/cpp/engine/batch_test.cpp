// An iteration's batch alone: its sums are those of its pieces in plan
// order, bit for bit, as pieces come, after pieces go and after it is
// cleared or swapped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/batch.h"

namespace {

using interp::Batch;
using interp::JobHandle;
using interp::PlanEntry;

PlanEntry piece(uint64_t job, double tokens, bool decode, double kv, double attention = 0) {
  PlanEntry p;
  p.job = JobHandle(job);
  p.tokens = tokens;
  p.decode = decode;
  p.kv = kv;
  p.attention = attention;
  return p;
}

// The sums as a list, to compare whole: tokens, attention, decoders,
// prefilled, the decoders' KV, the prefills' KV.
std::vector<double> sums(const Batch::Sums& s) {
  return {s.tokens, s.attention, s.decoders, s.prefilled, s.kv_decode, s.kv_prefill};
}

std::vector<uint64_t> jobs(const Batch& b) {
  std::vector<uint64_t> out;
  for (const PlanEntry& p : b) out.push_back(p.job.value());
  return out;
}

// Sums that differ by the order of their terms: 1e16 + 1 + 1 is 1e16 in
// doubles, 1 + 1 is 2. Taking the first piece out must sum the rest again,
// not subtract it (which leaves 0).
TEST(Batch, SumsArePlanOrderSumsAfterPiecesComeAndGo) {
  struct Case {
    std::string name;
    std::vector<PlanEntry> pieces;
    uint64_t gone;  // the job withdrawn, or 0 for none
    std::vector<double> want;
    std::vector<uint64_t> left;
  };
  const std::vector<Case> cases = {
      {"decoders as they came",
       {piece(1, 1, true, 1e16), piece(2, 1, true, 1), piece(3, 1, true, 1)},
       0,
       {3, 0, 3, 0, 1e16, 0},
       {1, 2, 3}},
      {"the first decoder gone",
       {piece(1, 1, true, 1e16), piece(2, 1, true, 1), piece(3, 1, true, 1)},
       1,
       {2, 0, 2, 0, 2, 0},
       {2, 3}},
      {"a prefill among decoders",
       {piece(1, 1, true, 32), piece(2, 512, false, 1024, 131072), piece(3, 1, true, 48)},
       0,
       {514, 131072, 2, 512, 80, 1024},
       {1, 2, 3}},
      {"the prefill gone",
       {piece(1, 1, true, 32), piece(2, 512, false, 1024, 131072), piece(3, 1, true, 48)},
       2,
       {2, 0, 2, 0, 80, 0},
       {1, 3}},
      {"a job the batch does not run",
       {piece(1, 1, true, 32)},
       9,
       {1, 0, 1, 0, 32, 0},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b;
    for (const PlanEntry& p : c.pieces) b.add(p);
    if (c.gone != 0) b.withdraw(JobHandle(c.gone));
    EXPECT_EQ(jobs(b), c.left);
    EXPECT_EQ(sums(b.sums()), c.want);
    EXPECT_EQ(sums(b.sums()), sums(b.summed()));
  }
}

TEST(Batch, ClearedAndSwappedBatchesKeepTheirSums) {
  Batch planned, running;
  running.add(piece(7, 1, true, 16));
  planned.add(piece(1, 1, true, 32));
  planned.add(piece(2, 100, false, 200, 5000));
  planned.swap(running);
  EXPECT_EQ(jobs(running), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(sums(running.sums()), (std::vector<double>{101, 5000, 1, 100, 32, 200}));
  EXPECT_EQ(jobs(planned), (std::vector<uint64_t>{7}));
  planned.clear();
  EXPECT_TRUE(planned.empty());
  EXPECT_EQ(sums(planned.sums()), (std::vector<double>{0, 0, 0, 0, 0, 0}));
  planned.add(piece(3, 1, true, 8));
  EXPECT_EQ(sums(planned.sums()), (std::vector<double>{1, 0, 1, 0, 8, 0}));
}

}  // namespace
