// The caller's overrides: program arguments and `def` bodies, checked and
// parsed as they are given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/parser/overrides.h"

namespace {

using lang::DefOverride;
using lang::Overrides;

// Turns an outcome into one string, so that success and each exact message can be compared in the
// same way.
std::string status(const base::Status& s) { return s ? "ok" : s.error(); }

TEST(Overrides, SetRefusesTheNameBeforeParsingTheText) {
  // The first two cases join a bad name to a bad text, `1 +`; getting the message about the name
  // proves it is checked first. In the third the text is seven characters long, spaces included,
  // so the missing operand is reported at column 8.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"seed", "1 +"},
       "argument name `seed` is the interpreter's option `--seed`\nhelp: name the input otherwise, for example "
       "`seed_`"},
      {{"1a", "1 +"}, "invalid argument name `1a`; expected an identifier"},
      // The text is quoted exactly as given, spaces and all.
      {{"rate", "  2 *  "},
       "invalid expression for program argument `rate =   2 *  `: 1:8: expected an expression, found Eof"},
      {{"rate", "2 3"}, "invalid expression for program argument `rate = 2 3`: 1:3: expected Eof, found 3"},
  };
  for (const auto& [given, want] : cases) {
    // Each case starts from an empty record, so an entry found afterwards could only come from the
    // refused call.
    Overrides o;
    EXPECT_EQ(status(parser::set(o, given.first, given.second)), want) << given.first << " = " << given.second;
    EXPECT_TRUE(o.sets.empty());
  }
  Overrides o;
  // The numeric form has no text to parse but goes through the same check of names.
  EXPECT_EQ(status(parser::set_num(o, "warmup", 1)),
            "argument name `warmup` is the interpreter's option `--warmup`\nhelp: name the input otherwise, for "
            "example `warmup_`");
  EXPECT_TRUE(o.sets.empty());
}

TEST(Overrides, SetsKeepEveryEntryInOrder) {
  Overrides o;
  EXPECT_EQ(status(parser::set(o, "rate", "2 * k")), "ok");
  EXPECT_EQ(status(parser::set_num(o, "n", 0.5)), "ok");
  // A second `rate` is added at the end and does not replace the first, unlike a repeated
  // `define`.
  EXPECT_EQ(status(parser::set(o, "rate", "3")), "ok");
  std::vector<std::string> got;
  // The entries hold parsed expressions, so they are turned back into text to compare. A name is
  // printed with its place in its own text: `k` is the fifth character of `2 * k`, hence `k@1:5`.
  for (const ast::NamedExpr& s : o.sets) got.push_back(s.name + " = " + ast_text::text(s.expr));
  EXPECT_EQ(got, (std::vector<std::string>{"rate = (* 2 k@1:5)", "n = 0.5", "rate = 3"}));
}

TEST(Overrides, DefineKeepsOneBodyPerNameInTheOrderOfTheLatest) {
  Overrides o;
  EXPECT_EQ(status(parser::define(o, "x", "2")), "ok");
  EXPECT_EQ(status(parser::define(o, "y", "3")), "ok");
  // Defining `x` again drops its old entry and puts the new one last, so `y`, defined in between,
  // now comes first.
  EXPECT_EQ(status(parser::define(o, "x", "4")), "ok");
  EXPECT_EQ(o.defs, (std::vector<DefOverride>{{"y", "3"}, {"x", "4"}}));
}

TEST(Overrides, DefineChecksTheNameAndTheBody) {
  // Columns count within the body alone: `(1 +` has four characters, so its end is at 5, and the
  // semicolon of `x; y` is at 2. That second body starts with a complete expression and is still
  // refused, because nothing may follow it.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"", "1"}, "invalid `def` override name ``; expected an identifier"},
      {{"1a", "1"}, "invalid `def` override name `1a`; expected an identifier"},
      {{"a-b", "1"}, "invalid `def` override name `a-b`; expected an identifier"},
      // A body is spliced as text later, but it must be one expression now.
      {{"f", "(1 +"}, "invalid expression in the `def` override `f = (1 +`: 1:5: expected an expression, found Eof"},
      {{"f", "x; y"}, "invalid expression in the `def` override `f = x; y`: 1:2: expected Eof, found Semi"},
      // Reserved words and the tool's options are the parser's to judge.
      {{"seed", "1"}, "ok"},
      {{"if", "1"}, "ok"},
      {{"_é1", "a + 1"}, "ok"},
  };
  for (const auto& [given, want] : cases) {
    Overrides o;
    EXPECT_EQ(status(parser::define(o, given.first, given.second)), want) << given.first;
    // Beyond the message, this checks that an accepted definition is stored once and a refused one
    // leaves nothing behind.
    EXPECT_EQ(o.defs.size(), want == "ok" ? 1u : 0u) << given.first;
  }
  // A failed definition leaves the earlier one of that name in place.
  Overrides o;
  EXPECT_EQ(status(parser::define(o, "f", "1")), "ok");
  // The new body has to parse before the old entry is removed; in the other order this failure
  // would lose the definition `1`.
  EXPECT_NE(status(parser::define(o, "f", "1 +")), "ok");
  EXPECT_EQ(o.defs, (std::vector<DefOverride>{{"f", "1"}}));
}

}  // namespace
