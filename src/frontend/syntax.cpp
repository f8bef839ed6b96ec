/*
 * Turns program text into a settled syntax tree in two steps, the parser's read and then the
 * checks, and returns the first failure of either. A paired program is first joined into one token
 * stream.
 */
#include "frontend/syntax.h"

#include <utility>

#include "frontend/checks/checks.h"
#include "frontend/parser.h"

namespace syntax {

checker::Parsed<ast::Program> parse_with(std::string_view text, std::span<const lang::DefOverride> overrides,
                                        std::span<const std::string> arg_names) {
  ASSIGN_OR_RETURN(parser::Read read, parser::read(text, overrides, arg_names));
  return checks::settle(std::move(read.model), std::move(read.program));
}

checker::Parsed<ast::Program> parse_paired(const paired::Paired& files, std::span<const lang::DefOverride> overrides,
                                          std::span<const std::string> arg_names) {
  ASSIGN_OR_RETURN(paired::Joined joined, files.tokens());
  ASSIGN_OR_RETURN(parser::Read read, parser::read_paired(joined, overrides, arg_names));
  ASSIGN_OR_RETURN(ast::Program program, checks::settle(std::move(read.model), std::move(read.program)));
  // Attached last, because `settle` returns the program and the parser only borrows `joined`,
  // which still owns the stations.
  program.workload_stations = std::move(joined.workload_stations);
  return program;
}

}  // namespace syntax
