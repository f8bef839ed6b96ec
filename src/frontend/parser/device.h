// The parser's devices, engines and pool placement.
#pragma once

#include "ir/spelling.h"

namespace parser::device {

// The naming function for printing an engine's `tokens cap`, `each at most`
// and granule (`running.count` for `residents`, …). IR validation prints
// them too, so the function itself lives with the spellings in the IR.
using ir::tokens_cap_name;

}  // namespace parser::device
