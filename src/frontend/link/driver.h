// The linker's entry: one parsed program and the caller's settings into a
// compiled program, with the tree's statement every lowered statement came
// from, so that a failure of the finished program can be placed in the text.
#pragma once

#include <deque>
#include <vector>

#include "frontend/ast.h"
#include "frontend/link/folding.h"
#include "frontend/link/stmt_span.h"
#include "ir/program.h"

namespace linker {

struct Linked {
  ir::Program program;
  // One list per block of the program, one entry per statement: the
  // statement of the tree it was lowered from.
  std::vector<std::vector<const ast::Stmt*>> sources;
  // The statement lists the linker wrote itself, which `sources` points into
  // beside the tree.
  std::deque<std::vector<ast::Stmt>> written;
};

// The position of every statement of the program, one list per block. They
// are made only to place a failure: most programs never need them, and a
// large program's would fill memory the link then has to pass over. The tree
// the program was linked from must still live, as must `linked`.
std::vector<std::vector<StmtSpan>> positions(const Linked& linked);

// Lowers the program's declarations and its three root blocks, applies the
// run settings, checks the hidden attributes, and ends with cost-type
// inference and lint; the first error is the result. The tree is only read.
Folding<Linked> link_located(const ast::Program& program, const Overrides& overrides);

}  // namespace linker
