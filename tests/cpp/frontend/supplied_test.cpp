// The names the language supplies, and the refusal of a program name that
// would reuse one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lang/supplied.h"

namespace {

// Builds the expected message, using the name three times. For `now` it reads "`now` is a name the
// language supplies, read in every expression; a session attribute named `now` would make the one
// word mean two things", followed by the help line.
std::string refusal(const std::string& name, const std::string& where, const std::string& what) {
  return "`" + name + "` is a name the language supplies, read in " + where + "; " + what + " named `" + name +
         "` would make the one word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names "
         "the language supplies)";
}

TEST(Supplied, Table) {
  const auto rows = lang::supplied_names();
  // A fatal check, because `front` and `back` need a table that is not empty. Adding or removing a
  // row means changing this count.
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front().name, "now");
  EXPECT_EQ(rows.back().name, "request.preempted");
  EXPECT_EQ(rows.back().var, ir::CtxVar::Requeued);
  // The word in the language and the variable in the IR can differ: `waiting` reads `Queued` and
  // `present` reads `N`.
  EXPECT_EQ(lang::supplied("waiting")->var, ir::CtxVar::Queued);
  EXPECT_EQ(lang::supplied("present")->var, ir::CtxVar::N);
  // `inf` has no row in the table, although `takes_supplied` still refuses it as a name.
  EXPECT_EQ(lang::supplied("inf"), std::nullopt);
  EXPECT_EQ(lang::supplied("Now"), std::nullopt);
  EXPECT_EQ(lang::read_in(*lang::supplied("now")), "every expression");
  EXPECT_EQ(lang::read_in(*lang::supplied("request.finished")),
            "an engine's `cache` or a connector's `save`, read when the request gives its pools back");
}

TEST(Supplied, TakesSupplied) {
  // The tuples hold name, what, where, while `refusal` takes name, where, what. A name read at
  // several moments lists them joined by ", or ".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"now", "a session attribute", "every expression"},
      {"inf", "a session attribute", "every expression"},
      {"tokens", "a `let` constant",
       "an engine's `worker`, read after the iteration is formed, or an engine's `scheduler`, read as the iteration "
       "is formed, or a claim over iterations, read when an iteration starts"},
      {"attention", "a stage",
       "an engine's `worker`, read after the iteration is formed, or a claim over iterations, read when an "
       "iteration starts"},
      {"batch", "a parameter", "an engine, as `batch.…`"},
      {"running", "a parameter", "an engine, as `running.…`"},
      {"request", "a binding", "an engine, as `request.…`"},
      {"self", "a parameter", "a queue's entry, as its member's index"},
      // A row wins over the engine prefix of the same word.
      {"waiting", "a parameter", "an eviction key or spill clause, read for one cache entry"},
      {"request.input", "`q.decode`'s local",
       "an engine's `taking`, `reuse` or `prefix`, read when the scheduler admits the request, or an engine's "
       "`cache` or a connector's `save`, read when the request gives its pools back"},
  };
  for (const auto& [name, what, where] : cases)
    EXPECT_EQ(lang::takes_supplied(name, what), refusal(name, where, what)) << name;
  // Matching is by whole word and by case: `nowhere` merely begins with `now`, and `request.other`
  // has the prefix but no such member, so both stay free.
  for (const char* name : {"nowhere", "request.other", "Now", "", "reply", "cached"})
    EXPECT_EQ(lang::takes_supplied(name, "a parameter"), std::nullopt) << name;
}

}  // namespace
