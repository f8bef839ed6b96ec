// Tables of cases for validation's statement checks: each case changes a
// fresh fixture, then `validate_statements` must pass, or fail with the whole
// message at the position (never at a declaration).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"

namespace statement_cases {

struct Expect {
  std::string message;  // empty: passes
  std::optional<ir::StmtPos> at = std::nullopt;
};

template <class Fixture>
struct Case {
  const char* name;
  std::function<void(Fixture&)> build;
  Expect expect;
};

template <class Fixture>
void run(const std::vector<Case<Fixture>>& cases) {
  for (const Case<Fixture>& c : cases) {
    Fixture f;
    c.build(f);
    const ir::Program::Check got = f.p().validate_statements();
    if (c.expect.message.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.expect.message) << c.name;
    EXPECT_EQ(got.error().at, c.expect.at) << c.name;
    EXPECT_EQ(got.error().decl, std::nullopt) << c.name;
  }
}

}  // namespace statement_cases
