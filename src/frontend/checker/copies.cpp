/*
 * Sizes expression and statement trees, and refuses a substitution before the tree is touched when
 * its copies would pass the node budget or the nesting limit. `extent` measures a tree bottom up,
 * while `CopyWalk` reads a tree without changing it and reports each copy to come, with its level,
 * to a callback. `Charge` is that callback: it hands each report to `Model::copying`, which adds
 * to the model's running `copied` count. `substitute_in` and `bind_unread_in` walk first and
 * rewrite only after a walk that reached the end, so the walk has to visit the same places as the
 * rewriting functions it mirrors.
 */
#include "frontend/checker/copies.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "frontend/checker/model.h"
#include "frontend/lang/reads.h"

namespace checker {

namespace {

constexpr std::string_view kTooDeep =
    "nesting deeper than {} levels\nhelp: name an inner part with `let` or `def`, or split the block";
constexpr std::string_view kPastBudget =
    "the program grows past {} parts as names and bodies are copied where they are used\nhelp: `set` "
    "a value that is read many times, and read the attribute";

using ast::Expr;
using ast::Stmt;

// Extents joined: nodes add up, levels take the deepest.
struct Tally {
  Extent sum;
  void add(Extent x) {
    sum.nodes += x.nodes;
    sum.levels = std::max(sum.levels, x.levels);
  }
};

// The reference is one node on top of its index and opens no level: an index of {3, 1} gives {4,
// 1}, and no index gives {1, 0}.
Extent ref_extent(const ast::Ref& r) {
  Extent index = r.index ? extent(*r.index) : Extent{};
  return Extent{index.nodes + 1, index.levels};
}

Extent arg_extent(const ast::Arg& a) {
  if (const auto* r = std::get_if<ast::Ref>(&a)) return ref_extent(*r);
  return extent(std::get<Expr>(a));
}

// The node itself, over children one level down.
Extent one_down(Tally children) { return Extent{children.sum.nodes + 1, children.sum.levels + 1}; }

// The visitor that `ast::parts` feeds with the pieces of one statement; the statement's own node
// is added by the caller.
struct StmtTally {
  Tally tally;
  void expr(const Expr& e) { tally.add(extent(e)); }
  void ref(const ast::Ref& r) { tally.add(ref_extent(r)); }
  void arg(const ast::Arg& a) { tally.add(arg_extent(a)); }
  void list(const std::vector<Stmt>& body) {
    const Extent inner = extent(body);
    // A nested block adds a level but no node, since its statements count themselves: an empty
    // block still gives {0, 1}.
    tally.add(Extent{inner.nodes, inner.levels + 1});
  }
};

// The walk that finds the copies of a substitution without making them.
class CopyWalk {
 public:
  CopyWalk(std::span<const ast::NamedExpr> bindings, const CopyVisit& copy) : bindings_(bindings), copy_(copy) {}

  // As `ast::substitute`.
  bool full(const Expr& e, std::size_t level) {
    // The copy takes the variable's own place, so it is reported at this level and not one below.
    if (const auto* var = std::get_if<Expr::Var>(&e)) return copied(var->name, level);
    if (const auto* located = std::get_if<Expr::Located>(&e)) return full(*located->inner, level);
    const std::size_t below = level + 1;
    if (const auto* over = std::get_if<Expr::Over>(&e)) {
      // The count lies outside the index's scope and is walked before the name is hidden: with `i`
      // bound, an `i` in the count is a copy and an `i` in the body is not.
      if (!full(*over->count, below)) return false;
      // The index shadows a binding of its name in the body.
      shadowed_.push_back(over->index);
      const bool went_on = full(*over->body, below);
      // Popped before the result is returned, so a stopped walk leaves the list balanced too.
      // Nested aggregates with the same index name push it twice, and each removes just its own
      // entry.
      shadowed_.pop_back();
      return went_on;
    }
    if (const auto* unread = std::get_if<Expr::Unread>(&e)) {
      for (const ast::Arg& a : unread->args)
        if (!full_arg(a, below)) return false;
      return full(*unread->inner, below);
    }
    if (const auto* call = std::get_if<Expr::Call>(&e)) {
      for (const ast::Arg& a : call->args)
        if (!full_arg(a, below)) return false;
      return true;
    }
    // The callback answers true to stop, the reverse of this walk's own result, hence the two
    // negations.
    return !ast::detail::children(e, [&](const Expr& child) { return !full(child, below); });
  }

  // As `ast::substitute` of one argument.
  bool full_arg(const ast::Arg& a, std::size_t level) {
    if (const auto* e = std::get_if<Expr>(&a)) return full(*e, level);
    const ast::Ref& r = std::get<ast::Ref>(a);
    // With an index, the name itself is not replaced and only the index can take copies; a bare
    // reference is read like a variable.
    if (r.index) return full(*r.index, level);
    return copied(r.name, level);
  }

  // As `ast::bind_unread`: only the arguments of each `Unread` take copies.
  bool unread_only(const Expr& e, std::size_t level) {
    if (const auto* located = std::get_if<Expr::Located>(&e)) return unread_only(*located->inner, level);
    const std::size_t below = level + 1;
    if (const auto* unread = std::get_if<Expr::Unread>(&e))
      for (const ast::Arg& a : unread->args)
        if (!full_arg(a, below)) return false;
    return !ast::detail::children(e, [&](const Expr& child) { return !unread_only(child, below); });
  }

