// The walks of a queue entry's body that its record needs: what the body
// assigns, marks and leases, and whether every path through it leases.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "frontend/ast.h"

namespace checker {

// Appends, each once and in the order first met, the names the statements
// assign (`set`, `choose`) to `locals`, the names they mark to `marks`, and
// the pools their holds lease to `leases`, nested bodies included.
void collect_entry(std::span<const ast::Stmt> stmts, std::vector<std::string>& locals,
                   std::vector<std::string>& marks, std::vector<std::string>& leases);

// Whether every path through the statements takes a lease before it can
// reach `end` or the end of the list: a hold with a lease, a hold whose body
// always leases, an `if` whose arms both do. A loop or `fork` may not run
// its body, so a lease there does not count.
bool always_leases(std::span<const ast::Stmt> stmts);

}  // namespace checker
