#include "frontend/parser/error.h"

#include "base/format.h"

namespace parser {

std::string display(const ParseError& e) { return base::fmt("{}:{}: {}", e.line, e.col, e.message); }

ParseError from_lex(const lexer::LexError& e) { return ParseError{e.message, e.line, e.col}; }

}  // namespace parser
