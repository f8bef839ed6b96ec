// The parser's entry points: the ways the rest of the system parses text.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

Parsed<ast::Program> parse_with(std::string_view text, std::span<const linker::DefOverride> overrides,
                                std::span<const std::string> arg_names) {
  auto tokens = lexer::lex(text);
  if (!tokens) return from_lex(tokens.error());
  Parser p(std::move(*tokens));
  for (const linker::DefOverride& o : overrides) p.overrides.push_back(Override{o.name, o.body, false});
  p.arg_names.assign(arg_names.begin(), arg_names.end());
  Parsed<ast::Program> program = p.read_program();
  if (!program) return program;
  const auto unused = std::find_if(p.overrides.begin(), p.overrides.end(), [](const Override& o) { return !o.used; });
  if (unused == p.overrides.end()) return program;
  std::vector<std::string> declared;
  for (const Def& d : p.defs)
    if (!d.statements) declared.push_back(d.name);
  std::sort(declared.begin(), declared.end());
  std::string listed;
  for (const std::string& name : declared) listed += (listed.empty() ? "" : ", ") + name;
  return ParseError{base::fmt("unknown `def` override `{}`\nhelp: an override replaces the body of a declared `def "
                              "NAME(...) { expr }`; the program declares: {}",
                              unused->name, declared.empty() ? "none" : listed),
                    0, 0};
}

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
