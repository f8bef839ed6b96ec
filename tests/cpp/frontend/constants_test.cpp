// Constant evaluation as the parser folds: `checker::Lets` over the `let`s
// folded so far, with the rules both folding tables share.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/num.h"
#include "frontend/ast_build.h"
#include "frontend/ast_text.h"
#include "frontend/parser.h"

namespace {

using checker::Folded;
using checker::LetValue;
using checker::Lets;

// NaN is unequal even to itself, so the tests compare the displayed text rather than the doubles.
const double kNan = std::nan("");

// A text that does not parse records a test failure without stopping the test. The default-built
// expression returned then only lets the remaining cases run, and its fold result means nothing.
ast::Expr parsed(const std::string& text) {
  parser::Parsed<ast::Expr> e = parser::parse_expr(text);
  if (!e) ADD_FAILURE() << text << ": " << checker::display(e.error());
  return e ? std::move(*e) : ast::Expr{};
}

// A value as its number display, an error as its message and position.
template <class T>
std::string shown(const lang::Folding<T>& v) {
  if (v) {
    // Only a fold to a number shows its value. Any other successful result, such as the vector
    // from `over_terms`, shows as the word `terms`, so one helper serves both kinds and their
    // errors.
    if constexpr (std::is_same_v<T, double>) return base::show_number(*v);
    else return "terms";
  }
  const lang::LinkError& e = v.error();
  // Checked here so that every error passing through this helper is also held to carry no code.
  EXPECT_EQ(e.code, std::nullopt);
  // The position is written as line:column.length and is left out when the error has no span. In
  // `1 + y` the `y` gives @1:5.1.
  return diagnostic::words(e.message) + (e.span ? base::fmt(" @{}:{}.{}", e.span->line, e.span->col, e.span->len) : "");
}

// Each call builds its own `Lets`, so the count of aggregate terms starts at zero for each case
// and no case uses up another's allowance.
std::string fold(const std::string& text, const Folded& table = {}) {
  Lets lets(table);
  return shown(lets.eval_const(parsed(text)));
}

// Starts with a newline because the help follows the message directly. `shown` appends the
// position after the whole text, so it lands at the end of this help line.
const std::string kNanHelp = "\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";

// An aggregate's index starts at 0: with `x` at 4, the inner sums have 1, 2, 3 and 4 terms, giving
// 10. NaN counts as true in a condition, is skipped by `min` and `max`, and carries through `sum`.
// The two last cases stand exactly at the limit of 4096 terms, once in one aggregate and once
// split over two.
TEST(Constants, Values) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 + 2 * 3", "7"},
      {"inf", "inf"},
      {"-inf", "-inf"},
      {"inf - inf", "NaN"},
      {"0/0", "NaN"},
      {"1/0", "inf"},
      {"2 ^ 10", "1024"},
      {"1 < 2", "1"},
      {"2 <= 1", "0"},
      {"(0/0) == (0/0)", "0"},
      {"(0/0) != (0/0)", "1"},
      {"(0/0) && 1", "1"},
      {"0 || 0", "0"},
      {"!0", "1"},
      {"!(0/0)", "0"},
      {"(0/0) ? 1 : 2", "1"},
      {"0 ? now : 3", "3"},
      {"1 ? 2 : now", "2"},
      {"min(0/0, 4)", "4"},
      {"max(-0, 0)", "0"},
      {"sqrt(x)", "2"},
      {"floor(x, 3)", "3"},
      {"sum i in 3 (i * 2)", "6"},
      {"max i in 3 (i == 1 ? 0/0 : i)", "2"},
      {"min i in 3 (i == 0 ? 0/0 : i)", "1"},
      {"sum i in 3 (i == 1 ? 0/0 : i)", "NaN"},
      {"sum i in x (sum j in (i + 1) (1))", "10"},
      {"sum i in 2 (sum i in 3 (i))", "6"},
      {"sum i in 2048 (1) + sum j in 2048 (1)", "4096"},
      {"sum i in 4096 (1)", "4096"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(fold(text, {{"x", 4}}), want) << text;
  // A name reads the last `let` of that name.
  EXPECT_EQ(fold("n", {{"n", 1}, {"m", 5}, {"n", 2}}), "2");
}

// Terms are counted before they are folded, across the whole expression. In the nested case the
// outer 4096 are counted first, then the first inner aggregate brings the total to 8192 and is the
// one refused. The count 1e308 is likewise refused by its size, not by running through it.
TEST(Constants, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"now", "`now` is not a `let` constant @1:1.3"},
      {"1 + y", "`y` is not a `let` constant @1:5.1"},
      // A bare name argument is no located node: the call's span holds.
      {"1 + max(2, y)", "`y` is not a `let` constant @1:5.3"},
      {"max(2, y + 1)", "`y` is not a `let` constant @1:8.1"},
      {"max(2, P[1])", "`max` reads `P[…]` @1:1.3"},
      {"2 * ~exp(1)", "a constant cannot sample @1:6.3"},
      {"blocksize(kv)",
       "`blocksize` is not a constant: in a constant position (a `let`, `cap`, `block`, an array size, `horizon`, "
       "a rate) name the value with a `let` both use @1:1.9"},
      {"pow(2, 3)", "unknown function `pow`: `pow(x, y)` is now `x ^ y` @1:1.3"},
      {"foo(1)", "unknown function `foo` @1:1.3"},
      {"used(p)", "`used` with 1 argument(s) is not a constant function @1:1.4"},
      {"cost(x, 1)", "`cost` with 2 argument(s) is not a constant function @1:1.4"},
      {"cost(1)", "`cost` with 1 argument(s) is not a constant function @1:1.4"},
      {"total(x)", "`total` with 1 argument(s) is not a constant function @1:1.5"},
      {"min(1)", "`min` with 1 argument(s) is not a constant function @1:1.3"},
      {"sum i in 0 (1)", "`sum i in`'s count must be a positive integer, found 0 @1:1.3"},
      {"sum i in 2.5 (1)", "`sum i in`'s count must be a positive integer, found 2.5 @1:1.3"},
      {"max k in (0 - 1) (1)", "`max k in`'s count must be a positive integer, found -1 @1:1.3"},
      {"sum i in inf (1)", "`sum i in`'s count must be a positive integer, found inf @1:1.3"},
      {"sum i in (0/0) (1)", "`sum i in`'s count is NaN" + kNanHelp + " @1:1.3"},
      {"sum i in nan (1)", "`sum i in`'s count is NaN" + kNanHelp + " @1:10.3"},
      {"sum i in 4096 (1) + sum j in 1 (1)",
       "`sum j in`: the program's aggregates write out 4097 terms, at most 4096 @1:21.3"},
      {"sum i in 4096 (sum j in 4096 (1))",
       "`sum j in`: the program's aggregates write out 8192 terms, at most 4096 @1:16.3"},
      {"sum i in 1e308 (1)", "`sum i in`: the program's aggregates write out " + base::show_number(1e308) +
                                 " terms, at most 4096 @1:1.3"},
      {"sum i in 3 (i == 2 ? now : 1)", "`now` is not a `let` constant @1:22.3"},
  };
  // The table holds `nan` alone, so names such as `p` and `x` are not constants here. `used(p)`
  // and `cost(x, 1)` still report the function, which shows that the call is judged before its
  // arguments.
  for (const auto& [text, want] : cases) EXPECT_EQ(fold(text, {{"nan", kNan}}), want) << text;
}

