// Questions about what an expression reads or does, each a pre-order search
// with `ir::find`. Validation asks them throughout; the engine's admission
// asks `moves`.
#pragma once

#include <cstddef>

#include "ir/expr.h"

namespace ir {

struct Program;

// A state function: `queue` … `est_wait`, which read the run's state.
bool is_state_fun(Fun f);
// Contains a draw (`~`).
bool draws(const CExpr& e);
// Its value may change while the run's state moves on: a draw, a register, a
// context variable other than `request.input`, `request.output` and
// `request.known`, or a state function (`queue` … `est_wait`).
bool moves(const CExpr& e);
// Reads the clock: `now`, or `work` of a stage.
bool reads_clock(const CExpr& e);
// Reads no attribute, no context variable and no pool or stage (aggregates
// and registers are pure).
bool arrival_expr_is_pure(const CExpr& e);
// Reads the attribute in `slot`.
bool reads_attr(const CExpr& e, std::size_t slot);
// Reads the program's `cached` or `computed` attribute.
bool reads_cached_or_computed(const CExpr& e, const Program& p);
// Reads `request.hit` or `request.loaded`.
bool reads_hit_or_loaded(const CExpr& e);
// Reads `request.loaded`.
bool reads_loaded(const CExpr& e);

}  // namespace ir
