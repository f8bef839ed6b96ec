// The linker's constant evaluation: counts, index names that clash with the
// program's, one budget of aggregate terms for the whole link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;

// Shared tail of the NaN messages; a position, where there is one, is printed after it.
const std::string kNanHelp = "\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";

// Gives the count in decimal or the error as text, so one table can hold both outcomes. The second
// argument of `const_count` is the subject that opens its messages.
std::string count_of(linker::Linker& l, const ast::Expr& e) {
  lang::Folding<std::size_t> n = l.const_count(e, "the closed population");
  return n ? std::to_string(*n) : shown(n.error());
}

// Both ends of the range are accepted, and what matters is the value, not the spelling: `1e6` is a
// whole number and passes. A refused value is shown in the message as a number, with `-0` kept
// apart from `0`.
TEST(LinkConstants, Counts) {
  const ast::Program p = program();
  linker::Linker l(p);
  const std::string kBad = "the closed population is {}: a count is a whole number from 1 to 1000000";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "1"},
      {"1000000", "1000000"},
      {"1e6", "1000000"},
      {"0", base::fmt(kBad, "0")},
      {"-0", base::fmt(kBad, "-0")},
      {"1000001", base::fmt(kBad, "1000001")},
      {"2.5", base::fmt(kBad, "2.5")},
      {"inf", base::fmt(kBad, "inf")},
      {"-inf", base::fmt(kBad, "-inf")},
      {"1e300", base::fmt(kBad, base::show_number(1e300))},
      // NaN has its own message; at the expression when it is located.
      {"0/0", "the closed population is NaN" + kNanHelp},
      {"max(0/0, 0/0)", "the closed population is NaN" + kNanHelp + " @1:1.3"},
      {"now", "`now` is not a constant\nhelp: declare this constant or use the name of an existing constant @1:1.3"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(count_of(l, parsed(text)), want) << text;
}

// An index may not reuse a name that already means something in the program, whatever its kind.
// The program declares one name of each kind to clash with, and the table adds names the language
// supplies.
TEST(LinkConstants, IndexNamesThatClash) {
  ast::Program p = program();
  let(p, "k", "sum later in 2 (1)");
  let(p, "later", "1");
  pool(p, "kv");
  stage(p, "s");
  engine(p, "E", 1, {{"credit", "0"}});
  session_sets(p, {"x"});
  // A `let` declared after the one being folded counts too.
  EXPECT_EQ(outcome(started(p), [](const linker::Linker&) { return std::string("ok"); }),
            "`sum later in`: `later` is also a `let` constant\nhelp: give the index a name of its own @1:1.3");
  // With the clashing aggregate gone the start succeeds, and `k` and `later` stay declared for the
  // cases below.
  p.lets.front().expr = parsed("1");
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l) << shown(l.error());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"k", "a `let` constant"},       {"credit", "an engine's register"}, {"x", "a session attribute"},
      {"new", "a session attribute"},  {"now", "a name the language supplies"},
      {"inf", "a name the language supplies"}, {"request.input", "a name the language supplies"},
      {"kv", "a pool"},                {"s", "a stage"},                   {"E", "a stage"},
  };
  for (const auto& [index, phrase] : cases) {
    // `{0}` repeats the index without using up an argument, so the last `{}` takes the phrase.
    const std::string want = base::fmt("`max {} in`: `{0}` is also {}\nhelp: give the index a name of its own @1:1.3",
                                       index, phrase);
    const ast::Expr e = ast_build::at(span(1, 1, 3), ast_build::over(ast::Agg::Max, index, ast_build::num(2),
                                                                     ast_build::num(1)));
    EXPECT_EQ(outcome(l->eval_const(e)), want) << index;
    // Lowering writes aggregates out by the same rules.
    EXPECT_EQ(outcome(l->expr(e)), want) << index;
  }
  // A free index name works beside a `let`: with `later` equal to 1 and the index running from 0,
  // the terms are 1, 2 and 3, which add up to 6.
  EXPECT_EQ(outcome(l->eval_const(parsed("sum i in 3 (i + later)"))), "6");
}

