/*
 * Checks a report's lookups by name and the exact JSON text it writes. The lookup test compares
 * addresses, since the results point into the report's own vectors. The JSON tests compare whole
 * strings, so key order, spacing, number format and escaping all count. Rows come from small
 * helpers that fill in some fields and leave the rest at their defaults, which the expected text
 * then shows.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// JSON has no NaN or infinity; the tests below expect null for both, and for minus infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only the two identifying fields. The expected text below relies on the others defaulting to
// 0 or false.
report::StageReport stage(std::string name, std::optional<uint32_t> index) {
  report::StageReport row;
  row.name = std::move(name);
  row.index = index;
  return row;
}

report::PoolReport pool(std::string name, std::optional<uint32_t> index) {
  report::PoolReport row;
  row.name = std::move(name);
  row.index = index;
  return row;
}

TEST(Report, LookupsByExactName) {
  report::Report r;
  // The four rows named w sit at positions 1 to 4 with indexes 0 to 3, so a lookup that confused
  // position with index would be caught.
  r.stages = {stage("front", std::nullopt), stage("w", 0), stage("w", 1), stage("w", 2),
              stage("w", 3), stage("back", std::nullopt)};
  r.pools = {pool("kv", 0), pool("kv", 1), pool("host", std::nullopt)};

  ASSERT_NE(r.stage("w"), nullptr);
  // A name shared by several rows gives the first in vector order, here position 1.
  EXPECT_EQ(r.stage("w"), &r.stages[1]);
  EXPECT_EQ(r.stage("back"), &r.stages[5]);
  // Case matters, and a pool's name is not found among the stages.
  EXPECT_EQ(r.stage("W"), nullptr);
  EXPECT_EQ(r.stage("kv"), nullptr);
  auto members = r.stages_named("w");
  // Stops the test on a wrong size, because the loop reads members[0] to members[3].
  ASSERT_EQ(members.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(members[i]->index, std::optional<uint32_t>(i));
  // The index is held apart from the name, so a name with the index in brackets matches nothing.
  EXPECT_TRUE(r.stages_named("w[0]").empty());

  EXPECT_EQ(r.pool("kv"), &r.pools[0]);
  EXPECT_EQ(r.pool("host"), &r.pools[2]);
  EXPECT_EQ(r.pool("front"), nullptr);
  // Comparing pointers checks both which rows are returned and that they keep the vector's order.
  EXPECT_EQ(r.pools_named("kv"),
            (std::vector<const report::PoolReport*>{&r.pools[0], &r.pools[1]}));
  EXPECT_TRUE(r.pools_named("").empty());
}

TEST(ReportJson, MemberIndex) {
  EXPECT_EQ(report::json_index(std::nullopt), "null");
  EXPECT_EQ(report::json_index(0), "0");
  // The largest uint32_t, 2^32 - 1; passing through a signed 32-bit type would print -1.
  EXPECT_EQ(report::json_index(4294967295u), "4294967295");
}

// Serves both the observes and the client rows, which are written alike. The lists samples and
// marks stay empty unless a test fills them.
report::ObserveReport observe(std::string name, uint64_t count, double mean, double ci, double cv2,
                              double p99) {
  report::ObserveReport row;
  row.name = std::move(name);
  row.count = count;
  row.mean = mean;
  row.ci = ci;
  row.cv2 = cv2;
  row.p99 = p99;
  return row;
}

TEST(ReportJson, EmptyReport) {
  // Empty containers are still written, as {} or [], and only claims is left out. The version is
  // spelled out here and in the next test, so a change to it touches both.
  EXPECT_EQ(report::Report{}.json(),
            "{\"kelv_version\":\"0.1.7-dev.3\",\"horizon\":0,\"end\":0,\"warmup\":0,\"seed\":0,"
            "\"events\":0,\"arrivals\":0,\"ended\":0,\"turns\":0,\"mean_live\":0,\"observes\":{},"
            "\"client\":{},\"gauges\":{},\"stages\":[],\"pools\":[]}");
}

TEST(ReportJson, HandBuiltReport) {
  report::Report r;
  // Large and small numbers are written without an exponent: this one as 1 and 21 zeros, the
  // warmup of 1e-7 as 0.0000001.
  r.horizon = 1e21;
  // The sum is not the double nearest 0.3, so it takes 17 significant digits, 0.30000000000000004,
  // to read back as the same value.
  r.end = 0.1 + 0.2;
  r.warmup = 1e-7;
  // This is 2^64 - 1. A double would round it up to 2^64, so the seed has to be written as an
  // integer.
  r.seed = 18446744073709551615u;
  r.events = 5;
  r.arrivals = 3;
  r.ended = 2;
  r.turns = 4;
  // Negative zero keeps its sign and is written as -0.
  r.mean_live = -0.0;
  r.observes = {observe("lat", 0, kNaN, kInf, kNaN, kNaN), observe("tok", 41, 2.5, 0.125, 0, 3)};
  r.observes[1].samples = {1, 2, 3};  // the per-sample lists are not written
  r.observes[1].marks = {{0, 1, 2}, {1, 1, 2}, {2, 1, 2}};
  r.client = {observe("ttft", 3, 1, kInf, 0.5, 1.5), observe("tpot", 3, 0.01, kInf, -kInf, 0.02),
              observe("response", 3, 10, kInf, 0.25, 12)};
  report::GaugeReport g;
  g.name = "g";
  g.mean = 1.5;
  g.ci = 0;
  g.min = 1;
  g.max = 2;
  g.points = {{0, 1}, {5, 2}};
  // Values are matched to members by position, so reordering the members of GaugeReport would
  // shift them. The infinite ci, min and max each become null, while the mean stays 0.
  report::GaugeReport h{"h", 0, kInf, kInf, -kInf, {}};
  r.gauges = {g, h};
  r.claims = {
      {"c\"1", report::ClaimKind::EveryIteration, report::ClaimResult::Fails, 10, 2, 3.5,
       std::nullopt},
      {"late", report::ClaimKind::AtEnd, report::ClaimResult::NotEvaluated, 0, 0, std::nullopt,
       "2 \"live\"\nat\tthe\\end\x01"},
  };
  report::StageReport front = stage("front", std::nullopt);
  front.mean_number = 0.5;
  front.utilization = 0.25;
  front.completed = 7;
  front.throughput = 0.07;
  front.mean_wait = kNaN;
  front.mean_service = 1;
  front.mean_decode_batch = kNaN;
  front.mean_decode_step = kNaN;
  front.mean_itl = kNaN;
  front.itl_p50 = kNaN;
  front.itl_p99 = kNaN;
  report::StageReport worker = stage("w", 3);
  worker.iterations = 12;
  worker.prefill_only = 0.1;
  worker.decode_only = 0.6;
  worker.mixed = 0.2;
  worker.mean_decodes = 3.5;
  worker.mean_decode_batch = 4;
  worker.mean_decode_step = 0.02;
  worker.mean_itl = 0.021;
  worker.itl_p50 = 0.02;
  worker.itl_p99 = 0.05;
  worker.idle_with_work = true;
  r.stages = {front, worker, stage("we\"ird\\\x1f\x7f\xc3\xa9", std::nullopt)};
  report::PoolReport kv = pool("kv", 1);
  kv.mean_used = 100.25;
  kv.mean_cached = 3;
  kv.mean_queue = 0.5;
  kv.mean_holders = 2;
  kv.mean_wait = kNaN;
  kv.admissions = 9;
  kv.evicted_entries = 4;
  kv.evicted_units = 64;
  kv.preemptions = 1;
  kv.spills = 2;
  kv.rejected = 3;
  kv.stuck = 5;
  kv.over_cap = report::OverCap{"q[1]", 12};
  kv.growing_at_end = 1;
  kv.growing_stalled = true;
  report::PoolReport host = pool("ho\nst", std::nullopt);
  // An infinite need turns only that number into null; the over_cap object and its queue are still
  // written.
  host.over_cap = report::OverCap{"a\"q", kInf};
  r.pools = {kv, host};

  // Adjacent literals join into one line of text. Escapes are doubled here: a quote inside a name
  // is \" in the JSON and so \\\" in the source.
  std::string want =
      "{\"kelv_version\":\"0.1.7-dev.3\",\"horizon\":1000000000000000000000,"
      "\"end\":0.30000000000000004,\"warmup\":0.0000001,\"seed\":18446744073709551615,"
      "\"events\":5,\"arrivals\":3,\"ended\":2,\"turns\":4,\"mean_live\":-0,"
      "\"observes\":{\"lat\":{\"count\":0,\"mean\":null,\"ci\":null,\"cv2\":null,\"p99\":null},"
      "\"tok\":{\"count\":41,\"mean\":2.5,\"ci\":0.125,\"cv2\":0,\"p99\":3}},"
      "\"client\":{\"ttft\":{\"count\":3,\"mean\":1,\"ci\":null,\"cv2\":0.5,\"p99\":1.5},"
      "\"tpot\":{\"count\":3,\"mean\":0.01,\"ci\":null,\"cv2\":null,\"p99\":0.02},"
      "\"response\":{\"count\":3,\"mean\":10,\"ci\":null,\"cv2\":0.25,\"p99\":12}},"
      "\"gauges\":{\"g\":{\"mean\":1.5,\"ci\":0,\"min\":1,\"max\":2},"
      "\"h\":{\"mean\":0,\"ci\":null,\"min\":null,\"max\":null}},"
      "\"claims\":[{\"name\":\"c\\\"1\",\"kind\":\"every_iteration\",\"result\":\"fails\","
      "\"checked\":10,\"failures\":2,\"first\":3.5,\"note\":null},"
      "{\"name\":\"late\",\"kind\":\"at_end\",\"result\":\"not_evaluated\",\"checked\":0,"
      "\"failures\":0,\"first\":null,\"note\":\"2 \\\"live\\\"\\nat\\tthe\\\\end\\u0001\"}],"
      "\"stages\":[{\"name\":\"front\",\"index\":null,\"mean_number\":0.5,\"utilization\":0.25,"
      "\"completed\":7,\"throughput\":0.07,\"mean_wait\":null,\"mean_service\":1,"
      "\"iterations\":0,\"prefill_only\":0,\"decode_only\":0,\"mixed\":0,\"mean_decodes\":0,"
      "\"mean_decode_batch\":null,\"mean_decode_step\":null,\"mean_itl\":null,\"itl_p50\":null,"
      "\"itl_p99\":null,\"idle_with_work\":false},"
      "{\"name\":\"w\",\"index\":3,\"mean_number\":0,\"utilization\":0,\"completed\":0,"
      "\"throughput\":0,\"mean_wait\":0,\"mean_service\":0,\"iterations\":12,"
      "\"prefill_only\":0.1,\"decode_only\":0.6,\"mixed\":0.2,\"mean_decodes\":3.5,"
      "\"mean_decode_batch\":4,\"mean_decode_step\":0.02,\"mean_itl\":0.021,\"itl_p50\":0.02,"
      "\"itl_p99\":0.05,\"idle_with_work\":true},"
      "{\"name\":\"we\\\"ird\\\\\\u001f\x7f\xc3\xa9\",\"index\":null,\"mean_number\":0,"
      "\"utilization\":0,\"completed\":0,\"throughput\":0,\"mean_wait\":0,\"mean_service\":0,"
      "\"iterations\":0,\"prefill_only\":0,\"decode_only\":0,\"mixed\":0,\"mean_decodes\":0,"
      "\"mean_decode_batch\":0,\"mean_decode_step\":0,\"mean_itl\":0,\"itl_p50\":0,"
      "\"itl_p99\":0,\"idle_with_work\":false}],"
      "\"pools\":[{\"name\":\"kv\",\"index\":1,\"mean_used\":100.25,\"mean_cached\":3,"
      "\"mean_queue\":0.5,\"mean_holders\":2,\"mean_wait\":null,\"admissions\":9,"
      "\"evicted_entries\":4,\"evicted_units\":64,\"preemptions\":1,\"spills\":2,"
      "\"rejected\":3,\"stuck\":5,\"over_cap\":{\"queue\":\"q[1]\",\"need\":12},"
      "\"growing_at_end\":1,\"growing_stalled\":true},"
      "{\"name\":\"ho\\nst\",\"index\":null,\"mean_used\":0,\"mean_cached\":0,\"mean_queue\":0,"
      "\"mean_holders\":0,\"mean_wait\":0,\"admissions\":0,\"evicted_entries\":0,"
      "\"evicted_units\":0,\"preemptions\":0,\"spills\":0,\"rejected\":0,\"stuck\":0,"
      "\"over_cap\":{\"queue\":\"a\\\"q\",\"need\":null},\"growing_at_end\":0,"
      "\"growing_stalled\":false}]}";
  EXPECT_EQ(r.json(), want);

  // Without claims the key is absent: the gauges object runs into the stages.
  r.claims.clear();
  std::string without = r.json();
  // The bare word is enough to search for, since no name or note in this report contains it.
  EXPECT_EQ(without.find("claims"), std::string::npos);
  EXPECT_NE(without.find("\"max\":null}},\"stages\":[{"), std::string::npos);
}

}  // namespace
