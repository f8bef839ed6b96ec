// The checked ways to grow a caller's program arguments and `def` overrides:
// a text the caller gives must read as one expression. A failed call changes
// nothing.
#pragma once

#include <string_view>

#include "base/result.h"
#include "frontend/lang/overrides.h"

namespace parser {

// A program argument from expression text.
base::Status set(lang::Overrides& overrides, std::string_view name, std::string_view text);
// A program argument from a number.
base::Status set_num(lang::Overrides& overrides, std::string_view name, double value);
// A replacement body for the `def` of that name: it must parse as one
// expression, though it is kept as text and spliced where the definition is
// used.
base::Status define(lang::Overrides& overrides, std::string_view name, std::string_view body);

}  // namespace parser
