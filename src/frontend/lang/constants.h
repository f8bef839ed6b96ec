// Constant evaluation: an expression folded into a number before the program
// runs (a `let`, a pool's `cap`, an array size, a rate). It is written once,
// here, for the two tables that fold constants: the parser's `parser::Lets`,
// which knows the `let`s folded so far, and the linker, which knows
// everything; so both fold by the same rules. Dispatch is static: an
// implementation derives from `Constants<Self>` and supplies the pieces
// listed below.
//
// An error is made without a span except where a rule gives one; on its way
// out it takes the span of the innermost `Located` around the point where it
// arose, and keeps the first span it gets.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frontend/ast.h"
#include "frontend/lang/error.h"

namespace lang {

template <class T>
using Folding = base::Result<T, LinkError>;

// Constant expressions write out at most this many aggregate terms: per fold
// while parsing, for the whole program while linking.
inline constexpr std::size_t kMaxTerms = 4096;

// The expression with every read of `name` replaced by the number `i` (an
// aggregate over `name` inside it shadows it).
ast::Expr bind_index(ast::Expr e, std::string_view name, std::size_t i);

namespace detail {
std::string aggregate_label(ast::Agg agg, std::string_view index);
LinkError index_clash(std::string_view label, std::string_view index, std::string_view phrase);
// "{label} is NaN" with its help, at `e`'s span when `e` is located.
LinkError nan(const ast::Expr& e, std::string_view label);
LinkError not_whole_count(std::string_view label, double count);
LinkError over_budget(std::string_view label, double total);
// The refusal of a call that cannot fold whatever its arguments: `blocksize`
// and names that are no function of the language.
std::optional<LinkError> refused_call(std::string_view name);
// "unknown function `{}`", with the hint for `pow`.
LinkError unknown_function(std::string_view name);
LinkError not_constant_function(std::string_view name, std::size_t args);
// A built-in arithmetic function applied to its folded arguments.
Folding<double> apply(std::string_view name, std::span<const double> args);
double apply(ir::BinOp op, double a, double b);
// Two terms of an aggregate combined; `max` and `min` ignore a NaN.
double combine(ast::Agg agg, double a, double b);
}  // namespace detail

// What an implementation `Self` supplies:
//   Folding<double> constant(std::string_view name, diagnostic::Source source)
//       the value of a named constant, or the error for a name that is none;
//   Folding<void> unread(const ast::Arg& a)
//       the check of an argument that an `Unread` lists;
//   Folding<ast::Expr> reference_number(std::string_view function, const ast::Ref& r)
//       a reference argument where `function` takes a number, as the
//       expression to fold in its place;
//   std::size_t& terms()
//       its count of aggregate terms written out;
//   std::optional<std::string> index_clash(std::string_view index, diagnostic::Source source)
//       what an aggregate's index name, written in `source`, already names,
//       as a phrase.
template <class Self>
class Constants {
 public:
  Folding<double> eval_const(const ast::Expr& e);

  // eval_const, refusing a NaN under `label` (the text the message begins
  // with).
  Folding<double> eval_const_named(const ast::Expr& e, std::string_view label);
  // The same with the label made by `label()`, called only for the refusal:
  // a fold that succeeds formats nothing.
  template <std::invocable MakeLabel>
  Folding<double> eval_const_named(const ast::Expr& e, MakeLabel&& label);

  // The terms of an aggregate, the index (written in `source`) bound to 0,
  // 1, … in order, after the count checks and drawn on the term budget. Folding does not call it: it
  // writes the terms out one at a time, so that no fold holds thousands of
  // copies of a large body.
  Folding<std::vector<ast::Expr>> over_terms(ast::Agg agg, std::string_view index, diagnostic::Source source,
                                             const ast::Expr& count, const ast::Expr& body);

 protected:
  Constants() = default;

