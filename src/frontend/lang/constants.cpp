/*
 * Holds the parts of constant folding that do not depend on who folds: the arithmetic, and the
 * wording of each refusal. The `Constants` template walks an expression and calls `refused_call`
 * before it folds a call's arguments, `apply` once operands are numbers, and `combine` between the
 * terms of an aggregate. Errors are returned as values, mostly without a span, which the walk adds
 * on the way out.
 */
#include "frontend/lang/constants.h"

#include <array>
#include <cmath>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/lang/words.h"

namespace lang {

// `e` is a copy, so the caller's body stays intact and can be bound again for the next index.
ast::Expr bind_index(ast::Expr e, std::string_view name, std::size_t i) {
  const std::array<ast::NamedExpr, 1> binding = {
      ast::NamedExpr{std::string(name), ast::Expr::Num{static_cast<double>(i)}}};
  ast::substitute(e, binding);
  return e;
}

namespace detail {

namespace {
constexpr std::string_view kNan =
    "{} is NaN\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";
constexpr std::string_view kIndexClash = "{}: `{}` is also {}\nhelp: give the index a name of its own";
constexpr std::string_view kNotWhole = "{}'s count must be a positive integer, found {}";
constexpr std::string_view kOverBudget = "{}: the program's aggregates write out {} terms, at most {}";
constexpr std::string_view kBlocksize =
    "`blocksize` is not a constant: in a constant position (a `let`, `cap`, `block`, an array "
    "size, `horizon`, a rate) name the value with a `let` both use";
constexpr std::string_view kUnknownFunction = "unknown function `{}`";
constexpr std::string_view kUnknownPow = "unknown function `{}`: `pow(x, y)` is now `x ^ y`";
constexpr std::string_view kNotConstantFunction = "`{}` with {} argument(s) is not a constant function";

}  // namespace

std::string aggregate_label(ast::Agg agg, std::string_view index) {
  return base::fmt("`{} {} in`", ast::name(agg), index);
}

LinkError index_clash(std::string_view label, std::string_view index, std::string_view phrase) {
  return error(base::fmt(kIndexClash, label, index, phrase));
}

// When `e` is not located the span stays unset, and an enclosing `Located` can still supply it.
LinkError nan(const ast::Expr& e, std::string_view label) {
  LinkError out = error(base::fmt(kNan, label));
  if (const auto* located = std::get_if<ast::Expr::Located>(&e)) out.span = located->span;
  return out;
}

LinkError not_whole_count(std::string_view label, double count) {
  return error(base::fmt(kNotWhole, label, count));
}

// `total` already includes the refused count: 4000 terms written out plus a count of 200 reports
// 4200 against the limit of 4096.
LinkError over_budget(std::string_view label, double total) {
  return error(base::fmt(kOverBudget, label, total, kMaxTerms));
}

// An empty result means folding may go on, not that the call is valid: the argument count is
// judged later, in `apply`.
std::optional<LinkError> refused_call(std::string_view name) {
  if (name == "blocksize") return error(std::string(kBlocksize));
  if (lang::is_function(name)) return std::nullopt;
  return unknown_function(name);
}

LinkError unknown_function(std::string_view name) {
  LinkError e = error(base::fmt(name == "pow" ? kUnknownPow : kUnknownFunction, name));
  // The bare name travels beside the text, so a caller need not parse the message to find it.
  e.unknown = name;
  return e;
}

LinkError not_constant_function(std::string_view name, std::size_t args) {
  LinkError e = error(base::fmt(kNotConstantFunction, name, args));
  e.unknown = name;
  return e;
}

// Two failures end in the same error: a name that is no built-in, and a built-in that
// `ir::arithmetic` gives no value for with these arguments.
Folding<double> apply(std::string_view name, std::span<const double> args) {
  if (std::optional<ir::Fun> fun = ir::from_name<ir::Fun>(name))
    if (std::optional<double> v = ir::arithmetic(*fun, args)) return *v;
  return not_constant_function(name, args.size());
}

double apply(ir::BinOp op, double a, double b) {
  const auto truth = [](bool t) { return t ? 1.0 : 0.0; };
  switch (op) {
    case ir::BinOp::Add: return a + b;
    case ir::BinOp::Sub: return a - b;
    case ir::BinOp::Mul: return a * b;
    // Division by zero is not refused here: 1/0 gives infinity and 0/0 gives NaN, which
    // `eval_const_named` refuses later.
    case ir::BinOp::Div: return a / b;
    case ir::BinOp::Pow: return std::pow(a, b);
    case ir::BinOp::Lt: return truth(a < b);
    case ir::BinOp::Le: return truth(a <= b);
    case ir::BinOp::Gt: return truth(a > b);
    case ir::BinOp::Ge: return truth(a >= b);
    case ir::BinOp::Eq: return truth(a == b);
    // A NaN is unequal to everything, itself included, so this gives 1 where `Eq` gives 0.
    case ir::BinOp::Ne: return truth(!(a == b));
    // NaN counts as nonzero, so as true.
    case ir::BinOp::And: return truth(a != 0 && b != 0);
    case ir::BinOp::Or: return truth(a != 0 || b != 0);
  }
  base::unreachable("a binary operator is one of the thirteen");
}

// Called from left to right with the running value as `a`: `max` over 3, 7, 5 goes 3, 7, 7. A sum
// keeps a NaN once it has one.
double combine(ast::Agg agg, double a, double b) {
  const std::array<double, 2> pair = {a, b};
  switch (agg) {
    case ast::Agg::Sum: return a + b;
    case ast::Agg::Max: return *ir::arithmetic(ir::Fun::Max, pair);
    case ast::Agg::Min: return *ir::arithmetic(ir::Fun::Min, pair);
  }
  base::unreachable("an aggregate is max, min or sum");
}

}  // namespace detail

}  // namespace lang
