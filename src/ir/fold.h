// Constant folding of IR expressions: the value of an expression that needs
// no run state. The front end, the linker and validation fold through it, so
// a constant has one value everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ir/expr.h"

namespace ir {

// An operator applied to two numbers, IEEE throughout: comparisons, `&&` and
// `||` give 1 or 0, and NaN counts as true.
std::optional<double> binary(BinOp op, double a, double b);

// The value of `e` when it reads nothing of the run: numbers, costs of
// constants, negation, arithmetic and comparisons of constants (IEEE), a
// conditional whose test and chosen branch are constant, and arithmetic
// built-ins of constant arguments. `!` never folds.
std::optional<double> constant(const CExpr& e);

// Refuses a constant amount below zero or NaN: "`{label} ({value})`: an
// amount of units, tokens or seconds is a number, and not negative". No
// message for any other expression.
std::optional<std::string> amount(const CExpr& e, std::string_view label);
// The same with the label `pattern` filled with `name`, made only for the
// message: validation asks of every amount.
std::optional<std::string> amount(const CExpr& e, std::string_view pattern, std::string_view name);

}  // namespace ir
