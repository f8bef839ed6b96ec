// What statement lists read, and the binding of names inside them.
#pragma once

#include <span>
#include <vector>

#include "frontend/ast.h"

namespace parser {

// In every `Unread` argument list inside the statements (of expressions and
// of `Unread` statements alike), binds the names of `bindings`: a bare name
// of a binding becomes a copy of its expression, and expression arguments
// get the bindings substituted. Everything else is left alone; a hold
// substitutes its admission bindings into the rest itself.
void bind_unread(std::vector<ast::Stmt>& stmts, std::span<const ast::NamedExpr> bindings);

}  // namespace parser
