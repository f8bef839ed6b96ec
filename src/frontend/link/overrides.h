// The caller's settings for one compilation: everything imposed on a program
// from outside its text. A plain value, empty when new, built by the caller
// and borrowed by the compile drivers and the library's entry points. The
// parser reads the `def` bodies and the argument names, the linker the
// argument values and the run settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frontend/ast.h"

namespace linker {

// A `def` override: the definition's name and its replacement body, as text.
struct DefOverride {
  std::string name;
  std::string body;
  bool operator==(const DefOverride&) const = default;
};

struct Overrides {
  std::optional<double> horizon;
  std::optional<double> warmup;
  std::optional<std::uint64_t> seed;
  std::optional<std::size_t> arrivals;
  // Program arguments in the order given; the last of one name counts.
  std::vector<ast::NamedExpr> sets;
  // At most one per name, in the order of the latest definition.
  std::vector<DefOverride> defs;
  // A trace path replacing the one the program names.
  std::optional<std::string> trace;

  // The checked ways to grow `sets` and `defs`; a failed call changes
  // nothing.
  // A program argument from expression text.
  base::Status set(std::string_view name, std::string_view text);
  // A program argument from a number.
  base::Status set_num(std::string_view name, double value);
  // A replacement body for the `def` of that name: it must parse as one
  // expression, though it is kept as text and spliced where the definition
  // is used.
  base::Status define(std::string_view name, std::string_view body);
};

}  // namespace linker
