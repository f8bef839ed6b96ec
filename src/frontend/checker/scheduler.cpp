/*
 * Walks the tree of schedule statements and answers what settle_schedule asks while it settles a
 * schedule. There the caps are checked and lifted out, the two standard forms are recognized with
 * the help of not_preempted, and what remains is moved by kernel into the syntax tree's
 * statements. The order matters: kernel drops the caps, and it treats `exclusive prefill` as
 * unreachable, so exclusive_present has to rule that out first. Tests of an expression's shape
 * look through Located wrappers with bare, so source positions do not change the answer.
 */
#include "frontend/checker/scheduler.h"

#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "frontend/checker/device.h"

namespace checker::device {

namespace {

using ast::Expr;

// Stmts is a const or a mutable span, and Stmts(branch->then) makes the same kind of span from a
// nested list, so one body serves visit and visit_mut. The level passed to f is what
// settle_schedule adds to its base when it substitutes into a cap.
template <class Stmts, class F>
bool walk(Stmts stmts, std::size_t level, const F& f) {
  for (auto& s : stmts) {
    if (!f(s, level)) return false;
    if (auto* branch = std::get_if<SStmt::If>(&s))
      if (!walk(Stmts(branch->then), level + 1, f) || !walk(Stmts(branch->otherwise), level + 1, f)) return false;
  }
  return true;
}

// The result refers into e and lives no longer than e does.
const Expr& bare(const Expr& e) {
  const Expr* x = &e;
  while (const auto* located = std::get_if<Expr::Located>(x)) x = &*located->inner;
  return *x;
}

bool is_preempted(const Expr& e) {
  const auto* var = std::get_if<Expr::Var>(&bare(e));
  return var && var->name == "preempted";
}

// A number whose value is zero, negated any number of times.
bool is_zero(const Expr& e) {
  // `-(-0)` loses two negations and ends at the literal 0, so it counts as zero; `1 - 1` does not,
  // as nothing is evaluated. Each operand is stripped again because a Located may stand between
  // two negations.
  const Expr* x = &bare(e);
  while (const auto* neg = std::get_if<Expr::Unary>(x)) {
    if (neg->op != ir::UnOp::Neg) return false;
    x = &bare(*neg->operand);
  }
  const auto* n = std::get_if<Expr::Num>(x);
  return n && n->value == 0;
}

// The expressions of one statement that may not read a schedule's `let`.
template <class F>
bool each_read_expr(const SStmt& s, const F& f) {
  // Caps are left out because they are the one place a `let` may be read. An `if` gives only its
  // test here, since the walk reaches its branches as statements of their own. The cast hands
  // std::visit the std::variant base that SStmt derives from.
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, SStmt::Serve>) {
          if (n.only && !f(*n.only)) return false;
          if (n.by)
            if (const auto* by = std::get_if<ast::Serve::By>(&*n.by))
              for (const Expr& key : by->keys)
                if (!f(key)) return false;
          return true;
        } else if constexpr (std::is_same_v<T, SStmt::Admit>) {
          return (!n.only || f(*n.only)) && (!n.gate || f(*n.gate));
        } else if constexpr (std::is_same_v<T, SStmt::If>) {
          return f(n.test);
        } else if constexpr (std::is_same_v<T, SStmt::Set>) {
          return f(n.value);
        } else {
          // A new statement kind fails to compile here until its expressions are listed, instead
          // of passing as one that reads nothing.
          static_assert(std::is_same_v<T, SStmt::ExclusivePrefill>);
          return true;
        }
      },
      static_cast<const SStmt::Base&>(s));
}

std::vector<ast::IterStmt> kernel_of(std::vector<SStmt>& stmts);

// Moves the expressions out of s, which must not be read afterwards; kernel owns the list it
// passes down, so its caller gives the statements up.
ast::IterStmt kernel_one(SStmt& s) {
  return std::visit(
      [](auto& n) -> ast::IterStmt {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, SStmt::Serve>) {
          return ast::IterStmt::Serve{std::move(n.only), std::move(n.by)};
        } else if constexpr (std::is_same_v<T, SStmt::Admit>) {
          return ast::IterStmt::Admit{std::move(n.only), std::move(n.gate)};
        } else if constexpr (std::is_same_v<T, SStmt::If>) {
          return ast::IterStmt::If{std::move(n.test), kernel_of(n.then), kernel_of(n.otherwise)};
        } else if constexpr (std::is_same_v<T, SStmt::Set>) {
          return ast::IterStmt::Set{std::move(n.reg), std::move(n.value)};
        } else {
          static_assert(std::is_same_v<T, SStmt::ExclusivePrefill>);
          // settle_schedule returns an error when exclusive_present holds, before it calls kernel.
          base::unreachable("refused before the body is written");
        }
      },
      static_cast<SStmt::Base&>(s));
}

