// Searches of statement lists that the checks of copy relations make: a
// call of a queue's entry inside a `fork` leg, a `join`, a pull of the KV
// over a queue's NIC.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "frontend/ast.h"

namespace checker {

// Whether a statement is the one sought; `forked` when it stands inside a
// `fork` body.
using StmtTest = std::function<bool(const ast::Stmt& s, bool forked)>;

// The first statement, depth first, that `test` accepts: each statement is
// tested before the bodies it holds (both arms of an `if`, the bodies of
// `loop`, `while`, `hold` and `fork`). None when no statement is.
const ast::Stmt* find_stmt(std::span<const ast::Stmt> stmts, const StmtTest& test);

// A call of an entry of `queue` (`queue.verb (…)`) inside a `fork` leg, with
// its position.
StmtTest forked_call(std::string queue);

// A `join`.
bool joins(const ast::Stmt& s, bool forked);

// A run on the internal stage `@pull`: a `transfer` that pulls the KV from
// its entry's source over the queue's NIC.
bool transfers(const ast::Stmt& s, bool forked);

}  // namespace checker
