// What the linker decides about an engine's KV connector before lowering it
// (`Linker::connector` lowers it).
#pragma once

#include <string_view>

#include "frontend/ast.h"
#include "frontend/link/folding.h"

namespace linker {

// The refusal of a connector that loads into the engine's memory pool while
// the engine's requests do not take that pool, with the help that fits what
// the engine declares. Coded, without a position of its own.
LinkError connector_untaken(std::string_view engine, const ast::StepSpec& spec);

// Whether the statement is a `fork` or holds one in its nested bodies (a
// fork's own body is not searched: the fork already counts).
bool forks(const ast::Stmt& s);

}  // namespace linker
