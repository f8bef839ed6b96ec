// The expansion of queue entry calls. A call `Q.verb (args) [from S] [to P
// (m)];` never reaches the linker: once the whole program is parsed, every
// call in a statement list is replaced by the called entry's statements, its
// parameters replaced by the call's arguments, its queue's own names tied to
// the called member, and the KV source of a `from` entry tied to the pool
// the request leased. Calls inside the spliced statements are expanded in
// turn, so entries may call entries of other queues.
//
// Entries are copied and their arguments written wherever a parameter is
// read, so calls multiply: the expansion refuses calls that cycle, stops at
// 100,000 statements, charges every copy to the parse's copy budget and holds
// what it builds to the nesting limit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/name_map.h"
#include "base/result.h"
#include "frontend/ast.h"
#include "diagnostic/diagnostic.h"
#include "frontend/checker/copies.h"
#include "frontend/queue.h"

namespace queue {

// The most statements one `expand` produces, nested ones included.
inline constexpr std::size_t kMaxExpanded = 100000;

// A failed expansion, at the called queue's name in the call being expanded
// (for a call spliced from an entry, where the entry writes it).
using ExpandError = diagnostic::Diagnostic;
inline ExpandError expand_error(std::string message, const diagnostic::Span& span) {
  ExpandError e = diagnostic::parse_error(std::move(message), 0, 0);
  e.span = span;
  return e;
}

template <class T>
using Expanding = base::Result<T, ExpandError>;

// Replaces every entry call in `list`, the statements of a body such as the
// server's, by the called entry's statements, among the declared `queues`.
// Every copy is charged to `copied`, the parse's count of copied nodes
// (`checker::Model::copied`). On failure the list is left half rewritten.
Expanding<void> expand(std::vector<ast::Stmt>& list, std::span<const QueueDecl> queues, std::size_t& copied);

// The statements in `list`, each once, with those of every nested body.
std::size_t size(std::span<const ast::Stmt> list);

// The substitution context of one call: how the called entry's body is
// rewritten into the caller's terms. Each routine gives the rewritten copy
// of its part standing `level` nesting levels deep (as the parser counts
// them), or the failure at the call.
struct Ctx {
  // The entry's `from` name and the pool the request leased there; only for
  // an entry with a `from`.
  std::optional<std::pair<std::string, ast::Ref>> source;
  // Each parameter with the call's argument, in order.
  std::vector<std::pair<std::string, ast::Expr>> args;
  // The member index of a call of a family `Q[i]`.
  std::optional<ast::Expr> member;
  const QueueDecl* queue = nullptr;
  std::span<const std::string> locals;  // the called entry's
  diagnostic::Span span;                // the call's
  std::size_t* copied = nullptr;        // the parse's copy count

  Expanding<std::vector<ast::Stmt>> stmts(const std::vector<ast::Stmt>& list, std::size_t level);
  Expanding<ast::Stmt> stmt(const ast::Stmt& s, std::size_t level);
  Expanding<ast::Expr> expr(const ast::Expr& e, std::size_t level);
  Expanding<ast::Arg> arg(const ast::Arg& a, std::size_t level);
  Expanding<ast::Expr> var(const std::string& name, std::size_t level);
  // An assigned name: "Q.x" for a local `x`.
  std::string local(const std::string& name) const;
  // A plain reference argument read as the value of its name.
  Expanding<ast::Arg> ref_var(const ast::Ref& r, std::size_t level);
  Expanding<ast::Ref> reference(const ast::Ref& r, std::size_t level);

  // A copy of `e`, written `level` levels deep: refused past the nesting
  // limit or the copy budget, else charged.
  Expanding<ast::Expr> copy(const ast::Expr& e, std::size_t level);
  // Charges a copy of `size` written `level` levels deep.
  Expanding<void> charge(checker::Extent size, std::size_t level);
  ExpandError error(std::string message) const { return expand_error(std::move(message), span); }

 private:
  bool is_param(std::string_view name) const;
  Expanding<std::vector<ast::Arg>> arg_list(const std::vector<ast::Arg>& list, std::size_t level);
  Expanding<ast::Expr> cost(const ast::Expr::Call& call, std::size_t level);
  Expanding<ast::Expr> over(const ast::Expr::Over& n, std::size_t level);
  Expanding<ast::Stmt> pull(const ast::Stmt::Run& run, std::size_t level);
  Expanding<std::optional<ast::Expr>> maybe(const std::optional<ast::Expr>& e, std::size_t level);
};

// The declared queues, the first of a name found through an index built
// once, as every call names one.
class Declared {
 public:
  explicit Declared(std::span<const QueueDecl> queues);
  // The first declared queue named `name`, or none.
  const QueueDecl* named(std::string_view name) const;

 private:
  std::span<const QueueDecl> queues_;
  base::NameMap<std::size_t> first_;
};

// The statements that replace the call `queue.verb (args) from from to to`
// standing `level` levels deep, with the call's span.
Expanding<std::vector<ast::Stmt>> call(ast::Stmt::Call call, const Declared& queues, diagnostic::Span span,
                                       std::size_t level, std::size_t& copied);

}  // namespace queue
