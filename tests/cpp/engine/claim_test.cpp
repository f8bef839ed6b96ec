/*
 * Runs the claim verdict function over a table of recorded tallies and compares the resulting row
 * field by field, then pins the text spelling of kinds and results. Each table row supplies a
 * claim kind, a record, a count of live sessions and, where the end expression should run, its
 * value. The callback passed to the verdict counts its own calls, so the table checks laziness as
 * well as the outcome.
 */
#include "engine/claim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using report::ClaimKind;
using report::ClaimResult;

// One input and its expected row. The initializers are positional, so reordering fields here or in
// the record silently changes what the numbers mean: {40.5, nullopt, 12, 2} is first time, session
// failing `given`, checked, failures.
struct Case {
  std::string what;
  ClaimKind kind;
  interp::ClaimRecord record;
  // Matters only to AtEnd rows: "every iteration held" has 3 live sessions and still holds.
  uint64_t live;
  std::optional<double> value_at_end;  // none: must not be evaluated
  // The row's fields that the verdict decides.
  ClaimResult result;
  uint64_t checked;
  uint64_t failures;
  std::optional<double> first;
  std::optional<std::string> note;
};

TEST(ClaimVerdict, Table) {
  // A failing AtEnd claim reports this time as its first failure, having no recorded one.
  constexpr double kEnd = 250;
  std::vector<Case> table = {
      {"every iteration held", ClaimKind::EveryIteration, {std::nullopt, std::nullopt, 12, 0}, 3,
       std::nullopt, ClaimResult::Holds, 12, 0, std::nullopt, std::nullopt},
      {"every iteration failed", ClaimKind::EveryIteration, {40.5, std::nullopt, 12, 2}, 0,
       std::nullopt, ClaimResult::Fails, 12, 2, 40.5, std::nullopt},
      {"some iteration witnessed", ClaimKind::SomeIteration, {7.0, std::nullopt, 9, 4}, 0,
       std::nullopt, ClaimResult::Witnessed, 9, 4, 7.0, std::nullopt},
      {"some iteration never", ClaimKind::SomeIteration, {std::nullopt, std::nullopt, 9, 9}, 0,
       std::nullopt, ClaimResult::NotWitnessed, 9, 9, std::nullopt, std::nullopt},
      {"some iteration never checked", ClaimKind::SomeIteration, {}, 0, std::nullopt,
       ClaimResult::NotWitnessed, 0, 0, std::nullopt, std::nullopt},
      {"at end holds", ClaimKind::AtEnd, {}, 0, 1.0, ClaimResult::Holds, 1, 0, std::nullopt,
       std::nullopt},
      {"at end NaN holds", ClaimKind::AtEnd, {}, 0, std::nan(""), ClaimResult::Holds, 1, 0,
       std::nullopt, std::nullopt},
      {"at end fails", ClaimKind::AtEnd, {}, 0, 0.0, ClaimResult::Fails, 1, 1, kEnd, std::nullopt},
      {"at end fails at -0", ClaimKind::AtEnd, {}, 0, -0.0, ClaimResult::Fails, 1, 1, kEnd,
       std::nullopt},
      // Sessions still live: not evaluated, even though the value would hold.
      {"at end one live", ClaimKind::AtEnd, {}, 1, std::nullopt, ClaimResult::NotEvaluated, 0, 0,
       std::nullopt, "1 session live at the end"},
      {"at end three live", ClaimKind::AtEnd, {}, 3, std::nullopt, ClaimResult::NotEvaluated, 0,
       0, std::nullopt, "3 sessions live at the end"},
      // A failed `given` decides alone, whatever else was recorded.
      {"given failed every", ClaimKind::EveryIteration, {5.0, 17, 8, 3}, 0, std::nullopt,
       ClaimResult::OutOfScope, 8, 3, 5.0, "session 17 fails `given`"},
      {"given failed at end", ClaimKind::AtEnd, {std::nullopt, 0, 0, 0}, 2, std::nullopt,
       ClaimResult::OutOfScope, 0, 0, std::nullopt, "session 0 fails `given`"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // Counted per row, because a fallback value alone could not reveal an unwanted evaluation.
    int evaluated = 0;
    auto row = interp::claim_verdict("c", c.kind, c.record, c.live, kEnd, [&] {
      ++evaluated;
      // The 0 only keeps the lambda well formed for rows that expect no call; the count check
      // below still fails if it is used.
      return c.value_at_end.value_or(0);
    });
    EXPECT_EQ(row.name, "c");
    EXPECT_EQ(row.kind, c.kind);
    // Comparing names makes a mismatch print as words.
    EXPECT_EQ(report::name(row.result), report::name(c.result));
    EXPECT_EQ(row.checked, c.checked);
    EXPECT_EQ(row.failures, c.failures);
    EXPECT_EQ(row.first, c.first);
    EXPECT_EQ(row.note, c.note);
    // Exactly one evaluation when a value is given, so calling the callback twice fails too.
    EXPECT_EQ(evaluated, c.value_at_end ? 1 : 0);
  }
}

// Pins the exact strings, so renaming one in the library fails here.
TEST(ClaimVerdict, Spellings) {
  std::vector<std::string> kinds, results;
  for (auto k : {ClaimKind::EveryIteration, ClaimKind::SomeIteration, ClaimKind::AtEnd})
    kinds.emplace_back(report::name(k));
  for (auto r : {ClaimResult::Holds, ClaimResult::Fails, ClaimResult::Witnessed,
                 ClaimResult::NotWitnessed, ClaimResult::NotEvaluated, ClaimResult::OutOfScope})
    results.emplace_back(report::name(r));
  EXPECT_EQ(kinds, (std::vector<std::string>{"every_iteration", "some_iteration", "at_end"}));
  EXPECT_EQ(results, (std::vector<std::string>{"holds", "fails", "witnessed", "not_witnessed",
                                               "not_evaluated", "out_of_scope"}));
}

}  // namespace
