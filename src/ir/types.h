// Cost types: sizes (the workload's, read-only in the server), ordinary
// values, and costs priced on named pools and stages. A run may only be given
// work that is a cost on its stages, a hold or growth only units that are a
// cost on its pool; this module types expressions and gives the helpers that
// the type step of validation (`ir::Program::validate_types`) and inference
// (`ir::Program::infer_types`) share.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ir/expr.h"
#include "ir/program.h"
#include "ir/stmt.h"

namespace types {

// The cost type of an expression (`ir::Program::cost_type`): none for an
// ordinary quantity, else the resources it is priced on.
using Type = std::optional<ir::CostTarget>;

// The bodies of a statement: a hold's body, a branch's then- and else-block,
// the body of a loop, a while and a fork.
std::vector<std::size_t> children(const ir::CStmt& s);

// The pool and stage references a statement names: a hold's pools then its
// lease's pool; the pool of grow, shrink, load, drop and release; a run's
// stage, its `also` stages, then its growing pool. A request names none here.
std::vector<const ir::CRef*> references(const ir::CStmt& s);

}  // namespace types
