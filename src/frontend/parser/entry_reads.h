// What a queue entry's body reads. An entry is spliced into its callers, so
// what it may read is restricted; these walks find the names it reads. The
// program driver also asks them what a `let` reads, and the family reader
// what an array size reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"

namespace parser {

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

// The refusals of what entry `verb` of `queue` reads: a name that is no pool
// or stage of the queue, one of its pools read as a number (`pool` its own
// name), one of its pools written `Q.p`, a device.
std::string not_its_own(std::string_view queue, std::string_view verb, std::string_view name);
std::string pool_as_number(std::string_view queue, std::string_view verb, std::string_view name,
                           std::string_view pool);
std::string own_pool_dotted(std::string_view queue, std::string_view verb, std::string_view name,
                            std::string_view pool);
std::string a_device(std::string_view queue, std::string_view verb, std::string_view name);

}  // namespace parser