// The label given is used only when the value is NaN. Other errors come through unchanged, and an
// infinity is an accepted value.
TEST(Constants, NamedRefusesNaN) {
  const Folded none, table = {{"x", kNan}};
  Lets lets(none);
  Lets with_x(table);
  EXPECT_EQ(shown(lets.eval_const_named(parsed("inf - inf"), "`let t`")), "`let t` is NaN" + kNanHelp);
  EXPECT_EQ(shown(with_x.eval_const_named(parsed("x"), "pool `kv`: cap")), "pool `kv`: cap is NaN" + kNanHelp + " @1:1.1");
  EXPECT_EQ(shown(lets.eval_const_named(parsed("y"), "`let t`")), "`y` is not a `let` constant @1:1.1");
  EXPECT_EQ(shown(lets.eval_const_named(parsed("-inf"), "`let t`")), "-inf");
}

TEST(Constants, IndexClash) {
  const Folded table = {{"i", 3}};
  Lets lets(table);
  EXPECT_FALSE(lets.clashed());
  // The count is not folded: `now` would fail otherwise.
  EXPECT_EQ(shown(lets.eval_const(parsed("1 + sum i in now (i)"))),
            "`sum i in`: `i` is also a `let` constant\nhelp: give the index a name of its own @1:5.3");
  // The flag stays readable after the fold has failed, and it belongs to this `Lets`: `other`,
  // over the same table, starts without it.
  EXPECT_TRUE(lets.clashed());
  Lets other(table);
  // Reading a constant `i` in the count is no clash, since only the index name is checked. The
  // count is 3, so the sum is 0 + 1 + 2.
  EXPECT_EQ(shown(other.eval_const(parsed("sum j in i (j)"))), "3");
  EXPECT_FALSE(other.clashed());
  EXPECT_EQ(other.index_clash("j", diagnostic::Source::Main), std::nullopt);
  EXPECT_EQ(other.index_clash("i", diagnostic::Source::Main), "a `let` constant");
  // The direct query sets the flag too, not only a fold that meets the clash.
  EXPECT_TRUE(other.clashed());
  // Only a `let` of the index's own file clashes: the other file of a pair
  // may name its own `let` so.
  const Folded workload = {{"i", 3, false, diagnostic::Source::Workload}};
  Lets paired(workload);
  EXPECT_EQ(paired.index_clash("i", diagnostic::Source::Main), std::nullopt);
  EXPECT_FALSE(paired.clashed());
  EXPECT_EQ(paired.index_clash("i", diagnostic::Source::Workload), "a `let` constant");
}

