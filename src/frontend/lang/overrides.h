// The caller's settings for one compilation: everything imposed on a program
// from outside its text. A plain value, empty when new, built by the caller
// (`sets` and `defs` through the checks of parser/overrides.h) and borrowed
// by the compile drivers and the library's compile entry. The parser reads
// the `def` bodies and the argument names, the linker the argument values;
// the run settings are written into a program by `write_settings` alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast.h"

namespace ir {
struct Program;
}

namespace lang {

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
};

// The caller's run settings written over a program's own: each one given
// (horizon, warm-up, seed, arrival count, trace path) replaces the program's
// value, the others stay. Program text gets them when it is linked, an IR
// when it is read.
void write_settings(const Overrides& overrides, ir::Program& program);

}  // namespace lang
