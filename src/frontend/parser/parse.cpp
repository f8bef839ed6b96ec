// The parser's entry points: the ways the rest of the system parses text.
#include <utility>

#include "frontend/parser.h"

namespace parser {

Parsed<ast::Expr> parse_expr(std::string_view text) {
  auto tokens = lexer::lex(text);
  if (!tokens) return from_lex(tokens.error());
  Parser p(std::move(*tokens));
  Parsed<ast::Expr> e = p.expr();
  if (!e) return e;
  if (Parsed<void> end = p.expect(lexer::Tok::Eof); !end) return std::move(end).take_error();
  return e;
}

}  // namespace parser
