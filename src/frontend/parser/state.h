// The parser's state: the cursor over the token list, the nesting it
// measures, and the syntax tree under construction. Nothing else: what the
// program means (the token list the cursor reads, the records and name
// indexes, the frames of the splices the parser makes, the program arguments
// and where the cursor reads) is the checker's model, which the grammar
// reaches beside this state and asks, and which the checks after parsing take
// over, with the tree, once the whole text is read.
#pragma once

#include <cstddef>

#include "frontend/ast.h"
#include "frontend/checker/model.h"

namespace parser {

// The parser's routines fail with the checker's one failure value.
using checker::ParseError;
using checker::Parsed;

struct State {
  // --- The tree under construction ---
  ast::Program program;  // built in place; `parser::read` moves it out

  // --- The cursor ---
  std::size_t pos = 0;  // the current token; never past the final `Eof`

  // --- Nesting (see `Levels`) ---
  std::size_t depth = 0;  // the levels open above the cursor
  std::size_t peak = 0;   // the deepest level the operand being measured reaches
};

}  // namespace parser
