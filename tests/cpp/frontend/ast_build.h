// Builds syntax trees for the front end's suites: short makers for
// expressions, references and arguments, so that a table can write a tree on
// one line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/ast.h"

namespace ast_build {

// Makers take their parts by value and move them into the node, so nested calls build a tree from
// temporaries. A node made here has no position unless `at` wraps it.
inline ast::Expr num(double v) { return ast::Expr::Num{v}; }
inline ast::Expr var(std::string name) { return ast::Expr::Var{std::move(name)}; }
// The position is a node of its own around `e`, so it counts in plain equality and can be nested,
// one span around another.
inline ast::Expr at(diagnostic::Span span, ast::Expr e) { return ast::Expr::Located{span, std::move(e)}; }
inline ast::Expr sample(std::string dist, std::vector<ast::Expr> args) {
  return ast::Expr::Sample{std::move(dist), std::move(args)};
}
inline ast::Expr call(std::string name, std::vector<ast::Arg> args) {
  return ast::Expr::Call{std::move(name), std::move(args)};
}
inline ast::Expr neg(ast::Expr x) { return ast::Expr::Unary{ir::UnOp::Neg, std::move(x)}; }
inline ast::Expr binary(ir::BinOp op, ast::Expr l, ast::Expr r) {
  return ast::Expr::Binary{op, std::move(l), std::move(r)};
}
inline ast::Expr add(ast::Expr l, ast::Expr r) { return binary(ir::BinOp::Add, std::move(l), std::move(r)); }
inline ast::Expr mul(ast::Expr l, ast::Expr r) { return binary(ir::BinOp::Mul, std::move(l), std::move(r)); }
inline ast::Expr cond(ast::Expr t, ast::Expr a, ast::Expr b) {
  return ast::Expr::Cond{std::move(t), std::move(a), std::move(b)};
}
inline ast::Expr over(ast::Agg agg, std::string index, ast::Expr count, ast::Expr body) {
  // The source is fixed to `Main`, so a table doesn't state it.
  return ast::Expr::Over{agg, diagnostic::Source::Main, std::move(index), std::move(count), std::move(body)};
}
inline ast::Expr unread(std::vector<ast::Arg> args, ast::Expr inner) {
  return ast::Expr::Unread{std::move(args), std::move(inner)};
}

// A reference without a span, with an optional member index.
inline ast::Ref ref(std::string name, std::optional<ast::Expr> index = std::nullopt) {
  // No index and index 0 are different references: `ref("P")` is `P`, and `ref("P", num(0))` is
  // `P[0]`.
  return ast::Ref{std::nullopt, std::move(name), std::move(index)};
}
inline ast::Ref ref_at(diagnostic::Span span, std::string name, std::optional<ast::Expr> index = std::nullopt) {
  return ast::Ref{span, std::move(name), std::move(index)};
}
// The overload decides which form the argument holds: `arg(ref("P"))` and `arg(var("P"))` are
// different arguments although both carry the name `P`.
inline ast::Arg arg(ast::Ref r) { return ast::Arg(std::move(r)); }
inline ast::Arg arg(ast::Expr e) { return ast::Arg(std::move(e)); }

inline ast::NamedExpr named(std::string name, ast::Expr e) { return ast::NamedExpr{std::move(name), std::move(e)}; }

}  // namespace ast_build
