/*
 * Rewrites, compares and builds expressions of the syntax tree, in place where it changes them.
 * The two `substitute` overloads call each other, one for expressions and one for call arguments,
 * because an argument may hold a whole expression or a reference with an index. `same_syntax` and
 * `same_arg` recurse in the same paired way. `draws` and `bind_unread` instead lean on the generic
 * walks of the header, which do not enter the arguments of an `Unread`. Nothing is shared between
 * calls: bindings are only read, and replacements are copied out of them.
 */
#include "frontend/ast.h"

#include <algorithm>
#include <utility>

#include "base/panic.h"

namespace ast {

namespace {

const NamedExpr* binding_of(std::string_view name, std::span<const NamedExpr> bindings) {
  for (const NamedExpr& b : bindings)
    if (b.name == name) return &b;
  return nullptr;
}

// Loops because wrappers may nest. The result refers into `e`, so it lives no longer than `e`
// does.
const Expr& unlocated(const Expr& e) {
  const Expr* at = &e;
  while (const auto* located = std::get_if<Expr::Located>(at)) at = &*located->inner;
  return *at;
}

bool same_arg(const Arg& a, const Arg& b) {
  const auto* ra = std::get_if<Ref>(&a);
  const auto* rb = std::get_if<Ref>(&b);
  if (ra && rb)
    return ra->name == rb->name && ra->index.has_value() == rb->index.has_value() &&
           (!ra->index || same_syntax(*ra->index, *rb->index));
  // Exactly one side is a `Ref` here. A `Ref` named x and an `Expr` holding the variable x
  // therefore count as different.
  if (ra || rb) return false;
  return same_syntax(std::get<Expr>(a), std::get<Expr>(b));
}

template <class T>
bool same_lists(const std::vector<T>& a, const std::vector<T>& b, bool (*same)(const T&, const T&)) {
  // The sizes must be compared first: this form of `std::equal` takes no end for `b` and would
  // read past a shorter list.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

}  // namespace

template <>
std::optional<Agg> from_name<Agg>(std::string_view text) {
  // Matches against `name`, so each spelling is written once; a new aggregate has to join this
  // list as well as that switch.
  for (Agg agg : {Agg::Max, Agg::Min, Agg::Sum})
    if (name(agg) == text) return agg;
  return std::nullopt;
}

std::string_view name(Agg agg) {
  switch (agg) {
    case Agg::Max: return "max";
    case Agg::Min: return "min";
    case Agg::Sum: return "sum";
  }
  base::unreachable("an aggregate is max, min or sum");
}

std::string_view name(DeclaredType type) { return type == DeclaredType::Size ? "Size" : "Cost"; }

void substitute(Expr& e, std::span<const NamedExpr> bindings) {
  if (bindings.empty()) return;
  // Settled before the visit, since assigning to `e` inside it would destroy the node being
  // visited. The copy is not walked again, so bindings apply simultaneously: with x bound to y + 1
  // and y to 2, x becomes y + 1, not 3, and a binding that mentions its own name still terminates.
  if (const auto* var = std::get_if<Expr::Var>(&e)) {
    if (const NamedExpr* b = binding_of(var->name, bindings)) e = b->expr;
    return;
  }
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Located>) {
          substitute(*n.inner, bindings);
        } else if constexpr (std::is_same_v<T, Expr::Sample>) {
          for (Expr& a : n.args) substitute(a, bindings);
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          for (Arg& a : n.args) substitute(a, bindings);
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          substitute(*n.operand, bindings);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          substitute(*n.left, bindings);
          substitute(*n.right, bindings);
        } else if constexpr (std::is_same_v<T, Expr::Cond>) {
          substitute(*n.test, bindings);
          substitute(*n.then, bindings);
          substitute(*n.otherwise, bindings);
        } else if constexpr (std::is_same_v<T, Expr::Over>) {
          // The count stands outside the index's scope, so it takes all the bindings: with i bound
          // to 4, an i in the count becomes 4 while an i in the body stays the index.
          substitute(*n.count, bindings);
          if (!binding_of(n.index, bindings)) {
            substitute(*n.body, bindings);
          } else {
            // The index shadows the binding of its name inside the body.
            std::vector<NamedExpr> rest;
            // Drops every binding of that name, not just the first, or a later duplicate would
            // take effect in the body.
            for (const NamedExpr& b : bindings)
              if (b.name != n.index) rest.push_back(b);
            substitute(*n.body, rest);
          }
        } else if constexpr (std::is_same_v<T, Expr::Unread>) {
          for (Arg& a : n.args) substitute(a, bindings);
          substitute(*n.inner, bindings);
        }
        // Num: nothing to replace; Var: settled above.
      },
      static_cast<Expr::Base&>(e));
}