std::vector<ast::IterStmt> kernel_of(std::vector<SStmt>& stmts) {
  std::vector<ast::IterStmt> out;
  out.reserve(stmts.size());
  for (SStmt& s : stmts) out.push_back(kernel_one(s));
  return out;
}

}  // namespace

bool visit(std::span<const SStmt> stmts, const Visit& f) { return walk(stmts, 0, f); }

bool visit_mut(std::span<SStmt> stmts, const VisitMut& f) { return walk(stmts, 0, f); }

bool exclusive_present(std::span<const SStmt> stmts) {
  // The visitor stops the walk at the first match, so a walk that did not finish means one was
  // found.
  return !visit(stmts, [](const SStmt& s, std::size_t) { return !std::holds_alternative<SStmt::ExclusivePrefill>(s); });
}

std::vector<const std::optional<ast::Expr>*> caps(std::span<const SStmt> stmts) {
  // The pointers lead into the statements themselves and are valid only until those are moved or
  // changed. Absent caps are kept so that same_caps can tell a mix of capped and uncapped
  // statements from a uniform schedule.
  std::vector<const std::optional<ast::Expr>*> out;
  visit(stmts, [&](const SStmt& s, std::size_t) {
    if (const auto* serve = std::get_if<SStmt::Serve>(&s)) out.push_back(&serve->cap);
    if (const auto* admit = std::get_if<SStmt::Admit>(&s)) out.push_back(&admit->cap);
    if (const auto* exclusive = std::get_if<SStmt::ExclusivePrefill>(&s)) out.push_back(&exclusive->cap);
    return true;
  });
  return out;
}

std::optional<std::string> first_let_read(std::span<const SStmt> stmts, std::span<const ast::NamedExpr> lets) {
  std::optional<std::string> found;
  // False here ends both each_read_expr and the walk, so found keeps the first hit.
  const auto unread = [&](const Expr& e) {
    for (const ast::NamedExpr& let : lets)
      if (reads_name(e, let.name)) {
        found = let.name;
        return false;
      }
    return true;
  };
  visit(stmts, [&](const SStmt& s, std::size_t) { return each_read_expr(s, unread); });
  return found;
}

std::vector<ast::IterStmt> kernel(std::vector<SStmt> stmts) { return kernel_of(stmts); }

bool not_preempted(const Expr& e) {
  const Expr& x = bare(e);
  if (const auto* b = std::get_if<Expr::Binary>(&x))
    return b->op == ir::BinOp::Eq &&
           ((is_preempted(*b->left) && is_zero(*b->right)) || (is_zero(*b->left) && is_preempted(*b->right)));
  if (const auto* u = std::get_if<Expr::Unary>(&x)) return u->op == ir::UnOp::Not && is_preempted(*u->operand);
  return false;
}

bool reads_inf(const Expr& e) {
  return ast::any(e, [](const Expr& node) {
    if (const auto* var = std::get_if<Expr::Var>(&node)) return var->name == "inf";
    // A plain name passed to a call may be held as an ast::Ref, which the Var test above does not
    // see.
    if (const auto* call = std::get_if<Expr::Call>(&node))
      for (const ast::Arg& a : call->args)
        if (const auto* r = std::get_if<ast::Ref>(&a); r && r->name == "inf" && !r->index) return true;
    return false;
  });
}

bool inf_inside(const Expr& e) {
  const Expr& x = bare(e);
  // `inf` alone gives false and `inf - 1` gives true. A conditional with arms `inf` and `4` gives
  // false as long as its test does not read `inf`, because each arm is judged as a whole cap.
  if (const auto* c = std::get_if<Expr::Cond>(&x))
    return reads_inf(*c->test) || inf_inside(*c->then) || inf_inside(*c->otherwise);
  if (const auto* var = std::get_if<Expr::Var>(&x); var && var->name == "inf") return false;
  return reads_inf(x);
}

}  // namespace checker::device
