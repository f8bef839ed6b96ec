// The checks of one expression or one pool or stage reference against the
// moment at which the engine reads it (`ir::Moment`), and the analyses of
// statement blocks that validation asks of a program. Every check answers
// success or one message, unprefixed; its caller adds the owner ("gauge `{}`:
// {}", a block's label) and the position. The checks a statement is checked
// with answer with the declared name a failure is about (`Fault`), where it
// is about one.
//
// Programs reach validation unchecked (IR JSON files), so every index is
// tested before it is read, and the walks over blocks terminate on blocks
// that point at each other and use work lists rather than the call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ir/expr.h"
#include "ir/invalid.h"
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
  Checked cref(const CRef& r, std::size_t table, std::string_view word, Moment m) const;
  // What `e` may read at `m`, its table indices and its calls' arguments.
  Checked expr(const CExpr& e, Moment m) const;
  // An engine's `only` clause.
  base::Status only(const CExpr& e) const;
  // A key of an engine's `advance running by (…)`, in its serve policy or in
  // its scheduler body.
  base::Status serve_key(const CExpr& key) const;
  // The scheduler body of the engine at stage index `engine`.
  base::Status iteration(std::size_t engine, const std::vector<CIter>& body) const;

  // Whether simulated time surely passes on every path through the block.
  bool lets_time_pass(std::size_t block) const;
  // What a forked leg may not do that `s` does, nested blocks included:
  // "`turn`", "`end`", "fork" or "`join`"; nothing when it does none.
  std::optional<std::string_view> leg_may_not(const CStmt& s) const;

 private:
  Checked call(const CExpr::Call& c, Moment m) const;
  base::Status scheduler_expr(std::size_t engine, const CExpr& e, std::string_view label) const;

  const Program& p_;
  // The answers of lets_time_pass and leg_may_not per block, once settled.
  mutable std::vector<std::int8_t> passes_;
  mutable std::vector<std::int8_t> legs_;
};

// The range checks of table indices and references that every step shares.

// "{what} {index} out of range" unless `index` is below `size`.
base::Status in_range(std::size_t index, std::size_t size, std::string_view what);
// Whether the reference names at least one member and all of its `count`
// members from `base` on lie in a table of `size` entries.
bool in_table(const CRef& r, std::size_t size);
// The entries [first, end) of a table of `size` entries among the `count`
// from `base` on; empty when `base` lies beyond the table.
std::pair<std::size_t, std::size_t> clip(std::size_t base, std::size_t count, std::size_t size);
// Whether `x` is a whole number from 0 to count − 1: the index of a member
// of an array of `count`.
bool member_index(double x, std::size_t count);

// A hold entry as an enclosing hold: with the note "the state or the clock"
// when its index moves.
Held enclosing(const CRef& pool);

// Whether a scheduler statement serves on every path: `Serve` and `Admit`
// do; a `Branch` when both its lists hold a statement that does.
bool always_serves(const CIter& s);

}  // namespace ir
