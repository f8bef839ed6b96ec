/*
 * Puts bindings into statements in place, expressions going through ast::bind_unread and arguments
 * through ast::substitute.
 */
#include "frontend/parser/reads.h"

namespace parser {

void bind_unread(std::vector<ast::Stmt>& stmts, std::span<const ast::NamedExpr> bindings) {
  const auto in_expr = [&](ast::Expr& e) { ast::bind_unread(e, bindings); };
  ast::each_part_mut(stmts, in_expr, in_expr, [&](ast::Arg& a) { ast::substitute(a, bindings); });
}

}  // namespace parser
