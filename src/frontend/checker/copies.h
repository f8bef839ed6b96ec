// Copies of trees the parser writes out: a binding's expression wherever its
// name is read, a body wherever it is used. Copies of copies multiply
// (`at admission (a = e, b = a + a, c = b + b, …)` doubles at each binding),
// so a short text could ask for billions of nodes, or for a tree deeper than
// the nesting limit that every later walk relies on. The parser measures a
// copy before it writes it: one budget of nodes per parse
// (`Model::copying`), and the nesting limit for the tree it lands in.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frontend/ast.h"

namespace checker {

// The most nodes substitution and copying write out in one parse.
inline constexpr std::size_t kMaxCopied = 2'000'000;

// The refusal of a tree nested past the limit, and of copies past the
// budget: the parser's and the expansion of entry calls' alike.
std::string too_deep_message();
std::string budget_message();

// What a tree holds: its nodes (expressions, call references and statements)
// and the nesting levels it reaches, counted as the grammar opens them: an
// operator, a call, a draw, an aggregate, an `Unread` and a block of
// statements open one level each; `Located` and a reference's index none.
// A parsed tree standing d levels deep reaches at most d + levels.
struct Extent {
  std::size_t nodes = 0;
  std::size_t levels = 0;

  bool operator==(const Extent&) const = default;
};

Extent extent(const ast::Expr& e);
Extent extent(std::span<const ast::Stmt> stmts);

// Bindings to substitute, each with the extent of its expression and the
// token of its name.
struct Bound {
  std::vector<ast::NamedExpr> bindings;
  std::vector<Extent> sizes;
  std::vector<std::size_t> at;

  void add(ast::NamedExpr binding, std::size_t token) {
    sizes.push_back(extent(binding.expr));
    bindings.push_back(std::move(binding));
    at.push_back(token);
  }
};

// `copy(k, level)` for a copy of binding k written `level` levels below the
// root; false stops the walk.
using CopyVisit = std::function<bool(std::size_t binding, std::size_t level)>;

// Each copy `ast::substitute(e, bindings)` would write, in order. False when
// a visit stopped the walk.
bool each_copy(const ast::Expr& e, std::span<const ast::NamedExpr> bindings, const CopyVisit& copy);

// Each copy `lang::bind_unread(stmts, bindings)` would write, in order, its
// level counted from the list's.
bool each_unread_copy(std::span<const ast::Stmt> stmts, std::span<const ast::NamedExpr> bindings,
                      const CopyVisit& copy);

}  // namespace checker
