// The parser's devices, engines and pool placement, and the engine-context
// names (`running.count`, `batch.tokens`, …) that only an engine's clauses
// read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.h"
#include "frontend/ast.h"
#include "frontend/lexer.h"
#include "frontend/checker/def.h"

namespace checker::device {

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

// A pool declaration as read, with its placement apart.
struct PlacedPool {
  ast::PoolDecl pool;
  std::optional<On> on;

  bool operator==(const PlacedPool&) const = default;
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

// What a placed pool takes from its owner's capacity of its name: the
// capacity's expression, and the owner's member count and family flag.
struct Taken {
  ast::Expr cap;
  std::size_t count = 1;
  bool family = false;

  bool operator==(const Taken&) const = default;
};

// A device's resource found by its name: a time resource, or the capacity at
// `index` in the device's list.
struct Resource {
  bool time = false;
  std::size_t index = 0;

  bool operator==(const Resource&) const = default;
};

// A declared name as messages show it: "`X` of queue `Q`" for a member "Q.X"
// of a queue (split at the first dot), "`name`" otherwise.
std::string shown(std::string_view name);

// The declaration of a pool holding capacity `pool` of `owner`, as the
// program would write it.
std::string pool_on_as_written(std::string_view pool, std::string_view owner);

// The refusal of a pool placed on `owner` (as `shown` gives it), which has no
// capacity `pool`: coded E-pool-no-capacity, with a "did you mean" among the
// owner's free capacities when one is close.
diagnostic::Coded no_capacity(std::string_view owner, std::span<const std::string> free, std::string_view pool);

// The names of `owner`'s capacities, in order, that no placement holds yet.
std::vector<std::string> free_caps(std::string_view owner, std::span<const Capacity> caps,
                                   std::span<const PoolOn> placements);

// The capacities an engine's request may take: its own, then its device's.
std::vector<std::string> capacity_names(std::span<const Capacity> engine, std::span<const Capacity> device);

// Passes every pool reference of a request clause to `rename`: each
// `taking` pool and the references passed as call arguments in its amount
// and reserve, then those in `reuse`, in `cache` and in each `prefix` pair.
// A reference's own index is not searched.
void qualify_request(ast::RequestSpec& request, const std::function<void(ast::Ref&)>& rename);

// References to the pools `engine` admits, in program order: one per member
// of a family (indexed 0 to count - 1), one without index for a single pool.
std::vector<ast::Ref> admitted(std::span<const ast::PoolDecl> pools, std::string_view engine);

// What an engine's `waiting.count` stands for: `queued(r1) + queued(r2) + …`
// over the admitted pools' references, added left to right; 0 for none.
// A chain of n references reaches n levels.
ast::Expr waiting_sum(std::span<const ast::Ref> refs);

// Whether the expression reads the variable `name`, call arguments and the
// indexes of reference arguments included; a reference's own name is no
// read.
bool reads_name(const ast::Expr& e, std::string_view name);

// Whether an engine's clauses read `name`: its `tokens cap`, `forward`,
// `each at most`, serve order keys and scheduler (its statements, or its
// one `only` expression). The granule is not looked at.
bool step_reads(const ast::StepSpec& spec, std::string_view name);

// Rewrites one expression standing `level` nesting levels below the clause
// that holds it (each arm of a scheduler `if` is one level); false stops the
// walk.
using Substitution = std::function<bool(ast::Expr& e, std::size_t level)>;

// `substitute` on every expression of scheduler statements: an `if`'s
// condition and both arms, a `set`'s value, a serve's `only` and order keys,
// an admission's `only` and gate. False when it stopped.
bool substitute_body(std::vector<ast::IterStmt>& stmts, const Substitution& substitute);

// `substitute` on every expression `step_reads` looks at, in its order.
// False when it stopped.
bool substitute_step(ast::StepSpec& spec, const Substitution& substitute);

// Where an engine-context spelling ("running.preempted") may be read, as the
// message for reading it in `clause`, which may not.
std::string not_read_in(std::string_view spelling, std::string_view clause);

// The members of an engine-context list (`running`: count, decoding,
// kv_decode, kv_prefill, preempted), in table order.
std::vector<std::string_view> members(std::string_view list);

}  // namespace checker::device
