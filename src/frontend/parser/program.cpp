// The program driver: the file's structure (`use`, `let` and `def` lines, then
// the one `fn main() { … }` that holds every executable declaration). One
// pass, no backtracking: the first error ends it.
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/parser.h"

namespace parser {

using checker::DeclKind;
using checker::Scope;

namespace {

constexpr std::string_view kUnclosedFnMainExpected = "unclosed `fn main()`; expected `}`";

using lexer::Tok;

}  // namespace

Parsed<void> Parser::read_program() {
  while (!is(Tok::Eof))
    TRY(item());
  if (model.reading.in_main()) return err(std::string(kUnclosedFnMainExpected));
  return {};
}

Parsed<void> Parser::item() {
  if (is_kw("fn")) return entry_point();
  if (model.reading.in_main() && is(Tok::RBrace)) {
    advance();
    model.reading.leave_main();
    return {};
  }
  TRY(model.program_item(pos));
  if (is_kw("use")) return use_line();
  if (is_kw("let")) return let_line();
  if (is_kw("def")) return def_line();
  return declaration();
}

Parsed<void> Parser::entry_point() {
  advance();  // `fn`
  TRY(model.second_main(pos));
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.main_name(pos, name));
  for (Tok::Kind opener : {Tok::LParen, Tok::RParen, Tok::LBrace})
    TRY(expect(opener));
  program.has_main = true;
  model.reading.enter_main();
  return {};
}

Parsed<void> Parser::use_line() {
  const std::size_t at = pos;
  advance();  // `use`
  ASSIGN_OR_RETURN(std::string library, string());
  TRY(expect(Tok::Semi));
  return model.use_library(at, library);
}

Parsed<void> Parser::let_line() {
  advance();  // `let`
  const std::size_t at = pos;
  const diagnostic::Source source = model.source_at(at);
  ASSIGN_OR_RETURN(std::string name, definition());
  TRY(model.declare(Scope{}, at, name, DeclKind::Let));
  TRY(expect(Tok::Assign));
  bool by_arg = false;
  ASSIGN_OR_RETURN(ast::Expr value, is_kw("args") && peek_at(1).tok.kind == Tok::Dot ? program_arg(by_arg) : expr());
  TRY(expect(Tok::Semi));
  const std::optional<double> carried = model.let_value(name, source, value, by_arg);
  program.let_values.resize(program.lets.size());
  program.let_values.push_back(carried);
#ifndef RAZAVA_CHECK_KEPT
  // Nothing reads a carried `let`'s expression again: it is freed now, while
  // its nodes are at hand, and their slots serve the next `let`s, rather
  // than the tree growing by every `let` and being walked once more when it
  // is freed. The checking build keeps it, for the linker to fold again.
  if (carried) value = ast::Expr::Num{*carried};
#endif
  program.lets.push_back(ast::NamedExpr{std::move(name), std::move(value), source});
  return {};
}

Parsed<ast::Expr> Parser::program_arg(bool& by_arg) {
  TRY(model.args_read(pos));
  advance();  // `args`
  advance();  // `.`
  ASSIGN_OR_RETURN(std::string function, ident());
  TRY(model.args_function(pos, function));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(std::string argument, string());
  ASSIGN_OR_RETURN(by_arg, model.program_argument(pos, argument));
  TRY(expect(Tok::Comma));
  ASSIGN_OR_RETURN(ast::Expr fallback, expr());
  TRY(expect(Tok::RParen));
  program.args.push_back(ast::ProgramArg{std::move(argument), program.lets.size()});
  return fallback;
}

}  // namespace parser
