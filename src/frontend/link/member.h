// One member of an engine family: the family references of its lowered
// clauses bound to the member with the engine's own index.
#pragma once

#include <cstddef>
#include <string_view>

#include "frontend/link/folding.h"
#include "ir/program.h"

namespace linker {

// Binds a reference without index that names a whole family of more than one
// member to member `offset` of it, one for one with the engine family of
// `members`, whose count it must have; anything else stays.
Folding<void> member_ref(ir::CRef& ref, std::size_t offset, std::size_t members, std::string_view engine);

// Binds every pool or stage argument of `e` that names a whole family of
// more than one member to member `offset` of it; the family must have as many
// members as the engine family (`members`), one for one. Changes `e` in
// place; a failure may leave it partly bound.
Folding<void> member_expr(ir::CExpr& e, std::size_t offset, std::size_t members, std::string_view engine);

// The same for a lowered request clause: each pool entry's reference, its
// amount and reserve, then `reuse`, `cache` and the prefix pairs.
Folding<void> request_member(ir::CRequest& request, std::size_t offset, std::size_t members,
                             std::string_view engine);

}  // namespace linker
