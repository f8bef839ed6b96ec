// The size of trees and where substitution writes its copies, which the
// parser measures before it writes them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/parser.h"
#include "frontend/checker/copies.h"
#include "frontend/parser_fixture.h"

namespace {

using checker::Extent;

ast::Expr expression(std::string_view text) {
  parser::Parsed<ast::Expr> e = parser::parse_expr(text);
  if (!e) ADD_FAILURE() << text << ": " << diagnostic::render(e.error());
  return e ? *e : ast::Expr{};
}

TEST(Copies, ExtentOfExpressions) {
  const std::vector<std::pair<std::string, Extent>> cases = {
      {"3", {1, 0}},
      {"x", {2, 0}},                  // located
      {"a + b", {5, 1}},
      {"a + b * c", {8, 2}},
      {"-(-x)", {4, 2}},
      {"f(P[i], 2)", {6, 1}},         // a reference's index opens no level
      {"~d()", {2, 1}},
      {"c ? a : b", {7, 1}},
      {"sum i in 3 (i + 1)", {7, 2}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(checker::extent(expression(text)), want) << text;
  using namespace ast_build;
  EXPECT_EQ(checker::extent(unread({arg(ref("x")), arg(neg(num(1)))}, num(2))), (Extent{5, 2}));
}

TEST(Copies, ParsedTreesReachNoDeeperThanTheirParse) {
  // The grammar opens at least the levels the extent counts: a tree read at
  // the limit measures within it.
  for (const std::string& text : {std::string(1000, '-') + "x", "f(" + std::string(999, '-') + "x)",
                                  std::string(999, '-') + "x+x", std::string(999, '(') + "x" + std::string(999, ')') + "*y",
                                  "sum i in 2 (" + std::string(998, '!') + "i)"}) {
    parser::Parsed<ast::Expr> e = parser::parse_expr(text);
    ASSERT_TRUE(e) << text.substr(0, 20);
    EXPECT_LE(checker::extent(*e).levels, checker::kMaxDepth) << text.substr(0, 20);
  }
}

TEST(Copies, ExtentOfStatements) {
  const auto measured = [](std::string_view text) {
    parser::Parser p = parser_fixture::over(text);
    parser::Parsed<std::vector<ast::Stmt>> body = p.block();
    EXPECT_TRUE(body) << text;
    return body ? checker::extent(*body) : Extent{};
  };
  EXPECT_EQ(measured("{}"), (Extent{0, 0}));
  EXPECT_EQ(measured("{ loop { } }"), (Extent{1, 1}));
  EXPECT_EQ(measured("{ loop { set x = -y; } }"), (Extent{5, 2}));
  EXPECT_EQ(measured("{ if (c) { } else if (d) { join; } }"), (Extent{7, 2}));
  EXPECT_EQ(measured("{ hold P[i] (1) { join; } }"), (Extent{6, 1}));
}

struct Copy {
  std::size_t binding;
  std::size_t level;
  bool operator==(const Copy&) const = default;
};

TEST(Copies, WhereSubstitutionCopies) {
  using namespace ast_build;
  const std::vector<ast::NamedExpr> bindings = {named("a", num(1)), named("b", num(2)), named("a", num(3))};
  const auto copies = [&](const ast::Expr& e) {
    std::vector<Copy> found;
    EXPECT_TRUE(checker::each_copy(e, bindings, [&](std::size_t k, std::size_t level) {
      found.push_back({k, level});
      return true;
    }));
    return found;
  };
  EXPECT_EQ(copies(expression("a + -b")), (std::vector<Copy>{{0, 1}, {1, 2}}));
  EXPECT_EQ(copies(expression("f(a, P[b], c)")), (std::vector<Copy>{{0, 1}, {1, 1}}));
  // The index of an aggregate shadows a binding of its name in the body.
  EXPECT_EQ(copies(expression("sum a in b (a + b)")), (std::vector<Copy>{{1, 1}, {1, 2}}));
  EXPECT_EQ(copies(unread({arg(ref("a")), arg(var("b"))}, var("a"))), (std::vector<Copy>{{0, 1}, {1, 1}, {0, 1}}));
  // A visit that answers false stops the walk.
  std::size_t visits = 0;
  EXPECT_FALSE(checker::each_copy(expression("a + a + a"), bindings, [&](std::size_t, std::size_t) {
    ++visits;
    return false;
  }));
  EXPECT_EQ(visits, 1u);
  // The result of a substitution is what the walk measured.
  ast::Expr e = expression("a + -b");
  ast::substitute(e, bindings);
  EXPECT_EQ(ast_text::text(e), "(+ 1@1:1 (- 2@1:6))");
}

TEST(Copies, WhereBindingUnreadArgumentsCopies) {
  using namespace ast_build;
  const std::vector<ast::NamedExpr> bindings = {named("a", num(1))};
  parser::Parser p = parser_fixture::with_unread("{ set y = a + f(Unread (0, a)); loop { Unread (a, P[a]); } }");
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_TRUE(body) << diagnostic::render(body.error());
  std::vector<Copy> found;
  EXPECT_TRUE(checker::each_unread_copy(*body, bindings, [&](std::size_t k, std::size_t level) {
    found.push_back({k, level});
    return true;
  }));
  // Only the kept arguments take copies: in the call at level 2, then in the
  // loop's statement one level down (its index too).
  EXPECT_EQ(found, (std::vector<Copy>{{0, 3}, {0, 1}, {0, 1}}));
}

}  // namespace
