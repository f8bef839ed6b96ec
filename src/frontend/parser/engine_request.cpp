// The request statement `E (input, output);`, which hands an engine a request;
// what the engine's admissions take of its pools is the checker's
// (checker/engine_request.cpp). That bodies use engines only so is checked
// after parsing (checks/engine_runs.cpp).
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

constexpr std::string_view kInputOutputRequestPrompt =
    "`{} (input, output)`: a request is its prompt's tokens and the tokens it generates; what "
    "else the engine reads of it, it reads as the session's attributes";

using lexer::Tok;

}  // namespace

Parsed<ast::Stmt> Parser::engine_call() {
  const std::size_t at = pos;
  const diagnostic::Span name_span = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.request_to(at, name));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(ast::Expr input, expr());
  TRY(expect(Tok::Comma));
  ASSIGN_OR_RETURN(ast::Expr output, expr());
  if (!is(Tok::RParen))
    return err(base::fmt(kInputOutputRequestPrompt, name));
  advance();  // `)`
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Request{ast::Ref{name_span, std::move(name), std::nullopt}, std::move(input),
                                      std::move(output)}};
}

}  // namespace parser
