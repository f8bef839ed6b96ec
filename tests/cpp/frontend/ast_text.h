// Syntax trees as short text for the front end's suites, so that a table can
// state the tree a text parses to on one line:
//   numbers as the standard display, names as written, `e@L:C` for a located
//   node, `(op a b)` for operators (`(- x)` negation, `(! x)`), `(? c a b)`,
//   `(f args…)` for calls with `&P`, `&P[i]` and `&P@L:C` for references,
//   `(~d args…)` for draws, `(sum i count body)`, `(unread (args…) e)`.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/num.h"
#include "frontend/ast.h"

namespace ast_text {

std::string text(const ast::Expr& e);

inline std::string position(const diagnostic::Span& s) { return base::fmt("@{}:{}", s.line, s.col); }

inline std::string text(const ast::Ref& r) {
  return base::fmt("&{}{}{}", r.name, r.index ? base::fmt("[{}]", text(*r.index)) : "",
                   r.span ? position(*r.span) : "");
}

inline std::string text(const ast::Arg& a) {
  if (const auto* r = std::get_if<ast::Ref>(&a)) return text(*r);
  return text(std::get<ast::Expr>(a));
}

// The items' texts, each after a blank.
template <class List>
std::string joined(const List& items) {
  std::string out;
  for (const auto& item : items) {
    out += ' ';
    out += text(item);
  }
  return out;
}

inline std::string text(const ast::Expr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Expr::Located>) {
          return text(*n.inner) + position(n.span);
        } else if constexpr (std::is_same_v<T, ast::Expr::Num>) {
          return base::show_number(n.value);
        } else if constexpr (std::is_same_v<T, ast::Expr::Var>) {
          return n.name;
        } else if constexpr (std::is_same_v<T, ast::Expr::Sample>) {
          return base::fmt("(~{}{})", n.dist, joined(n.args));
        } else if constexpr (std::is_same_v<T, ast::Expr::Call>) {
          return base::fmt("({}{})", n.name, joined(n.args));
        } else if constexpr (std::is_same_v<T, ast::Expr::Unary>) {
          return base::fmt("({} {})", ir::symbol(n.op), text(*n.operand));
        } else if constexpr (std::is_same_v<T, ast::Expr::Binary>) {
          return base::fmt("({} {} {})", ir::symbol(n.op), text(*n.left), text(*n.right));
        } else if constexpr (std::is_same_v<T, ast::Expr::Cond>) {
          return base::fmt("(? {} {} {})", text(*n.test), text(*n.then), text(*n.otherwise));
        } else if constexpr (std::is_same_v<T, ast::Expr::Over>) {
          return base::fmt("({} {} {} {})", ast::name(n.agg), n.index, text(*n.count), text(*n.body));
        } else {
          static_assert(std::is_same_v<T, ast::Expr::Unread>);
          const std::string args = joined(n.args);
          return base::fmt("(unread ({}) {})", std::string_view(args).substr(args.empty() ? 0 : 1), text(*n.inner));
        }
      },
      static_cast<const ast::Expr::Base&>(e));
}

}  // namespace ast_text
