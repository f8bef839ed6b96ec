// The compile drivers: program text to a validated `ir::Program`, with what
// the caller imposes from outside the text.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "frontend/ast.h"

namespace kelv {

// The names of the program arguments the caller sets, in the order given,
// one per entry (a name set twice is listed twice): what the parser needs of
// them, since their values are the linker's.
std::vector<std::string> overridden(std::span<const ast::NamedExpr> sets);

}  // namespace kelv
