// Cost types: sizes (the workload's, read-only in the server), ordinary
// values, and costs priced on named pools and stages. A run may only be given
// work that is a cost on its stages, a hold or growth only units that are a
// cost on its pool; this module types expressions and gives the helpers that
// the type step of validation (`ir::Program::validate_types`) and inference
// (`ir::Program::infer_types`) share.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ir/expr.h"
#include "ir/program.h"
#include "ir/stmt.h"

namespace types {

// The cost type of an expression (`ir::Program::cost_type`): none for an
// ordinary quantity, else the resources it is priced on.
using Type = std::optional<ir::CostTarget>;

// The bodies of a statement, at most two, held in place: the walks over
// blocks ask every statement for them.
struct Children {
  std::array<std::size_t, 2> blocks{};
  std::size_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::size_t operator[](std::size_t i) const { return blocks[i]; }
  const std::size_t* begin() const { return blocks.data(); }
  const std::size_t* end() const { return blocks.data() + count; }
};

// The bodies of a statement: a hold's body, a branch's then- and else-block,
// the body of a loop, a while and a fork.
Children children(const ir::CStmt& s);

// The pool and stage references a statement names, into `out` (emptied
// first, so that one list serves a walk over every statement): a hold's
// pools then its lease's pool; the pool of grow, shrink, load, drop and
// release; a run's stage, its `also` stages, then its growing pool. A
// request names none here.
void references(const ir::CStmt& s, std::vector<const ir::CRef*>& out);

}  // namespace types

namespace ir {

class TypeStep;

// The type step of validation (`Program::validate_types`) taken statement by
// statement, so that validation can type each statement right after its
// first step has checked it, while the statement and its expressions are at
// hand. The answer is the type step's: the first failure of the checks
// before the statements', else of the statements in block order, else of
// the checks after them. The checks before the statements' are taken when
// the answer is asked for, after the rest of validation's earlier steps,
// which read the same declarations.
class TypeChecks {
 public:
  // Marks what the statements' checks read.
  explicit TypeChecks(const Program& p);
  ~TypeChecks();
  TypeChecks(const TypeChecks&) = delete;
  TypeChecks& operator=(const TypeChecks&) = delete;

  // Types statement `stmt` of block `block`. Statements come in block
  // order; none is typed after a failure.
  void statement(std::size_t block, std::size_t stmt);
  // The answer, once every statement has been given.
  Program::Check result();

 private:
  std::unique_ptr<TypeStep> step_;
  // Whether the statements can be typed at all.
  bool shaped_ = false;
  Program::Check so_far_;
};

}  // namespace ir
