/*
 * Answers constant evaluation from the table of folded `let` constants, with one lookup by name
 * behind both the values and the clash test.
 */
#include "frontend/parser/lets.h"

#include "base/format.h"

namespace parser {

namespace {
const LetValue* last_named(std::span<const LetValue> table, std::string_view name) {
  // Searched from the back: with `x` = 1 and then `x` = 2 in the table, `x` reads as 2.
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}
}  // namespace

std::optional<std::string> Lets::index_clash(std::string_view index) {
  if (!last_named(table_, index)) return std::nullopt;
  // Nothing resets the flag, so it can still be read once the fold has ended.
  clashed_ = true;
  return std::string("a `let` constant");
}

lang::Folding<double> Lets::constant(std::string_view name) const {
  if (const LetValue* let = last_named(table_, name)) return let->value;
  return lang::LinkError{std::nullopt, base::fmt("`{}` is not a `let` constant", name), std::nullopt};
}

lang::Folding<ast::Expr> Lets::reference_number(std::string_view function, const ast::Ref& r) const {
  // Only a bare name can become a variable; `p[i]` is refused whatever its index.
  if (r.index)
    return lang::LinkError{std::nullopt, base::fmt("`{}` reads `{}[…]`", function, r.name), std::nullopt};
  return ast::Expr{ast::Expr::Var{r.name}};
}

}  // namespace parser