 private:
  Self& self() { return static_cast<Self&>(*this); }
  // The checks of an aggregate's index and count; a count that passes is
  // added to the term count and returned.
  Folding<std::size_t> term_count(ast::Agg agg, std::string_view index, diagnostic::Source source,
                                  const ast::Expr& count);
  Folding<double> located(const ast::Expr::Located& n);
  Folding<double> var(const ast::Expr::Var& n);
  Folding<double> call(const ast::Expr::Call& n);
  Folding<double> argument(const ast::Expr::Call& n, std::size_t position);
  Folding<double> unary(const ast::Expr::Unary& n);
  Folding<double> binary(const ast::Expr::Binary& n);
  Folding<double> cond(const ast::Expr::Cond& n);
  Folding<double> over(const ast::Expr::Over& n);
  Folding<double> unread(const ast::Expr::Unread& n);
};

// --- Template definitions ---

// The dispatch keeps no locals of its own: the call stack holds a few frames
// for each level of the tree.
template <class Self>
Folding<double> Constants<Self>::eval_const(const ast::Expr& e) {
  using E = ast::Expr;
  if (const auto* n = std::get_if<E::Located>(&e)) return located(*n);
  if (const auto* n = std::get_if<E::Num>(&e)) return n->value;
  if (const auto* n = std::get_if<E::Var>(&e)) return var(*n);
  if (std::holds_alternative<E::Sample>(e)) return error("a constant cannot sample");
  if (const auto* n = std::get_if<E::Call>(&e)) return call(*n);
  if (const auto* n = std::get_if<E::Unary>(&e)) return unary(*n);
  if (const auto* n = std::get_if<E::Binary>(&e)) return binary(*n);
  if (const auto* n = std::get_if<E::Cond>(&e)) return cond(*n);
  if (const auto* n = std::get_if<E::Over>(&e)) return over(*n);
  return unread(std::get<E::Unread>(e));
}

template <class Self>
Folding<double> Constants<Self>::var(const ast::Expr::Var& n) {
  if (n.name == "inf") return std::numeric_limits<double>::infinity();
  return self().constant(n.name, n.source);
}

template <class Self>
Folding<double> Constants<Self>::unary(const ast::Expr::Unary& n) {
  ASSIGN_OR_RETURN(double v, eval_const(*n.operand));
  if (n.op == ir::UnOp::Neg) return -v;
  return v == 0 ? 1.0 : 0.0;
}

template <class Self>
Folding<double> Constants<Self>::binary(const ast::Expr::Binary& n) {
  // Both sides are folded, the right one too when the left decides.
  ASSIGN_OR_RETURN(double a, eval_const(*n.left));
  ASSIGN_OR_RETURN(double b, eval_const(*n.right));
  return detail::apply(n.op, a, b);
}

template <class Self>
Folding<double> Constants<Self>::cond(const ast::Expr::Cond& n) {
  // The branch not taken is not folded; a NaN test takes the first.
  ASSIGN_OR_RETURN(double test, eval_const(*n.test));
  return eval_const(test == 0 ? *n.otherwise : *n.then);
}

template <class Self>
Folding<double> Constants<Self>::unread(const ast::Expr::Unread& n) {
  for (const ast::Arg& a : n.args)
    TRY(self().unread(a));
  return eval_const(*n.inner);
}

template <class Self>
Folding<double> Constants<Self>::located(const ast::Expr::Located& n) {
  Folding<double> v = eval_const(*n.inner);
  if (v) return v;
  return placed(std::move(v).take_error(), n.span);
}

template <class Self>
Folding<double> Constants<Self>::eval_const_named(const ast::Expr& e, std::string_view label) {
  return eval_const_named(e, [label] { return label; });
}

template <class Self>
template <std::invocable MakeLabel>
Folding<double> Constants<Self>::eval_const_named(const ast::Expr& e, MakeLabel&& label) {
  Folding<double> v = eval_const(e);
  if (v && std::isnan(*v)) return detail::nan(e, label());
  return v;
}

template <class Self>
Folding<std::size_t> Constants<Self>::term_count(ast::Agg agg, std::string_view index, diagnostic::Source source,
                                                 const ast::Expr& count) {
  const auto label = [&] { return detail::aggregate_label(agg, index); };
  if (std::optional<std::string> phrase = self().index_clash(index, source))
    return detail::index_clash(label(), index, *phrase);
  ASSIGN_OR_RETURN(double c, eval_const(count));
  if (std::isnan(c)) return detail::nan(count, label() + "'s count");
  if (!(c >= 1) || std::isinf(c) || std::floor(c) != c) return detail::not_whole_count(label(), c);
  // In doubles: a count of 1e308 must not wrap around an integer.
  const double total = static_cast<double>(self().terms()) + c;
  if (total > static_cast<double>(kMaxTerms)) return detail::over_budget(label(), total);
  self().terms() = static_cast<std::size_t>(total);
  return static_cast<std::size_t>(c);
}

template <class Self>
Folding<std::vector<ast::Expr>> Constants<Self>::over_terms(ast::Agg agg, std::string_view index,
                                                            diagnostic::Source source, const ast::Expr& count,
                                                            const ast::Expr& body) {
  ASSIGN_OR_RETURN(std::size_t n, term_count(agg, index, source, count));
  std::vector<ast::Expr> terms;
  terms.reserve(n);
  for (std::size_t i = 0; i < n; ++i) terms.push_back(bind_index(body, index, i));
  return terms;
}

template <class Self>
Folding<double> Constants<Self>::over(const ast::Expr::Over& n) {
  ASSIGN_OR_RETURN(std::size_t count, term_count(n.agg, n.index, n.source, *n.count));
  double value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(double term, eval_const(bind_index(*n.body, n.index, i)));
    value = i == 0 ? term : detail::combine(n.agg, value, term);
  }
  return value;
}

template <class Self>
Folding<double> Constants<Self>::call(const ast::Expr::Call& n) {
  if (std::optional<LinkError> refused = detail::refused_call(n.name)) return std::move(*refused);
  std::vector<double> numbers;
  numbers.reserve(n.args.size());
  for (std::size_t i = 0; i < n.args.size(); ++i) {
    ASSIGN_OR_RETURN(double v, argument(n, i));
    numbers.push_back(v);
  }
  return detail::apply(n.name, numbers);
}

template <class Self>
Folding<double> Constants<Self>::argument(const ast::Expr::Call& n, std::size_t position) {
  const ast::Arg& a = n.args[position];
  if (const auto* e = std::get_if<ast::Expr>(&a)) return eval_const(*e);
  if (!ast::takes_number(n.name, position, n.args.size()))
    return detail::not_constant_function(n.name, n.args.size());
  ASSIGN_OR_RETURN(ast::Expr e, self().reference_number(n.name, std::get<ast::Ref>(a)));
  return eval_const(e);
}

}  // namespace lang
