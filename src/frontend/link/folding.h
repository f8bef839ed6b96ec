// What the linker takes as its own of what it shares with the parser:
// constant folding with its failure, and the caller's overrides.
#pragma once

#include "frontend/lang/constants.h"
#include "frontend/lang/error.h"
#include "frontend/lang/overrides.h"

namespace linker {

using lang::bind_index;
using lang::Constants;
using lang::error;
using lang::Folding;
using lang::kMaxTerms;
using lang::LinkError;
using lang::Overrides;
using lang::placed;

}  // namespace linker
