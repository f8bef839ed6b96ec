#include "lib/compile.h"

#include "frontend/parser/lists.h"

namespace kelv {

std::vector<std::string> overridden(std::span<const ast::NamedExpr> sets) { return parser::names_of(sets); }

}  // namespace kelv
