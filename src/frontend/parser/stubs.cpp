// Steps of the grammar that later parts of the parser build. Each fails
// loudly until its part replaces it here.
#include "base/panic.h"
#include "frontend/parser.h"

namespace parser {

// Definitions are recorded by the program driver, which is not built yet:
// with no definition recorded, no use is ever expanded.
Parsed<void> Parser::expand(std::size_t) {
  base::unreachable("a `def` use is expanded once the program driver records definitions");
}

}  // namespace parser
