// Where a validation failure of a compiled program stands in its source: the
// linker keeps the position of every statement beside the program, and the
// parsed declarations keep theirs, so a failure of the finished IR can point
// back into the text it came from.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "diagnostic/diagnostic.h"
#include "frontend/link/stmt_span.h"
#include "ir/invalid.h"
#include "ir/program.h"

namespace kelv {

// One list per block of the program, one entry per statement, as the linker
// returns them.
using Positions = std::span<const std::vector<linker::StmtSpan>>;

// The failure of `program`, linked from `tree` with `positions`, placed in
// the source:
// - each statement it names becomes that statement's source position where
//   the statement has one (else it stays, shown "block {}, statement {}");
// - it points at the declaration of the pool or stage it is about (the
//   first of that name: every member of a family carries the family's name);
//   else, when it is about a statement, at the mention in it of the name the
//   failure is about (`subject`), or at the statement.
diagnostic::Diagnostic place(ir::Invalid failure, const ir::Program& program, const ast::Program& tree,
                             Positions positions);

}  // namespace kelv
