// The linker's entry: one parsed program and the caller's settings into a
// compiled program, with the source position of every lowered statement so
// that a failure of the finished program can be placed in the text.
#pragma once

#include <vector>

#include "frontend/ast.h"
#include "frontend/link/folding.h"
#include "frontend/link/stmt_span.h"
#include "ir/program.h"

namespace linker {

struct Linked {
  ir::Program program;
  // One list per block of the program, one entry per statement.
  std::vector<std::vector<StmtSpan>> positions;
};

// Lowers the program's declarations and its three root blocks, applies the
// run settings, checks the hidden attributes, and ends with cost-type
// inference and lint; the first error is the result. The tree is only read.
Folding<Linked> link_located(const ast::Program& program, const Overrides& overrides);

}  // namespace linker
