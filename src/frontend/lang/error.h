// The failure of constant folding, while parsing and while linking, and of
// every other step of the linker.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "diagnostic/diagnostic.h"

namespace lang {

struct LinkError {
  // Where the error points; none for an error that belongs to no one place.
  std::optional<diagnostic::Span> span;
  // Lower-case, possibly with "\nhelp: " or "\nnote: " lines.
  std::string message;
  // Most linker errors carry none.
  std::optional<diagnostic::Code> code;

  bool operator==(const LinkError&) const = default;
};

// An error without a code, as most are made; at `span` when one is given.
inline LinkError error(std::string message, std::optional<diagnostic::Span> span = std::nullopt) {
  return LinkError{span, std::move(message), std::nullopt};
}

// The error, at `span` unless it points somewhere already: an error keeps the
// first position it gets on its way out.
inline LinkError placed(LinkError e, const std::optional<diagnostic::Span>& span) {
  if (!e.span) e.span = span;
  return e;
}

}  // namespace lang
