// The names the language supplies: run-time values a program reads but never
// declares (the clock, a session's waits, an engine's counts, a request's
// sizes), each standing for one context variable and read only at some
// moments of a run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ir/vocab.h"

namespace lang {

struct Supplied {
  std::string_view name;
  ir::CtxVar var;
  // Where it may be read; empty for `now`, which every expression reads.
  std::span<const ir::Moment> places;
};

// The 30 rows, `now` first and `request.preempted` last.
std::span<const Supplied> supplied_names();

// The row of that exact name, or none.
std::optional<Supplied> supplied(std::string_view name);

// Where a row's name is read, as a phrase: "every expression" for `now`, else
// the displays of its moments joined with ", or ".
std::string read_in(const Supplied& row);

// The context variable that a retired engine variable (`queued`, `n`, `ntok`,
// `ndec`, `npre`, `nres`, `kvb`, `kvp`, `attn`) stood for, or none; its name
// today is `ir::name` of the variable.
std::optional<ir::CtxVar> retired_variable(std::string_view old_name);

// The refusal of a program name (a parameter, a binding, a declaration, a
// session attribute, a `let` constant, a definition) that would reuse a name
// the language supplies; `what` says what the program would make of it ("a
// parameter", "a stage", …). None for any other name.
std::optional<std::string> takes_supplied(std::string_view name, std::string_view what);

}  // namespace lang
