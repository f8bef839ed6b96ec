// The parser's state: the cursor over the token list and the nesting it
// measures. What the program means, the frames of the splices the parser
// makes, the program arguments and where the cursor reads, the parser hands
// to the checker's model (`model`, a member it calls, not a base), which the
// checks after parsing take over once the whole text is read.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "frontend/checker/model.h"
#include "frontend/lexer.h"

namespace parser {

// The parser's routines fail with the checker's one failure value.
using checker::ParseError;
using checker::Parsed;

// The most tokens a program holds, its `Eof` included, once its `def` uses
// are spliced in: definitions that use others several times multiply.
inline constexpr std::size_t kMaxTokens = 100000;

struct State {
  // `tokens` ends with exactly one `Eof`.
  explicit State(std::vector<lexer::Token> tokens) : model(std::move(tokens)) {}

  // --- What the program means ---
  // The checker's model the parser fills as it reads: the token list it
  // reads (and splices), the records and name indexes, the program being
  // built, and where the cursor reads (`model.reading`), which the parser
  // sets as it enters and leaves each construct. `parser::read` moves it out
  // once the last token is read.
  checker::Model model;

  // --- The tree under construction ---
  ast::Program program;  // built in place; `parser::read` moves it out with the model

  // --- The cursor ---
  std::size_t pos = 0;  // the current token; never past the final `Eof`

  // --- Nesting (see `Levels`) ---
  std::size_t depth = 0;  // the levels open above the cursor
  std::size_t peak = 0;   // the deepest level the operand being measured reaches

  // --- Errors ---
  // The failure at the current token (see `err_at`).
  ParseError err(diagnostic::Message message) const { return model.err_at(pos, std::move(message)); }
  ParseError err(diagnostic::Coded coded) const { return model.err_at(pos, std::move(coded)); }
};

}  // namespace parser
