/*
 * Puts an error's position before its rendered text; an error without a span gets a default
 * `Span`.
 */
#include "frontend/parser/error.h"

#include "base/format.h"

namespace parser {

std::string display(const ParseError& e) {
  const diagnostic::Span at = e.span.value_or(diagnostic::Span{});
  return base::fmt("{}:{}: {}", at.line, at.col, diagnostic::render(e));
}

}  // namespace parser
