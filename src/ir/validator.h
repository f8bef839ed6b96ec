// The checks of one expression or one pool or stage reference against the
// moment at which the engine reads it (`ir::Moment`), and the analyses of
// statement blocks that validation asks of a program. Every check answers
// success or one message, unprefixed; its caller adds the owner ("gauge `{}`:
// {}", a block's label) and the position.
//
// Programs reach validation unchecked (IR JSON files), so every index is
// tested before it is read, and the walks over blocks terminate on blocks
// that point at each other and use work lists rather than the call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ir/expr.h"
#include "ir/program.h"
#include "ir/stmt.h"
#include "ir/vocab.h"

namespace ir {

class Validator {
 public:
  explicit Validator(const Program& program) : p_(program) {}

  // "attribute slot {} out of range" unless the slot is in the table.
  base::Status attr(std::size_t slot) const;
  // A reference into a table of `table` entries, `word` being "pool" or
  // "stage", read at `m`: its range, then its index expression.
  base::Status cref(const CRef& r, std::size_t table, std::string_view word, Moment m) const;
  // What `e` may read at `m`, its table indices and its calls' arguments.
  base::Status expr(const CExpr& e, Moment m) const;
  // An engine's `only` clause.
  base::Status only(const CExpr& e) const;
  // The scheduler body of the engine at stage index `engine`.
  base::Status iteration(std::size_t engine, const std::vector<CIter>& body) const;

  // Whether simulated time surely passes on every path through the block.
  bool lets_time_pass(std::size_t block) const;
  // What a forked leg may not do that `s` does, nested blocks included:
  // "`turn`", "`end`", "fork" or "`join`"; nothing when it does none.
  std::optional<std::string_view> leg_may_not(const CStmt& s) const;

 private:
  base::Status call(const CExpr::Call& c, Moment m) const;
  base::Status scheduler_expr(std::size_t engine, const CExpr& e, std::string_view label) const;

  const Program& p_;
  // The answers of lets_time_pass and leg_may_not per block, once settled.
  mutable std::vector<std::int8_t> passes_;
  mutable std::vector<std::int8_t> legs_;
};

// A hold entry as an enclosing hold: with the note "the state or the clock"
// when its index moves.
Held enclosing(const CRef& pool);

// Whether a scheduler statement serves on every path: `Serve` and `Admit`
// do; a `Branch` when both its lists hold a statement that does.
bool always_serves(const CIter& s);

}  // namespace ir
