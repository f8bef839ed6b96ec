#include "frontend/parser/overrides.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/args.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

namespace parser {

using checker::display;

namespace {
constexpr std::string_view kBadSet = "invalid expression for program argument `{} = {}`: {}";
constexpr std::string_view kBadDefName = "invalid `{}` override name `{}`; expected an identifier";
constexpr std::string_view kBadDefBody = "invalid expression in the `def` override `{} = {}`: {}";
}  // namespace

base::Status set(lang::Overrides& overrides, std::string_view name, std::string_view text) {
  // The name is judged before the text: a refused name is the caller's first
  // fault, whatever the value.
  if (std::optional<std::string> refused = args::check_name(name)) return base::fail(std::move(*refused));
  Parsed<ast::Expr> e = parse_expr(text);
  if (!e) return base::fail(base::fmt(kBadSet, name, text, display(e.error())));
  overrides.sets.push_back(ast::NamedExpr{std::string(name), std::move(*e)});
  return {};
}

base::Status set_num(lang::Overrides& overrides, std::string_view name, double value) {
  if (std::optional<std::string> refused = args::check_name(name)) return base::fail(std::move(*refused));
  overrides.sets.push_back(ast::NamedExpr{std::string(name), ast::Expr::Num{value}});
  return {};
}

base::Status define(lang::Overrides& overrides, std::string_view name, std::string_view body) {
  // Reserved words and the tool's options are not refused here: only a
  // `def` of that name would ever use the body.
  if (!lexer::is_name(name)) return base::fail(base::fmt(kBadDefName, "def", name));
  if (Parsed<ast::Expr> e = parse_expr(body); !e)
    return base::fail(base::fmt(kBadDefBody, name, body, display(e.error())));
  std::erase_if(overrides.defs, [&](const lang::DefOverride& d) { return d.name == name; });
  overrides.defs.push_back(lang::DefOverride{std::string(name), std::string(body)});
  return {};
}

}  // namespace parser
