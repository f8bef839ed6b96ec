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

// A failure's text, its markers replaced, and where it points (none: the
// text stands alone).
struct Placed {
  std::optional<diagnostic::Span> span;
  std::string text;
  bool operator==(const Placed&) const = default;
};

// The failure of `program`, linked from `tree` with `positions`, placed:
// - its markers become "L:C" where the statement has a position, else
//   "block {}, statement {}";
// - it points at the declaration of the pool or stage it names (the first of
//   that name: every member of a family carries the family's name); else,
//   when it is the message of the stage that nothing runs, at that stage's
//   declaration; else, when it names a statement, at the mention of the
//   text's first backticked word in it, or at the statement.
Placed place(const ir::Invalid& failure, const ir::Program& program, const ast::Program& tree,
             Positions positions);

}  // namespace kelv