TEST(LinkConstants, UnknownConstantsAndReferences) {
  ast::Program p = program();
  let(p, "rate", "2", span(1, 5, 4));
  // Differs from the constant `rate` by one letter, so the case `rates` shows that an exact match
  // among the attributes is still refused, with the constant suggested instead.
  session_sets(p, {"rates"});
  pool(p, "kv", 2);
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Session attributes are not offered as constants.
      {"ratez", "`ratez` is not a constant\nhelp: did you mean constant `rate`?\nnote: `rate` declared at 1:5 @1:1.5"},
      {"rates", "`rates` is not a constant\nhelp: did you mean constant `rate`?\nnote: `rate` declared at 1:5 @1:1.5"},
      {"max(2, kv)",
       "`max` reads `kv` as a number, but a pool is none: read `queued(kv)` or `holders(kv)` @1:8.2"},
      {"max(2, kv[1])",
       "`max` reads `kv[…]` as a number, but a pool is none: read `queued(kv[…])` or `holders(kv[…])` @1:8.2"},
      {"max(2, rate)", "2"},
      {"used(kv[0])", "`used` with 1 argument(s) is not a constant function @1:1.4"},
      {"blocksize(kv)",
       "`blocksize` is not a constant: in a constant position (a `let`, `cap`, `block`, an array size, `horizon`, a "
       "rate) name the value with a `let` both use @1:1.9"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(l->eval_const(parsed(text))), want) << text;
  // The arguments a definition's body never reads are checked before the
  // fold.
  using namespace ast_build;
  EXPECT_EQ(outcome(l->eval_const(unread({arg(ref_at(span(3, 4, 2), "zz"))}, num(1)))),
            "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @3:4.2");
  // Unread arguments have to name something that exists but need not be constant: a pool member
  // and a session attribute both pass, and the value is that of the body.
  EXPECT_EQ(outcome(l->eval_const(unread({arg(ref("kv", num(1))), arg(ref("rates"))}, num(1)))), "1");
}

// The limit of 4096 terms covers `let`s, constant folds and lowered expressions together, so the
// steps below depend on their order: 3000 from the start, then 1003, then 93, which reaches the
// limit exactly.
TEST(LinkConstants, OneBudgetOfTermsForTheWholeLink) {
  ast::Program p = program();
  let(p, "a", "sum i in 2000 (1)");
  let(p, "b", "sum i in 1000 (i) / 1000");
  pool(p, "kv", 4);
  session_sets(p, {"x"});
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->aggregate_terms, 3000u);
  // A member index is lowered and folded, but its terms count once, however
  // often it is probed.
  EXPECT_EQ(outcome(l->expr(parsed("used(kv[sum i in 3 (0)]) + sum j in 1000 (x)"))).substr(0, 22),
            "(+ (used P{0,4}[0]) (+");
  EXPECT_EQ(l->aggregate_terms, 4003u);
  // The largest index is 92, and 92 - 90 gives member 2.
  EXPECT_EQ(outcome(l->expr(parsed("used(kv[max i in 93 (i) - 90])"))), "(used P{0,4}[2])");
  EXPECT_EQ(l->aggregate_terms, 4096u);
  EXPECT_EQ(outcome(l->eval_const(parsed("1 + sum i in 1 (1)"))),
            "`sum i in`: the program's aggregates write out 4097 terms, at most 4096 @1:5.3");
  EXPECT_EQ(outcome(l->expr(parsed("used(kv[max i in 1 (i)])"))),
            "`max i in`: the program's aggregates write out 4097 terms, at most 4096 @1:9.3");
  // The two refused aggregates were not charged, so the count still stands at the limit.
  EXPECT_EQ(l->aggregate_terms, 4096u);
  // Written out in `let`s alone, one more term fails the start.
  let(p, "c", "sum i in 1096 (1) + sum j in 1 (1)");
  EXPECT_EQ(outcome(started(p), [](const linker::Linker&) { return std::string("ok"); }),
            "`sum j in`: the program's aggregates write out 4097 terms, at most 4096 @1:21.3");
}

}  // namespace
