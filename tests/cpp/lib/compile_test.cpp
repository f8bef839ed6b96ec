// What the compile drivers take from the caller's overrides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/compile.h"

namespace {

TEST(Compile, OverriddenNames) {
  linker::Overrides o;
  o.sets = {{"n", ast::Expr::Num{4}}, {"rate", ast::Expr::Var{"n"}}, {"n", ast::Expr::Num{5}}};
  // In the order given, a name set twice listed twice.
  EXPECT_EQ(kelv::overridden(o), (std::vector<std::string>{"n", "rate", "n"}));
  EXPECT_TRUE(kelv::overridden({}).empty());
}

}  // namespace
