// Where one lowered statement stands in the source: what lets a failure of the
// finished program point back into the text. The linker records one per
// statement, beside the program; a failure about a statement then points at
// the name it is about, when the statement mentions it, else at the
// statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "diagnostic/diagnostic.h"

namespace linker {

// A name a statement's expressions mention, at its first mention.
struct Mention {
  std::string name;
  diagnostic::Span span;
  bool operator==(const Mention&) const = default;
};

struct StmtSpan {
  std::optional<diagnostic::Span> span;  // the statement's own position
  std::vector<Mention> names;            // in first-mention order, no name twice

  // Where a failure about `name` and this statement points: at the mention
  // of the name when the statement mentions it, else at the statement
  // (which may have no position).
  std::optional<diagnostic::Span> of(std::string_view name) const;

  bool operator==(const StmtSpan&) const = default;
};

// Where the statement stands and the names its own expressions mention: the
// expressions of its nested bodies belong to their own statements.
StmtSpan position_of(const ast::Stmt& s);

namespace stmt_span {
// The first position in the expression, met in pre-order from the left: a
// `Located` gives its own, a reference argument its name's; none when no
// part of it has one.
std::optional<diagnostic::Span> expr_span(const ast::Expr& e);
}  // namespace stmt_span

namespace stmt_names {
// Appends the names the expression reads that `names` does not hold yet, in
// pre-order from the left, each at the outermost `Located` around it. A name
// without a position, and a reference argument, are not recorded.
void walk(const ast::Expr& e, std::vector<Mention>& names);
}  // namespace stmt_names

}  // namespace linker
