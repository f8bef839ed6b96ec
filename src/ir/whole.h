// Token wholeness: tokens are counted in whole numbers, so every amount that
// a pool of tokens holds or moves, and every request size, must be whole.
// This module finds the pools that hold tokens (and why), the values that may
// be fractional, and the first part of an expression that may not be whole;
// `ir::Program::validate_whole` checks every place with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ir/expr.h"
#include "ir/invalid.h"
#include "ir/program.h"

namespace whole {

namespace kv {
struct Block {};
struct Memory {
  std::size_t engine = 0;
};
struct Hold {
  std::string_view clause;  // "cache", "reuse" or "prefix"
  ir::StmtPos at;
};
struct Request {
  std::size_t engine = 0;
  std::string_view clause;
};
struct Load {
  ir::StmtPos at;
};
struct Growing {
  ir::StmtPos at;
};
struct Spill {
  std::size_t from = 0;  // the spilling pool
};
}  // namespace kv

// Why a pool holds tokens: it declares `block`, it is an engine's memory, a
// hold or an engine's request caches prefixes in it, a `load` or a growing
// run names it, or a pool of tokens spills to it.
struct Kv : std::variant<kv::Block, kv::Memory, kv::Hold, kv::Request, kv::Load, kv::Growing,
                         kv::Spill> {
  using Base = std::variant<kv::Block, kv::Memory, kv::Hold, kv::Request, kv::Load, kv::Growing,
                            kv::Spill>;
  using Block = kv::Block;
  using Memory = kv::Memory;
  using Hold = kv::Hold;
  using Request = kv::Request;
  using Load = kv::Load;
  using Growing = kv::Growing;
  using Spill = kv::Spill;
  using Base::Base;

  // The reason as messages state it: "its `block`", "the `load` at " and
  // the load's place, …
  ir::Wording said(const ir::Program& p) const;
};

namespace attr_whole {
struct Whole {};
// A `Set` statement at `at` may assign it a fraction.
struct Assigned {
  ir::StmtPos at;
};
// A time or an explicit session's fraction: `think`, an engine's
// `E.admitted`, `E.first`, `E.load_done`.
struct Nature {};
}  // namespace attr_whole

struct AttrWhole : std::variant<attr_whole::Whole, attr_whole::Assigned, attr_whole::Nature> {
  using Base = std::variant<attr_whole::Whole, attr_whole::Assigned, attr_whole::Nature>;
  using Whole = attr_whole::Whole;
  using Assigned = attr_whole::Assigned;
  using Nature = attr_whole::Nature;
  using Base::Base;
};

// What may be fractional in a program, computed once for it.
class Whole {
 public:
  explicit Whole(const ir::Program& p);

  // Why the pool holds tokens; none for a pool of other units (or outside
  // the table).
  const std::optional<Kv>& kv(std::size_t pool) const;
  bool holds_tokens(std::size_t pool) const { return kv(pool).has_value(); }
  // The attribute's wholeness; `Whole` for a slot outside the table.
  const AttrWhole& attr(std::size_t slot) const;

  // The first node of `e` that may not be a whole number, or null. The
  // attributes in `as_whole` count as whole.
  const ir::CExpr* first_part(const ir::CExpr& e,
                              std::span<const std::size_t> as_whole = {}) const;

 private:
  void token_pools();
  void fractions();

  const ir::Program& p_;
  std::vector<std::optional<Kv>> pools_;
  std::vector<AttrWhole> attrs_;
  std::vector<std::uint8_t> regs_;       // 1: the register stays whole
  std::vector<std::uint8_t> whole_cap_;  // per stage, 1: an engine whose `tokens cap` is whole
};

// Why a part that `first_part` found may be a fraction: "`0.5` is a
// fraction", "`now` is not a count", "`/` divides", …
std::string reason(const ir::Program& p, const ir::CExpr& part);

// The naming of an engine's request and connector clauses: a variable's
// spelling in the clause `taking`.
std::string_view admission_name(ir::CtxVar v);

}  // namespace whole
