// The failure of constant folding, while parsing and while linking, and of
// every other step of the linker.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "diagnostic/diagnostic.h"

namespace lang {

// The linker's failure is the one failure value, of the kind `Link`: shown
// "link error: {}", or "error[{code}]: {}" with a code.
using LinkError = diagnostic::Diagnostic;

// An error without a code, as most are made; at `span` when one is given.
inline LinkError error(diagnostic::Message message, std::optional<diagnostic::Span> span = std::nullopt) {
  return diagnostic::link_error(std::move(message), span);
}

// A coded error, without a position.
inline LinkError coded(diagnostic::Message message, diagnostic::Code code) {
  LinkError e = error(std::move(message));
  e.code = code;
  return e;
}

// The error, at `span` unless it points somewhere already: an error keeps the
// first position it gets on its way out.
inline LinkError placed(LinkError e, const std::optional<diagnostic::Span>& span) {
  if (!e.span) e.span = span;
  return e;
}

}  // namespace lang
