// The parser's one failure: a message with the position of the token it is
// about. Parsing has no recovery; the first error ends it.
#pragma once

#include <cstddef>
#include <string>

#include "frontend/lexer.h"

namespace parser {

struct ParseError {
  // The headline, then lines that begin "help: " or "note: ".
  std::string message;
  // The token's line and column (from 1, the column in characters); line 0
  // means the error has no position.
  std::size_t line = 0;
  std::size_t col = 0;

  bool operator==(const ParseError&) const = default;
};

// "{line}:{col}: {message}".
std::string display(const ParseError& e);

// A lexer error as the parser's callers see it: same message and position.
ParseError from_lex(const lexer::LexError& e);

}  // namespace parser