void substitute(Arg& a, std::span<const NamedExpr> bindings) {
  if (Expr* x = std::get_if<Expr>(&a)) {
    substitute(*x, bindings);
    return;
  }
  Ref& ref = std::get<Ref>(a);
  if (ref.index) {
    substitute(*ref.index, bindings);
  } else if (const NamedExpr* b = binding_of(ref.name, bindings)) {
    // This assignment destroys the `Ref` that `ref` refers to, so `ref` must not be used after it.
    a = Arg(b->expr);  // a parameter passed where a resource stands
  }
}

bool same_syntax(const Expr& a_in, const Expr& b_in) {
  const Expr& a = unlocated(a_in);
  const Expr& b = unlocated(b_in);
  // Equal indices guarantee that the `std::get<T>(b)` below finds the same alternative and cannot
  // throw.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, Expr::Sample>) {
          return x.dist == y.dist && same_lists<Expr>(x.args, y.args, same_syntax);
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          return x.name == y.name && same_lists<Arg>(x.args, y.args, same_arg);
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          return x.op == y.op && same_syntax(*x.operand, *y.operand);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          return x.op == y.op && same_syntax(*x.left, *y.left) && same_syntax(*x.right, *y.right);
        } else if constexpr (std::is_same_v<T, Expr::Cond>) {
          return same_syntax(*x.test, *y.test) && same_syntax(*x.then, *y.then) &&
                 same_syntax(*x.otherwise, *y.otherwise);
        } else if constexpr (std::is_same_v<T, Expr::Over>) {
          return x.agg == y.agg && x.index == y.index && same_syntax(*x.count, *y.count) &&
                 same_syntax(*x.body, *y.body);
        } else {
          return x == y;  // Num by value, Var by name, Unread whole, spans included
        }
      },
      static_cast<const Expr::Base&>(a));
}

Expr cost(std::span<const Ref> resources, Expr amount) {
  std::vector<Arg> args;
  args.reserve(resources.size() + 1);
  for (const Ref& r : resources) args.emplace_back(Ref{r.span, r.name, std::nullopt});
  if (auto* var = std::get_if<Expr::Var>(&amount)) {
    args.emplace_back(Ref{std::nullopt, std::move(var->name), std::nullopt, var->source});
  } else if (auto* located = std::get_if<Expr::Located>(&amount);
             located && std::holds_alternative<Expr::Var>(*located->inner)) {
    Expr::Var& var = std::get<Expr::Var>(*located->inner);
    args.emplace_back(Ref{located->span, std::move(var.name), std::nullopt, var.source});
  } else {
    args.emplace_back(std::move(amount));
  }
  return Expr::Call{"cost", std::move(args)};
}

bool draws(const Expr& e) {
  return any(e, [](const Expr& n) { return std::holds_alternative<Expr::Sample>(n); });
}

void bind_unread(Expr& e, std::span<const NamedExpr> bindings) {
  // The walk goes on into `inner` only, while `substitute` itself reaches any `Unread` nested in
  // the arguments, so no argument is substituted twice.
  for_each_mut(e, [&](Expr& n) {
    if (auto* unread = std::get_if<Expr::Unread>(&n))
      for (Arg& a : unread->args) substitute(a, bindings);
  });
}

bool takes_number(std::string_view name, std::size_t position, std::size_t count) {
  // With three arguments only position 2 is the number; with a count of 0 no position qualifies.
  if (name == "cost") return position + 1 == count;
  const std::optional<ir::Fun> fun = ir::from_name<ir::Fun>(name);
  if (!fun) return false;
  const std::span<const ir::Param> params = ir::params(*fun);
  return position < params.size() && params[position] == ir::Param::Number;
}

}  // namespace ast
