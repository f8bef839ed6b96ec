// The parser's entry points: the ways the rest of the system parses text.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/parser/lookups.h"

namespace parser {

Parsed<ast::Program> parse_with(std::string_view text, std::span<const lang::DefOverride> overrides,
                                std::span<const std::string> arg_names) {
  auto tokens = lexer::lex(text);
  if (!tokens) return from_lex(tokens.error());
  Parser p(std::move(*tokens));
  for (const lang::DefOverride& o : overrides) p.overrides.push_back(Override{o.name, o.body, false});
  p.arg_names.assign(arg_names.begin(), arg_names.end());
  ASSIGN_OR_RETURN(ast::Program program, p.read_program());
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

base::Result<ast::Program> parse_paired(const paired::Paired& files, std::span<const lang::DefOverride> overrides,
                                        std::span<const std::string> arg_names) {
  base::Result<paired::Joined> joined = files.tokens();
  if (!joined) return base::fail(joined.error());
  Parser p(std::move(joined->tokens));
  p.paired = PairedFiles{joined->boundary, std::move(joined->deployment_names), std::move(joined->workload_names)};
  // An override names a definition as its file wrote it; in the joined
  // stream that file's names carry its prefix.
  for (const lang::DefOverride& o : overrides) {
    std::string name = o.name;
    if (in_list(joined->workload_defs, o.name))
      name = base::fmt("{}{}", paired::kWorkload, o.name);
    else if (in_list(joined->deployment_defs, o.name))
      name = base::fmt("{}{}", paired::kDeployment, o.name);
    p.overrides.push_back(Override{std::move(name), o.body, false});
  }
  p.arg_names.assign(arg_names.begin(), arg_names.end());
  Parsed<ast::Program> program = p.read_program();
  if (!program) return base::fail(paired::parse_error(files, program.error()));
  program->workload_stations = std::move(joined->workload_stations);
  const auto unused = std::find_if(p.overrides.begin(), p.overrides.end(), [](const Override& o) { return !o.used; });
  if (unused != p.overrides.end())
    return base::fail(base::fmt("unknown `def` override `{}`", paired::unprefixed(unused->name)));
  return std::move(*program);
}

Parsed<ast::Expr> parse_expr(std::string_view text) {
  auto tokens = lexer::lex(text);
  if (!tokens) return from_lex(tokens.error());
  Parser p(std::move(*tokens));
  ASSIGN_OR_RETURN(ast::Expr e, p.expr());
  TRY(p.expect(lexer::Tok::Eof));
  return e;
}

}  // namespace parser
