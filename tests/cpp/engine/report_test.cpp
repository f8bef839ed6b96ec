#include "engine/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
  r.stages = {stage("front", std::nullopt), stage("w", 0), stage("w", 1), stage("w", 2),
              stage("w", 3), stage("back", std::nullopt)};
  r.pools = {pool("kv", 0), pool("kv", 1), pool("host", std::nullopt)};

  ASSERT_NE(r.stage("w"), nullptr);
  EXPECT_EQ(r.stage("w"), &r.stages[1]);
  EXPECT_EQ(r.stage("back"), &r.stages[5]);
  EXPECT_EQ(r.stage("W"), nullptr);
  EXPECT_EQ(r.stage("kv"), nullptr);
  auto members = r.stages_named("w");
  ASSERT_EQ(members.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(members[i]->index, std::optional<uint32_t>(i));
  EXPECT_TRUE(r.stages_named("w[0]").empty());

  EXPECT_EQ(r.pool("kv"), &r.pools[0]);
  EXPECT_EQ(r.pool("host"), &r.pools[2]);
  EXPECT_EQ(r.pool("front"), nullptr);
  EXPECT_EQ(r.pools_named("kv"), (std::vector<const report::PoolReport*>{&r.pools[0], &r.pools[1]}));
  EXPECT_TRUE(r.pools_named("").empty());
}

TEST(ReportJson, MemberIndex) {
  EXPECT_EQ(report::json_index(std::nullopt), "null");
  EXPECT_EQ(report::json_index(0), "0");
  EXPECT_EQ(report::json_index(4294967295u), "4294967295");
}

}  // namespace
