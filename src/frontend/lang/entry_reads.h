// What a queue entry's body reads. An entry is spliced into its callers, so
// what it may read is restricted; these walks find the names it reads. The
// program driver also asks them what a `let` reads, the family reader what
// an array size reads, and the linker's hidden-attribute check what a body
// reads where.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"

namespace lang {

// Appends what `e` reads: the names it reads as numbers to `names`, the
// names it reads inside member indexes to `in_index`, and the references it
// passes as call arguments to `refs`. Of a `cost` with two or more arguments
// only the amount is read (the resources before it name no value); an
// aggregate's index is no read inside its body.
void names_in(const ast::Expr& e, std::vector<std::string>& names, std::vector<std::string>& in_index,
              std::vector<ast::Ref>& refs);

// The same for one call argument: an expression is walked; a reference
// passes itself, and what its index reads goes to `in_index`.
void arg_names(const ast::Arg& a, std::vector<std::string>& names, std::vector<std::string>& in_index,
               std::vector<ast::Ref>& refs);

// An expression of an admission header (a hold's amounts, reserves, prefix
// pairs and `reuse`), with the locals set where it is read.
struct HeaderRead {
  const ast::Expr* expr = nullptr;
  std::vector<std::string> set;
};

// Where an entry body reads, as `split_reads` sorts it; the expressions stay
// in the body, which must outlive the lists.
struct EntryReads {
  std::vector<HeaderRead> header;
  std::vector<const ast::Expr*> body;   // read where every local is set
  std::vector<const ast::Expr*> index;  // member indexes of references
  std::vector<const ast::Arg*> unread;  // the arguments of `Unread` statements
};

// Sorts what the statements read into `reads`, with `set` the locals set so
// far, which grows as the walk assigns: a local set in both arms of an `if`
// counts after it, one set in a loop or `fork` does not, one set in a hold's
// body does.
void split_reads(std::span<const ast::Stmt> stmts, std::vector<std::string>& set, EntryReads& reads);

// Appends the pool references of the statements: those of `grow`, `shrink`,
// `drop`, `release`, `load`, a hold's pools then its lease, a run's
// `growing`, a call's `to`; nested bodies included, in order.
void pools_named(std::span<const ast::Stmt> stmts, std::vector<ast::Ref>& refs);

// What follows "`queue`." in `name`, or none.
std::optional<std::string_view> through_queue(std::string_view queue, std::string_view name);

}  // namespace lang
