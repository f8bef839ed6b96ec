/*
 * Renders a failure as position and message, with a default span when it has none.
 */
#include "frontend/checker/error.h"

#include "base/format.h"

namespace checker {

std::string display(const ParseError& e) {
  const diagnostic::Span at = e.span.value_or(diagnostic::Span{});
  return base::fmt("{}:{}: {}", at.line, at.col, diagnostic::render(e));
}

}  // namespace checker
