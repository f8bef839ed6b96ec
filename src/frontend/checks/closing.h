// What the closing checks of the parser ask of statements beside the read
// analyses: whether a statement gives a name a value on every path.
#pragma once

#include <span>
#include <string_view>

#include "frontend/ast.h"

namespace checks {

// Whether the statement sets `name` on every path that does not end: a `set`
// or `choose` of it, `end;` (a path that ends needs no value), an `if` whose
// two arms each do, a hold whose body does. Nothing else does.
bool sets_always(const ast::Stmt& s, std::string_view name);

// Whether some statement of the list sets `name` on every path.
bool sets_always(std::span<const ast::Stmt> stmts, std::string_view name);

}  // namespace checks
