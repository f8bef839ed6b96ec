// Where one lowered statement stands in the source: what lets a failure of the
// finished program point back into the text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"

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
  bool operator==(const StmtSpan&) const = default;
};

}  // namespace linker
