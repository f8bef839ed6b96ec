// The compile drivers: program text to a validated `ir::Program`, with what
// the caller imposes from outside the text. Every step fails with the one
// failure value, and the driver renders it once, over the compile's sources,
// with its source excerpt wherever it has a position.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "diagnostic/diagnostic.h"
#include "frontend/ast.h"
#include "frontend/lang/overrides.h"
#include "ir/program.h"

namespace kelv {

// The names of the program arguments the caller sets, in the order given,
// one per entry (a name set twice is listed twice): what the parser needs of
// them, since their values are the linker's.
std::vector<std::string> overridden(const lang::Overrides& overrides);

// Program text, alone: a parse error reads "L:C: …" under its source line,
// or bare when it has no position.
base::Result<ir::Program> compile_source(std::string_view text, const lang::Overrides& overrides);

// The names a paired program's two files are shown by in messages.
struct DisplayNames {
  std::string deployment;
  std::string workload;
};

// A deployment text joined with a workload text: positioned messages are
// shown against the file that holds the position, under its display name.
base::Result<ir::Program> compile_paired(std::string_view deployment, std::string_view workload,
                                         const DisplayNames& names, const lang::Overrides& overrides);

// The tail both drivers share: links the tree (with the caller's run
// settings) and validates the program. A coded failure reads
// "error[{code}]: {}", another link error "link error: {}"; a validation
// failure is placed at the declaration or statement it is about. Each is
// rendered over `sources`.
base::Result<ir::Program> finish(const ast::Program& tree, const diagnostic::Sources& sources,
                                 const lang::Overrides& overrides);

}  // namespace kelv
