// Statement positions. The walks keep their own work lists: they are called
// for every statement of a program, on trees as deep as the parser allows.
#include "frontend/link/stmt_span.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace linker {

namespace {

using E = ast::Expr;

// A part still to look at: an expression or a reference argument.
using Part = std::variant<const E*, const ast::Ref*>;

// Pushes the children of `e` so that they pop left to right; reference
// arguments are parts only where the list can hold them.
template <class Item>
void push_children(const E& e, std::vector<Item>& todo) {
  if (const auto* n = std::get_if<E::Sample>(&e)) {
    for (auto it = n->args.rbegin(); it != n->args.rend(); ++it) todo.push_back(&*it);
  } else if (const auto* n = std::get_if<E::Call>(&e)) {
    for (auto it = n->args.rbegin(); it != n->args.rend(); ++it) {
      if (const auto* x = std::get_if<E>(&*it)) {
        todo.push_back(x);
      } else if constexpr (std::is_same_v<Item, Part>) {
        todo.push_back(&std::get<ast::Ref>(*it));
      }
    }
  } else if (const auto* n = std::get_if<E::Unary>(&e)) {
    todo.push_back(&*n->operand);
  } else if (const auto* n = std::get_if<E::Unread>(&e)) {
    todo.push_back(&*n->inner);  // its unread arguments are no part of it
  } else if (const auto* n = std::get_if<E::Binary>(&e)) {
    todo.push_back(&*n->right);
    todo.push_back(&*n->left);
  } else if (const auto* n = std::get_if<E::Over>(&e)) {
    todo.push_back(&*n->body);
    todo.push_back(&*n->count);
  } else if (const auto* n = std::get_if<E::Cond>(&e)) {
    todo.push_back(&*n->otherwise);
    todo.push_back(&*n->then);
    todo.push_back(&*n->test);
  }
}

// The reference's span, else the first inside the expression.
std::optional<diagnostic::Span> first_span(const ast::Ref& ref, const ast::Expr& e) {
  return ref.span ? ref.span : stmt_span::expr_span(e);
}

}  // namespace

StmtSpan position_of(const ast::Stmt& s) {
  StmtSpan at;
  const auto mentions = [&](const ast::Expr& e) { stmt_names::walk(e, at.names); };
  if (const auto* n = ast::get_if<ast::Stmt::Set>(&s)) {
    at.span = stmt_span::expr_span(n->value);
    mentions(n->value);
  } else if (const auto* n = ast::get_if<ast::Stmt::Observe>(&s)) {
    at.span = stmt_span::expr_span(n->value);
    mentions(n->value);
  } else if (const auto* n = ast::get_if<ast::Stmt::Hold>(&s)) {
    if (!n->pools.empty()) at.span = first_span(n->pools.front().pool, n->pools.front().amount);
    for (const ast::Taking& t : n->pools) {
      mentions(t.amount);
      if (t.reserve) mentions(*t.reserve);
    }
    if (n->reuse) mentions(*n->reuse);
    if (n->cache) mentions(*n->cache);
    if (n->lease) mentions(n->lease->duration);
  } else if (const auto* n = ast::get_if<ast::Stmt::Grow>(&s)) {
    at.span = first_span(n->pool, n->amount);
    mentions(n->amount);
  } else if (const auto* n = ast::get_if<ast::Stmt::Load>(&s)) {
    at.span = first_span(n->pool, n->amount);
    mentions(n->amount);
  } else if (const auto* n = ast::get_if<ast::Stmt::Shrink>(&s)) {
    at.span = first_span(n->pool, n->amount);
  } else if (const auto* n = ast::get_if<ast::Stmt::Drop>(&s)) {
    at.span = n->pool.span;
  } else if (const auto* n = ast::get_if<ast::Stmt::Release>(&s)) {
    at.span = n->pool.span;
  } else if (const auto* n = ast::get_if<ast::Stmt::Run>(&s)) {
    at.span = first_span(n->stage, n->work);
    mentions(n->work);
    if (n->latency) mentions(*n->latency);
  } else if (const auto* n = ast::get_if<ast::Stmt::If>(&s)) {
    at.span = stmt_span::expr_span(n->test);
    mentions(n->test);
  } else if (const auto* n = ast::get_if<ast::Stmt::While>(&s)) {
    mentions(n->test);
  } else if (const auto* n = ast::get_if<ast::Stmt::Choose>(&s)) {
    at.span = stmt_span::expr_span(n->count);
    mentions(n->count);
    for (const ast::Expr& k : n->key) mentions(k);
  }
  return at;
}

std::optional<diagnostic::Span> StmtSpan::of(std::string_view name) const {
  const auto it = std::find_if(names.begin(), names.end(), [&](const Mention& m) { return m.name == name; });
  return it == names.end() ? span : std::optional<diagnostic::Span>(it->span);
}

std::optional<diagnostic::Span> stmt_span::expr_span(const ast::Expr& e) {
  // Called for nearly every statement: the work list keeps its capacity
  // between calls rather than being allocated anew each time.
  thread_local std::vector<Part> todo;
  todo.assign(1, &e);
  while (!todo.empty()) {
    const Part part = todo.back();
    todo.pop_back();
    if (const auto* ref = std::get_if<const ast::Ref*>(&part)) {
      if ((*ref)->span) return (*ref)->span;
      continue;
    }
    const E& x = *std::get<const E*>(part);
    if (const auto* located = std::get_if<E::Located>(&x)) return located->span;
    push_children(x, todo);
  }
  return std::nullopt;
}

void stmt_names::walk(const ast::Expr& e, std::vector<Mention>& names) {
  thread_local std::vector<const E*> todo;
  todo.assign(1, &e);
  while (!todo.empty()) {
    const E* x = todo.back();
    todo.pop_back();
    if (const auto* located = std::get_if<E::Located>(x)) {
      // A name wrapped more than once is recorded at the outermost wrapper.
      const E* end = &*located->inner;
      while (const auto* inner = std::get_if<E::Located>(end)) end = &*inner->inner;
      if (const auto* var = std::get_if<E::Var>(end)) {
        const bool known =
            std::any_of(names.begin(), names.end(), [&](const Mention& m) { return m.name == var->name; });
        if (!known) names.push_back(Mention{var->name, located->span});
      }
      x = end;
    }
    push_children(*x, todo);
  }
}

}  // namespace linker
