// The linker's failure, which constant evaluation returns while parsing too.
#pragma once

#include <optional>
#include <string>

#include "frontend/diagnostic.h"

namespace linker {

struct LinkError {
  // Where the error points; none for an error that belongs to no one place.
  std::optional<diagnostic::Span> span;
  // Lower-case, possibly with "\nhelp: " or "\nnote: " lines.
  std::string message;
  // Most linker errors carry none.
  std::optional<diagnostic::Code> code;

  bool operator==(const LinkError&) const = default;
};

}  // namespace linker
