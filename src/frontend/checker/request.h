// Engine use in statement bodies. An engine keeps each request's state, so a
// request reaches it only through its queue's entries or by calling the
// engine, `E (input, output);`: a body may not run an engine's prefill or
// decode outside that engine's own queue's entries, nor, outside a queue
// entry, hold a pool an engine admits.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frontend/ast.h"
#include "diagnostic/diagnostic.h"

namespace checker::request {

// What `engine_use` asks of the program's declarations.
struct Questions {
  // The engine that admits the pool of that name, if one does.
  std::function<std::optional<std::string>(std::string_view pool)> admitter;
  std::function<bool(std::string_view name)> is_engine;
  std::function<bool(std::string_view name)> is_queue;
};

// A misuse found, at the reference it is about.
struct Misuse {
  std::optional<diagnostic::Span> span;
  std::string message;

  bool operator==(const Misuse&) const = default;
};

// The first misuse in `stmts`, searched in statement order with nested bodies
// (holds, both arms of `if`, `loop`, `while`, `fork`) where they stand;
// `label` names the body in messages ("the server", "`Q.verb`"), and `own` is
// the engine the body may run (a queue entry's own queue's), if any.
std::optional<Misuse> engine_use(std::span<const ast::Stmt> stmts, const Questions& questions, std::string_view label,
                                 std::optional<std::string_view> own);

}  // namespace checker::request
