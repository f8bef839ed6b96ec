// The checks that close a parse: hold bindings named like what else a word
// means, bindings that read themselves or what changes under their body or
// are read outside it, declarations named like attributes or bindings, and
// `def` arguments that read what changes before the body reads them; and
// `sets_always`, which the reply check asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/checks/closing.h"
#include "frontend/program_fixture.h"

namespace {

// A queue `p` whose entry holds `kv` with the binding `binding` and runs
// `body` in the hold; a queue `o` whose entry sets `taken`, which the server
// takes hidden, so that entries see it; then `tail`.
std::string program(std::string_view binding, std::string_view body, std::string_view tail) {
  return base::fmt(R"(let limit = 4;
def f(a) { set z = a; }
fn main() {
  queue o : prefill { serve delay; prefill (n) { set taken = n; } } server (hidden taken) { }
  queue p : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) at admission ({}) { {} } } }
  {}
})",
                   binding, body, tail);
}

std::string outcome(std::string_view text) {
  program_fixture::Read r = program_fixture::read(text);
  return r.parser ? "ok" : r.error;
}

struct Case {
  std::string binding;
  std::string body;
  std::string tail;
  std::string want;  // "ok", or the message at `line`:`col`
  std::size_t line = 0;
  std::size_t col = 0;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string text = program(c.binding, c.body, c.tail);
    const std::string want = c.line == 0 ? c.want : program_fixture::at(text, c.line, c.col, c.want);
    EXPECT_EQ(outcome(text), want) << c.binding << " | " << c.body << " | " << c.tail;
  }
}

// The column of the binding in line 5.
constexpr std::size_t kBinding = 88;

TEST(Checks, BindingNames) {
  expect_cases({
      {"new = n", "set y = new;", "", "`new` is an attribute the scheduler sets; a binding named `new` would make the "
                                      "one word mean two things\nhelp: rename the binding",
       5, kBinding},
      {"taken = n", "set y = taken;", "",
       "`taken` is an attribute the program sets; a binding named `taken` would make the one word mean two "
       "things\nhelp: rename the binding",
       5, kBinding},
      // A binding no body reads is substituted away and checked by none.
      {"new = n", "set y = 1;", "", "ok"},
  });
}

TEST(Checks, BodyBindings) {
  const std::string live_help = "name what the body needs with a `set` in the body";
  const std::string cached_help = "in the body read `cached`, the units the admission consumed";
  const auto live = [](std::string_view read, std::string_view help) {
    return base::fmt("the body reads `x`, and `x` reads `{}`: the body sees a binding that reads only attributes and "
                     "constants\nhelp: {}",
                     read, help);
  };
  const std::string outside =
      "`x` is read outside the body of the hold that binds it\nhelp: a header's binding is the header's and its "
      "body's; name a value the rest of the program reads with `set`";
  expect_cases({
      {"x = x + 1", "set y = x;", "", "the binding `x` reads itself", 5, kBinding},
      {"x = now", "set y = x;", "", live("now", live_help), 5, kBinding},
      {"x = n + waited", "set y = x;", "", live("waited", live_help), 5, kBinding},
      {"x = cached", "set y = x;", "", live("cached", cached_help), 5, kBinding},
      {"x = cachedin(kv)", "set y = x;", "", live("cachedin(…)", cached_help), 5, kBinding},
      {"x = queue(p)", "set y = x;", "", live("queue(…)", live_help), 5, kBinding},
      // Attributes the program sets and constants do not change under the
      // body; nor does `inf`.
      {"x = taken + limit + inf", "set y = x;", "", "ok"},
      // A pool's queue key read per waiting hold, outside every body.
      {"x = n", "set y = x;", "pool w { cap 4; queue by (x); }", outside, 5, kBinding},
      {"x = n", "set y = x;", "stage s : fifo (x);", outside, 5, kBinding},
      // Two holds binding the name: the first binding's token.
      {"x = n", "set y = x;",
       "queue r : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) at admission (x = n) { set u = x; } } "
       "}\n  pool w { cap 4; queue by (x); }",
       outside, 5, kBinding},
  });
}

TEST(Checks, DeclaredNames) {
  expect_cases({
      {"x = n", "set y = x;", "pool serial { cap 1; }",
       "`serial` is a built-in attribute; a pool named `serial` would make the one word mean two things\nhelp: name "
       "the declaration otherwise (docs/api/attributes.md lists the built-in attributes)",
       6, 8},
      {"x = n", "set y = x;", "stage taken : delay;",
       "`taken` is an attribute the program sets at 4:54; a stage named `taken` would make the one word mean two "
       "things\nhelp: rename the declaration or the attribute",
       6, 9},
      {"x = n", "set y = x;", "stage x : delay;",
       "`x` is a hold's binding at 5:88; a stage named `x` would make the one word mean two things\nhelp: rename the "
       "declaration or the binding",
       6, 9},
      // A queue's pool is checked under its own name.
      {"x = n", "set y = x;", "queue s : prefill { pool y { } serve delay; prefill (n) { hold y (n) { } } }",
       "`y` is an attribute the program sets at 5:101; a pool of queue `s` named `y` would make the one word mean "
       "two things\nhelp: rename the declaration or the attribute",
       6, 28},
  });
}

TEST(Checks, DeferredArguments) {
  const auto at = [](std::string_view use) {
    const std::string text = program("x = n", "set y = x;", base::fmt("queue u : prefill { serve delay; prefill (n) { {} } }", use));
    return std::pair{text, outcome(text)};
  };
  {
    const auto [text, got] = at("f(now);");
    EXPECT_EQ(got, program_fixture::at(
                       text, 6, 50, "an argument of `f` reads `now`, which changes while statements run: the body would read "
                             "it where it reads the parameter, not here\nhelp: `set` the value first (`set t = now;`) "
                             "and pass the name"));
  }
  // Attributes the program sets, constants and `inf` are no run-time names.
  EXPECT_EQ(at("f(taken + limit + inf);").second, "ok");
}

TEST(Checks, SetsAlways) {
  struct Row {
    std::string block;
    bool want;
  };
  for (const Row& r : std::vector<Row>{
           {"{ set x = 1; }", true},
           {"{ set y = 1; }", false},
           {"{ choose x in 2 by (1); }", true},
           {"{ end; }", true},
           {"{ if (a) { set x = 1; } }", false},
           {"{ if (a) { set x = 1; } else { set y = 1; } }", false},
           {"{ if (a) { set x = 1; } else { set y = 1; end; } }", true},
           {"{ if (a) { if (b) { set x = 1; } else { end; } } else { set x = 2; } }", true},
           {"{ hold kv (1) { set x = 1; } }", true},
           {"{ loop { set x = 1; } }", false},
           {"{ while (a) { set x = 1; } }", false},
           {"{ fork { set x = 1; } }", false},
       }) {
    parser::Parser p = parser_fixture::over(r.block);
    parser::Parsed<std::vector<ast::Stmt>> stmts = p.block();
    ASSERT_TRUE(stmts) << r.block << ": " << diagnostic::render(stmts.error());
    EXPECT_EQ(checks::sets_always(std::span<const ast::Stmt>(*stmts), "x"), r.want) << r.block;
  }
}

}  // namespace
