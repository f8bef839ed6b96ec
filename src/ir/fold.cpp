/*
 * Folds an expression to one number by recursion. The visitor folds the children a node needs,
 * passes their values to the operator or built-in, and gives up with an empty optional as soon as
 * one has no constant value. The amount checks sit on top and turn a bad constant into a message.
 */
#include "ir/fold.h"

#include <cmath>
#include <vector>

#include "base/format.h"

namespace ir {

std::optional<double> binary(BinOp op, double a, double b) {
  switch (op) {
    case BinOp::Add:
      return a + b;
    case BinOp::Sub:
      return a - b;
    case BinOp::Mul:
      return a * b;
    // A zero divisor gets no special case: 1 / 0 folds to infinity and 0 / 0 to NaN. Of these,
    // amount refuses the NaN and lets the infinity pass.
    case BinOp::Div:
      return a / b;
    case BinOp::Pow:
      return std::pow(a, b);
    case BinOp::Lt:
      return a < b ? 1.0 : 0.0;
    case BinOp::Le:
      return a <= b ? 1.0 : 0.0;
    case BinOp::Gt:
      return a > b ? 1.0 : 0.0;
    case BinOp::Ge:
      return a >= b ? 1.0 : 0.0;
    case BinOp::Eq:
      return a == b ? 1.0 : 0.0;
    case BinOp::Ne:
      return a != b ? 1.0 : 0.0;
    // NaN is not zero, so it counts as true.
    case BinOp::And:
      return a != 0 && b != 0 ? 1.0 : 0.0;
    case BinOp::Or:
      return a != 0 || b != 0 ? 1.0 : 0.0;
  }
  return std::nullopt;
}

std::optional<double> constant(const CExpr& e) {
  return std::visit(
      [](const auto& n) -> std::optional<double> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CExpr::Num>) {
          return n.value;
        } else if constexpr (std::is_same_v<T, CExpr::Cost>) {
          return constant(*n.inner);
        } else if constexpr (std::is_same_v<T, CExpr::Unary>) {
          if (n.op == UnOp::Not) return std::nullopt;
          auto x = constant(*n.operand);
          if (!x) return std::nullopt;
          return -*x;
        } else if constexpr (std::is_same_v<T, CExpr::Binary>) {
          // Both sides must fold, even for And and Or: `0 && x` stays unfolded when x reads the
          // run.
          auto a = constant(*n.left);
          if (!a) return std::nullopt;
          auto b = constant(*n.right);
          if (!b) return std::nullopt;
          return binary(n.op, *a, *b);
        } else if constexpr (std::is_same_v<T, CExpr::Cond>) {
          auto c = constant(*n.test);
          if (!c) return std::nullopt;
          // The branch not taken is never visited, so `1 ? 5 : x` folds to 5 whatever x is. A NaN
          // test is unequal to 0 and takes `then`.
          return *c == 0 ? constant(*n.otherwise) : constant(*n.then);
        } else if constexpr (std::is_same_v<T, CExpr::Call>) {
          std::vector<double> values;
          values.reserve(n.args.size());
          for (const CArg& a : n.args) {
            const auto* x = std::get_if<CArg::Expr>(&a);
            if (!x) return std::nullopt;
            auto v = constant(x->expr);
            if (!v) return std::nullopt;
            values.push_back(*v);
          }
          return arithmetic(n.fun, values);
        } else {
          return std::nullopt;  // Attr, Ctx, Sample, Agg, Reg read the run
        }
      },
      static_cast<const CExpr::Base&>(e));
}

std::optional<std::string> amount(const CExpr& e, std::string_view label) { return amount(e, "{}", label); }

std::optional<std::string> amount(const CExpr& e, std::string_view pattern, std::string_view name) {
  auto v = constant(e);
  // NaN needs its own test because NaN < 0 is false. Negative zero is not below zero, so it
  // passes.
  if (!v || !(*v < 0 || std::isnan(*v))) return std::nullopt;
  return base::fmt("`{} ({})`: an amount of units, tokens or seconds is a number, and not negative",
                   base::fmt(pattern, name), *v);
}

}  // namespace ir
