// What a queue entry's body reads. An entry is spliced into its callers, so
// what it may read is restricted; these walks find the names it reads. The
// program driver also asks them what a `let` reads, and the family reader
// what an array size reads.
#pragma once

#include <string>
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

}  // namespace parser
