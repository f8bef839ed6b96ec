// An engine's scheduler statements as the parser reads them, before the
// engine's body settles them: each `advance running`, `admit waiting` and
// `exclusive prefill` keeps its `each at most` cap, which the engine lifts
// into one cap per run, and `exclusive prefill` is still a statement. The
// operations here walk them, find what the engine's checks ask about, and
// turn a schedule that is written as statements into the syntax tree's.
// They recurse over `if` nesting, which the parser bounds.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frontend/ast.h"

namespace checker::device {

struct SStmt;

namespace sstmt {
// `advance running [only (e)] [ORDER] [each at most (c)]`
struct Serve {
  std::optional<ast::Serve> by;
  std::optional<ast::Expr> only;
  std::optional<ast::Expr> cap;
  bool operator==(const Serve&) const = default;
};
// `admit waiting [only (e)] [while (g)] [each at most (c)] [taking …]`
struct Admit {
  std::optional<ast::Expr> only;
  std::optional<ast::Expr> gate;
  std::optional<ast::Expr> cap;
  bool operator==(const Admit&) const = default;
};
// `exclusive prefill [each at most (c)]`
struct ExclusivePrefill {
  std::optional<ast::Expr> cap;
  bool operator==(const ExclusivePrefill&) const = default;
};
struct If {
  ast::Expr test;
  std::vector<SStmt> then;
  std::vector<SStmt> otherwise;  // an `else if` is an else-list of one `if`
  bool operator==(const If&) const = default;
};
// `set NAME = e;`, of an engine register.
struct Set {
  std::string reg;
  ast::Expr value;
  bool operator==(const Set&) const = default;
};
}  // namespace sstmt

struct SStmt : std::variant<sstmt::Serve, sstmt::Admit, sstmt::ExclusivePrefill, sstmt::If, sstmt::Set> {
  using Base = std::variant<sstmt::Serve, sstmt::Admit, sstmt::ExclusivePrefill, sstmt::If, sstmt::Set>;
  using Serve = sstmt::Serve;
  using Admit = sstmt::Admit;
  using ExclusivePrefill = sstmt::ExclusivePrefill;
  using If = sstmt::If;
  using Set = sstmt::Set;
  using Base::Base;

  bool operator==(const SStmt&) const = default;
};

// `visit(s, level)` for every statement, depth first: a statement, then an
// `if`'s then-list and else-list, whose statements stand one level below the
// `if`'s. False from `visit` stops the walk, and then `walk` gives false.
using Visit = std::function<bool(const SStmt& s, std::size_t level)>;
using VisitMut = std::function<bool(SStmt& s, std::size_t level)>;
bool visit(std::span<const SStmt> stmts, const Visit& visit);
bool visit_mut(std::span<SStmt> stmts, const VisitMut& visit);

// Whether some statement, at any depth, is `exclusive prefill`.
bool exclusive_present(std::span<const SStmt> stmts);

// The cap of each `advance`, `admit` and `exclusive prefill`, absent ones
// included, in walk order.
std::vector<const std::optional<ast::Expr>*> caps(std::span<const SStmt> stmts);

// The first of `lets` that a statement reads anywhere but in its cap: the
// statements in walk order, each statement's expressions in order (an
// advance's `only` then its order keys, an admission's `only` then its gate,
// an `if`'s condition, a `set`'s value), each tried with the `let`s in order.
std::optional<std::string> first_let_read(std::span<const SStmt> stmts, std::span<const ast::NamedExpr> lets);

// The statements as the syntax tree keeps them, caps dropped. A schedule
// holding `exclusive prefill` is refused before it is written out.
std::vector<ast::IterStmt> kernel(std::vector<SStmt> stmts);

// Whether `e` is the gate that no running request was preempted:
// `running.preempted == 0`, `0 == running.preempted` (0 in any form whose
// value is zero) or `!running.preempted`.
bool not_preempted(const ast::Expr& e);

// Whether `e` reads `inf` anywhere: a variable, or a reference argument
// without an index.
bool reads_inf(const ast::Expr& e);

// Whether `inf` stands inside a cap's arithmetic: `inf` as the whole cap
// means none, and so does either arm of a conditional whose test does not
// read it.
bool inf_inside(const ast::Expr& e);

}  // namespace checker::device
