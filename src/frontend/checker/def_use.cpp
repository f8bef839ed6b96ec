// What a use of a definition means where the cursor reads: a definition of
// statements is spliced where a statement is read, one of an expression
// where an expression is.
#include <optional>
#include <string_view>

#include "base/format.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kExpressionDefStatements = "`{}` is an expression (`def {0}(…) { … }`), not statements";
constexpr std::string_view kStatementsDefExpression = "`{}` is statements (`def {0}(…) { … }`), not an expression";

}  // namespace

Parsed<std::optional<DefId>> Model::def_use(std::size_t at, bool statement) const {
  const std::optional<DefId> d = def_named(tokens[at].tok.name(), source_at(at));
  if (!d || defs[*d].statements == statement) return d;
  return err_at(at, base::fmt(statement ? kExpressionDefStatements : kStatementsDefExpression, defs[*d].name));
}

}  // namespace checker
