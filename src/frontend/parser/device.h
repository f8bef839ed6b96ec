// The parser's devices, engines and pool placement, and the engine-context
// names (`running.count`, `batch.tokens`, …) that only an engine's clauses
// read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "frontend/lexer.h"
#include "frontend/parser/def.h"
#include "ir/spelling.h"

namespace parser::device {

// The naming function for printing an engine's `tokens cap`, `each at most`
// and granule (`running.count` for `residents`, …). IR validation prints
// them too, so the function itself lives with the spellings in the IR.
using ir::tokens_cap_name;

// A named capacity of a device or an engine.
struct Capacity {
  std::string name;
  ast::Expr expr;
  std::size_t at = 0;  // token of the name

  bool operator==(const Capacity&) const = default;
};

struct DeviceDecl {
  std::string name;  // "Q.d" for a device `d` declared in queue Q
  std::vector<Def> times;  // the time resources, read like definitions inside a worker
  std::vector<Capacity> caps;
  std::size_t count = 1;  // the N of `[N]`
  bool family = false;    // `[N]` was written

  bool operator==(const DeviceDecl&) const = default;
};

// Where a pool is placed: `on OWNER` or `on VIA.OWNER`.
struct On {
  std::string owner;  // the device or engine whose capacity the pool is
  std::optional<std::string> via;  // the engine that admits it
  std::size_t at = 0;  // token of the first name after `on`

  bool operator==(const On&) const = default;
};

// One registered placement, in registration order.
struct PoolOn {
  std::string pool;
  On on;
  std::size_t index = 0;  // in the program's pool list

  bool operator==(const PoolOn&) const = default;
};

struct EngineDecl {
  std::string name;
  std::string device;  // the device it runs on
  std::vector<Capacity> caps;
  std::size_t at = 0;     // token of the declaration
  std::size_t stage = 0;  // its stage in the program's stage list
  bool has_connector = false;
  bool has_request = false;  // its step has a request clause

  bool operator==(const EngineDecl&) const = default;
};

// One `admit waiting` of the engine being read, with its `taking` clause.
struct Admission {
  struct Taking {
    std::vector<lexer::Token> tokens;  // of the request clause
    ast::RequestSpec request;
    bool operator==(const Taking&) const = default;
  };
  std::size_t at = 0;  // token of `taking`, or where it would stand
  std::optional<Taking> taking;

  bool operator==(const Admission&) const = default;
};

// Where an engine-context spelling ("running.preempted") may be read, as the
// message for reading it in `clause`, which may not.
std::string not_read_in(std::string_view spelling, std::string_view clause);

// The members of an engine-context list (`running`: count, decoding,
// kv_decode, kv_prefill, preempted), in table order.
std::vector<std::string_view> members(std::string_view list);

}  // namespace parser::device