  // As `lang::bind_unread` of a list standing `level` levels deep.
  bool stmts(std::span<const Stmt> list, std::size_t level) {
    struct On {
      CopyWalk& walk;
      std::size_t level;
      // Turns false once and stays so: the callbacks return nothing and cannot stop `ast::parts`,
      // so the `&&` in each skips the later parts and no copy is reported after a stop.
      bool went_on = true;
      void expr(const Expr& e) { went_on = went_on && walk.unread_only(e, level); }
      // Outside an `Unread` a reference's name takes no copy, but its index may hold an `Unread`.
      void ref(const ast::Ref& r) {
        if (r.index) expr(*r.index);
      }
      void arg(const ast::Arg& a) { went_on = went_on && walk.full_arg(a, level); }
      void list(const std::vector<Stmt>& body) { went_on = went_on && walk.stmts(body, level + 1); }
    };
    for (const Stmt& s : list) {
      On on{*this, level};
      ast::parts(s, on);
      if (!on.went_on) return false;
    }
    return true;
  }

 private:
  // A copy of the binding of `name`, if one is in force.
  bool copied(std::string_view name, std::size_t level) {
    if (std::find(shadowed_.begin(), shadowed_.end(), name) != shadowed_.end()) return true;
    // The first binding of the name wins. The visit gets its position, by which the size and token
    // in `Bound` are found.
    for (std::size_t k = 0; k < bindings_.size(); ++k)
      if (bindings_[k].name == name) return copy_(k, level);
    return true;
  }

  std::span<const ast::NamedExpr> bindings_;
  // Held by reference, as the bindings are by span: both must outlive the walk.
  const CopyVisit& copy_;
  std::vector<std::string_view> shadowed_;
};

}  // namespace

std::string too_deep_message() {
  return base::fmt(kTooDeep, kMaxDepth);
}

std::string budget_message() {
  return base::fmt(kPastBudget, kMaxCopied);
}

Extent extent(const Expr& e) {
  if (const auto* located = std::get_if<Expr::Located>(&e)) {
    const Extent inner = extent(*located->inner);
    return Extent{inner.nodes + 1, inner.levels};
  }
  if (std::holds_alternative<Expr::Num>(e) || std::holds_alternative<Expr::Var>(e)) return Extent{1, 0};
  Tally children;
  if (const auto* call = std::get_if<Expr::Call>(&e)) {
    for (const ast::Arg& a : call->args) children.add(arg_extent(a));
  } else if (const auto* unread = std::get_if<Expr::Unread>(&e)) {
    for (const ast::Arg& a : unread->args) children.add(arg_extent(a));
    children.add(extent(*unread->inner));
  } else {
    ast::detail::children(e, [&](const Expr& child) {
      children.add(extent(child));
      // False asks for the next child, so none is left out of the tally.
      return false;
    });
  }
  // For an operator over two leaves of {1, 0} the tally is {2, 0} and the result {3, 1}.
  return one_down(children);
}

Extent extent(std::span<const Stmt> stmts) {
  Tally all;
  for (const Stmt& s : stmts) {
    StmtTally parts_of{};
    ast::parts(s, parts_of);
    // A statement adds a node and no level, so two statements with one leaf each make {4, 0}; an
    // empty list is {0, 0}.
    all.add(Extent{parts_of.tally.sum.nodes + 1, parts_of.tally.sum.levels});
  }
  return all.sum;
}

bool each_copy(const Expr& e, std::span<const ast::NamedExpr> bindings, const CopyVisit& copy) {
  return CopyWalk(bindings, copy).full(e, 0);
}

bool each_unread_copy(std::span<const Stmt> stmts, std::span<const ast::NamedExpr> bindings, const CopyVisit& copy) {
  return CopyWalk(bindings, copy).stmts(stmts, 0);
}

Parsed<void> Model::copying(std::size_t at, std::size_t base, Extent size) {
  if (base + size.levels > kMaxDepth) return too_deep(at);
  // Compared by subtraction so that a huge `nodes` cannot wrap a sum; the check keeps `copied`
  // from passing the limit here. With 1,999,990 nodes spent, a copy of 10 passes and one of 11 is
  // refused, leaving the count as it was.
  if (size.nodes > kMaxCopied - copied) return err_at(at, budget_message());
  copied += size.nodes;
  return {};
}

namespace {

// The walk's visit that charges each copy to the parser, keeping the first
// failure.
struct Charge {
  Model& p;
  std::size_t base;
  const Bound& bound;
  // When set, the one token that failures are reported at; when empty, each failure points at the
  // name of the binding being copied.
  std::optional<std::size_t> at;
  std::optional<ParseError> failed;

  CopyVisit visit() {
    // The closure holds `this`, so the `Charge` must stay in place for as long as the visit is
    // used.
    return [this](std::size_t k, std::size_t level) {
      Parsed<void> charged = p.copying(at ? *at : bound.at[k], base + level, bound.sizes[k]);
      if (charged) return true;
      failed = std::move(charged).take_error();
      return false;
    };
  }
};

}  // namespace

Parsed<void> Model::substitute_in(ast::Expr& e, std::size_t base, const Bound& bound, std::optional<std::size_t> at) {
  if (bound.bindings.empty()) return {};
  Charge charge{*this, base, bound, at, std::nullopt};
  // The walk answers false only after the visit did, and the visit fills `failed` first, so there
  // is an error to take. The tree is then unchanged, though copies charged before the failure stay
  // charged.
  if (!each_copy(e, bound.bindings, charge.visit())) return *charge.failed;
  ast::substitute(e, bound.bindings);
  return {};
}

Parsed<void> Model::bind_unread_in(std::vector<ast::Stmt>& stmts, std::size_t base, const Bound& bound) {
  if (bound.bindings.empty()) return {};
  Charge charge{*this, base, bound, std::nullopt, std::nullopt};
  if (!each_unread_copy(stmts, bound.bindings, charge.visit())) return *charge.failed;
  lang::bind_unread(stmts, bound.bindings);
  return {};
}

}  // namespace checker
