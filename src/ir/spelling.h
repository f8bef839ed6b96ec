// The engine-context spellings: inside an engine's clauses some context
// variables have a second spelling (`running.count` for `residents`), and
// each spelling may be read only in some clauses. The printers, token
// wholeness and the parser read this one table.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "ir/vocab.h"

namespace ir {

struct EngineSpelling {
  std::string_view plain;   // the plain spelling (ir::name), or the engine spelling itself
  std::string_view engine;  // the spelling inside an engine
  std::span<const std::string_view> clauses;  // the engine clauses that may read it
};

// The 20 rows, in order.
std::span<const EngineSpelling> engine_spellings();

// The engine spelling of the first row whose plain spelling is the
// variable's and which may be read in `clause`; else the plain spelling.
std::string_view engine_name(CtxVar var, std::string_view clause);

// The naming function for an engine's `tokens cap`, `each at most` and
// granule: the variable's engine name in "tokens cap". The parser, IR
// validation and the views print with it.
std::string_view tokens_cap_name(CtxVar var);

}  // namespace ir
