// Program text to its syntax tree, as the linker takes it: read by the
// parser, then settled by the checks after parsing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "frontend/ast.h"
#include "frontend/lang/overrides.h"
#include "frontend/paired.h"
#include "frontend/checker/model.h"

namespace syntax {

// A program text, with the caller's `def` overrides (each must replace the
// body of an expression definition of the program) and the names of the
// program arguments the caller supplies.
checker::Parsed<ast::Program> parse_with(std::string_view text, std::span<const lang::DefOverride> overrides,
                                        std::span<const std::string> arg_names);

// A deployment file joined with a workload file, with the caller's `def`
// overrides (each must replace the body of an expression definition of the
// file that declares it) and supplied program arguments. A failure's
// positions are joined lines, which `Paired::sources` shows in their files.
checker::Parsed<ast::Program> parse_paired(const paired::Paired& files, std::span<const lang::DefOverride> overrides,
                                        std::span<const std::string> arg_names);

}  // namespace syntax
