// Steps of the grammar that later parts of the parser build. Until its part
// replaces it here, each reader refuses what it would read where it stands,
// so a program that declares such a thing fails with a message, and each pass
// after parsing succeeds without looking at anything.
#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

ParseError unsupported(const Parser& p, std::size_t at, std::string_view what) {
  return p.err_at(at, base::fmt("{} is not supported yet", what));
}

}  // namespace

Parsed<void> Parser::workload_block() { return unsupported(*this, pos, "a `workload` block"); }

Parsed<void> Parser::assemble(const Served&) { return {}; }

}  // namespace parser