TEST(Constants, EachFoldHasItsOwnTerms) {
  const ast::Expr e = parsed("sum i in 4096 (1)");
  const Folded none;
  Lets first(none);
  EXPECT_EQ(shown(first.eval_const(e)), "4096");
  // The same expression fails the second time because the total runs on over the life of a `Lets`:
  // 4096 + 4096 is 8192.
  EXPECT_EQ(shown(first.eval_const(e)), "`sum i in`: the program's aggregates write out 8192 terms, at most 4096 @1:1.3");
  Lets second(none);
  EXPECT_EQ(shown(second.eval_const(e)), "4096");
}

TEST(Constants, Terms) {
  using namespace ast_build;
  const Folded none;
  Lets lets(none);
  // An inner aggregate over the same index shadows it.
  const ast::Expr body = add(var("i"), over(ast::Agg::Sum, "i", num(2), var("i")));
  // Each term is a copy of the body with the index replaced by 0, 1 and 2. The inner sums are
  // written out unfolded, so only 3 terms are counted here.
  lang::Folding<std::vector<ast::Expr>> terms = lets.over_terms(ast::Agg::Max, "i", diagnostic::Source::Main, num(3), body);
  ASSERT_TRUE(terms);
  std::vector<std::string> texts;
  for (const ast::Expr& t : *terms) texts.push_back(ast_text::text(t));
  EXPECT_EQ(texts, (std::vector<std::string>{"(+ 0 (sum i 2 i))", "(+ 1 (sum i 2 i))", "(+ 2 (sum i 2 i))"}));
  // `over_terms` draws on the same running total: the 3 terms from above and these 4094 make 4097.
  // The count was built, not parsed, so the message has no position.
  EXPECT_EQ(shown(lets.over_terms(ast::Agg::Max, "i", diagnostic::Source::Main, num(4094), body)),
            "`max i in`: the program's aggregates write out 4097 terms, at most 4096");
  EXPECT_EQ(shown(lets.over_terms(ast::Agg::Min, "k", diagnostic::Source::Main, num(0.5), body)),
            "`min k in`'s count must be a positive integer, found 0.5");
  EXPECT_EQ(ast_text::text(lang::bind_index(body, "i", 7)), "(+ 7 (sum i 2 i))");
}

