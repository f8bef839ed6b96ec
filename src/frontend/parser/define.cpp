// `def NAME(p, …) { … }`: the name, the parameter list and the body's tokens
// up to the `}` that closes it, each handed to the checker, which decides
// what they mean and records the definition (checker/define.cpp). The body
// is only read here: it is text spliced where the definition is used.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

constexpr std::string_view kExpressionDefinitionsUseDef =
    "expression definitions use `def name(…) { expression }` without a semicolon";
constexpr std::string_view kUnmatched = "unmatched {}";
constexpr std::string_view kDefClosed = "`def {}` is not closed";

using lexer::Tok;

}  // namespace

Parsed<void> Parser::def_line() {
  advance();  // `def`
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.def_name(at, name));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(std::vector<std::string> params, def_params());
  TRY(expect(Tok::RParen));
  if (is(Tok::Assign)) return err(std::string(kExpressionDefinitionsUseDef));
  TRY(expect(Tok::LBrace));
  ASSIGN_OR_RETURN(std::vector<lexer::Token> body, def_body(at, name));
  return model.define(at, std::move(name), std::move(params), std::move(body));
}

Parsed<std::vector<std::string>> Parser::def_params() {
  std::vector<std::string> params;
  if (is(Tok::RParen)) return params;
  do {
    const std::size_t at = pos;
    ASSIGN_OR_RETURN(std::string param, name());
    TRY(model.def_param(at, params, param));
    params.push_back(std::move(param));
  } while (eat(Tok::Comma));
  return params;
}

Parsed<std::vector<lexer::Token>> Parser::def_body(std::size_t at, std::string_view name) {
  const std::size_t start = pos;
  std::size_t depth = 0;
  for (;; advance()) {
    const lexer::Token& t = current();
    switch (t.tok.kind) {
      case Tok::LBrace:
      case Tok::LParen:
      case Tok::LBracket: ++depth; break;
      case Tok::RBrace:
        if (depth == 0) {
          // Copied in one piece once its end is found: a list grown token
          // by token would be moved to new memory as it grows.
          const std::span<const lexer::Token> run = model.tokens.run(start, pos);
          std::vector<lexer::Token> body(run.begin(), run.end());
          advance();
          return body;
        }
        --depth;
        break;
      case Tok::RParen:
      case Tok::RBracket:
        if (depth == 0) return err(base::fmt(kUnmatched, lexer::display(t.tok)));
        --depth;
        break;
      case Tok::Eof: return model.err_at(at, base::fmt(kDefClosed, name));
      default: break;
    }
  }
}

}  // namespace parser
