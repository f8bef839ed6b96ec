// The parser's entry points: a text read whole, alone or joined with
// another, for the checks after parsing to settle; and one expression.
#include <utility>

#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

using checker::Model;
using checker::Override;
using checker::PairedFiles;
using checker::in_list;

namespace {

Parsed<Read> read_model(Model model, std::span<const std::string> arg_names) {
  model.arguments.supply(arg_names);
  Parser p(model);
  TRY(p.read_program());
  return Read{std::move(model), std::move(p.program)};
}

}  // namespace

Parsed<Read> read(std::string_view text, std::span<const lang::DefOverride> overrides,
                   std::span<const std::string> arg_names) {
  auto tokens = lexer::lex(text);
  if (!tokens) return tokens.error();
  Model model(std::move(*tokens));
  for (const lang::DefOverride& o : overrides) model.overrides.push_back(Override{o.name, o.body, false});
  return read_model(std::move(model), arg_names);
}

Parsed<Read> read_paired(paired::Joined& joined, std::span<const lang::DefOverride> overrides,
                          std::span<const std::string> arg_names) {
  Model model(std::move(joined.tokens));
  model.paired = PairedFiles{joined.boundary};
  // Each file's definitions are recorded once each: the table is made its
  // size at once rather than moved as it grows.
  model.defs.reserve(joined.deployment_defs.size() + joined.workload_defs.size());
  // An override replaces the workload's definition of its name, or else the
  // deployment's.
  for (const lang::DefOverride& o : overrides) {
    const diagnostic::Source source =
        in_list(joined.workload_defs, o.name) ? diagnostic::Source::Workload : diagnostic::Source::Main;
    model.overrides.push_back(Override{o.name, o.body, false, source});
  }
  return read_model(std::move(model), arg_names);
}

Parsed<ast::Expr> parse_expr(std::string_view text) {
  auto tokens = lexer::lex(text);
  if (!tokens) return tokens.error();
  Model model(std::move(*tokens));
  Parser p(model);
  ASSIGN_OR_RETURN(ast::Expr e, p.expr());
  TRY(p.expect(lexer::Tok::Eof));
  return e;
}

}  // namespace parser