TEST(Constants, UnreadFoldsItsExpression) {
  using namespace ast_build;
  const Folded none;
  Lets lets(none);
  // `now` would fail if it were folded; the arguments of `unread` are passed over and the result
  // is that of its expression, 5.
  EXPECT_EQ(shown(lets.eval_const(unread({arg(ref("now")), arg(var("now"))}, num(5)))), "5");
}

TEST(Constants, WhatTheLinkerFoldsAlike) {
  using namespace ast_build;
  // `c` is carried to the linker, `u` is not; the branch not taken is not
  // read.
  const Folded table = {{"c", 2, true}, {"u", 3, false}};
  // The flag beside each expression is the expected `as_linker`. It is false once a fold reads an
  // uncarried constant, and also for an aggregate or an `unread`, even when the only name in them
  // is the carried `c`. With `c` at 2, `c > 1` picks `c`, so `u` is never read.
  const std::vector<std::pair<ast::Expr, bool>> cases = {
      {parsed("c * 2 + max(c, 1)"), true},
      {parsed("c > 1 ? c : u"), true},
      {parsed("c + u"), false},
      {parsed("max(u, 1)"), false},
      {parsed("sum i in 2 (c)"), false},
      {unread({arg(ref("c"))}, num(5)), false},
  };
  for (const auto& [e, alike] : cases) {
    // A new `Lets` for each case, as `as_linker` reports on what that object has folded.
    Lets lets(table);
    ASSERT_TRUE(lets.eval_const(e)) << ast_text::text(e);
    EXPECT_EQ(lets.as_linker(), alike) << ast_text::text(e);
  }
  // A `let` written again that does not fold leaves the one before it to a
  // fold's reading, which the linker would not read.
  // Each source's `let`s are its own: the workload's `c` is another.
  constexpr diagnostic::Source kMain = diagnostic::Source::Main, kWorkload = diagnostic::Source::Workload;
  Folded again = {{"c", 2, true}, {"c", 3, true, kWorkload}};
  // Clears the carried mark of the main file's `c` but keeps its value, and leaves the workload's
  // `c` alone. A name with no entry, such as `d`, changes nothing.
  again.uncarry("c", kMain);
  again.uncarry("d", kMain);
  EXPECT_EQ(again.values(), (std::vector<LetValue>{{"c", 2, false}, {"c", 3, true, kWorkload}}));
  EXPECT_EQ(again.last("c", kWorkload)->value, 3);
  EXPECT_EQ(again.last("c", kMain)->value, 2);
  // `last` gives a null pointer when that source has no `let` of the name, so a caller must test
  // it before reading the value.
  EXPECT_EQ(again.last("e", kWorkload), nullptr);
}

TEST(Constants, TheDeepestTreesFold) {
  // An even number of signs leaves 2 positive. This and the two chains below nest about a thousand
  // levels deep, which both the parser and the fold must get through.
  std::string negations(1000, '-');
  EXPECT_EQ(fold(negations + "2"), "2");
  std::string chain = "1";
  for (int i = 0; i < 1000; ++i) chain += "+1";
  EXPECT_EQ(fold(chain), "1001");
  std::string calls;
  for (int i = 0; i < 999; ++i) calls += "abs(";
  calls += std::string("-3") + std::string(999, ')');
  EXPECT_EQ(fold(calls), "3");
}

}  // namespace
