// The smaller records the parser keeps while it reads a program: what the
// workload and the server declared, where statements are being read, and the
// reads and bindings that the checks after parsing settle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/checker/ids.h"

namespace checker {

// The body being read: none, the workload's `session` block, or the server's
// side (the `server` body and every queue's entry).
enum class Side : std::uint8_t { None, Session, Server };

// A name at a token: a reply of the server's signature, an indexed reference
// `Q[…].x` (the name "Q.x" at `x`), a hold's binding.
struct NameAt {
  std::size_t at = 0;
  std::string name;

  bool operator==(const NameAt&) const = default;
};

// A name given an expression at a token: an item of the workload's `send`, a
// hold's binding that its body reads.
struct ExprAt {
  std::size_t at = 0;
  std::string name;
  ast::Expr expr;

  bool operator==(const ExprAt&) const = default;
};

// The statements of a `session { … }` or a `server … { … }`, with the token of
// its keyword.
struct Block {
  std::size_t at = 0;
  std::vector<ast::Stmt> stmts;

  bool operator==(const Block&) const = default;
};

// The workload's `send (…);`.
struct Sends {
  std::size_t at = 0;  // token of `send`
  std::vector<ExprAt> items;  // written without `: expr`, an item's value is its name

  bool operator==(const Sends&) const = default;
};

// A parameter of the server.
struct Param {
  std::string name;
  std::size_t at = 0;
  bool hidden = false;

  bool operator==(const Param&) const = default;
};

// `server (params) reply (names)`; empty lists for `server { … }`.
struct Signature {
  std::vector<Param> params;
  std::vector<NameAt> replies;

  bool operator==(const Signature&) const = default;
};

// The entry of a queue being read: statements are read for it, its queue,
// its `from`, and whether it is the `route` of a queue that plays `gateway`.
struct EntryContext {
  QueueId queue;
  std::optional<std::string> from;
  bool route = false;

  bool operator==(const EntryContext&) const = default;
};

// `reply.X` read in an expression.
struct ReplyRead {
  std::size_t at = 0;  // token of `reply`
  std::string name;    // X
  Side side = Side::None;
  bool after_turn = false;  // a `turn;` was read in the session before it

  bool operator==(const ReplyRead&) const = default;
};

// Any other dotted name `A.b…` read in an expression.
struct DottedRead {
  std::string text;  // the parts joined with "."
  std::size_t at = 0;  // token of its first name
  std::optional<std::string> scope;  // the cost scope in force

  bool operator==(const DottedRead&) const = default;
};

// The work of a run or a transfer: `(w)`, with an optional sharing policy and
// an optional fixed wait.
struct WorkClause {
  ast::Expr work;
  std::optional<ir::Share> share;
  std::optional<ast::Expr> latency;

  bool operator==(const WorkClause&) const = default;
};

// The names of the server that the closing checks count as assigned.
// A copy relation `kvt.nixl_pull (SOURCE, READER, …)` or `kvt.nixl_push
// (…)` as written.
struct Relation {
  std::size_t at = 0;  // token of `kvt`
  bool push = false;
  NameAt source;
  NameAt reader;
  std::optional<ast::Expr> latency;
  std::size_t latency_at = 0;  // token where the latency begins
  ir::Share share = ir::Share::MaxMin;

  bool operator==(const Relation&) const = default;
};

// A program joined from a deployment file and a workload file: a token whose
// line is above `boundary` comes from the workload file.
struct PairedFiles {
  std::size_t boundary = 0;

  bool operator==(const PairedFiles&) const = default;
};

// A member of a queue's body, by the word that begins it: whether it may
// stand where it is read depends on the members read before it. A pool is
// `PlacedPool` when written with `on`.
enum class QueueMember : std::uint8_t { Pool, PlacedPool, Device, Engine, Serve, Nic };

// A clause that an engine's body, its worker or its connector holds once.
enum class EngineClause : std::uint8_t { TokensCap, Scheduler, Worker, Forward, Connector, ConnectorClause };

// Which of the clauses an engine needs its body's reader has found.
struct EngineRead {
  bool budget = false;     // `tokens cap`
  bool scheduler = false;  // `scheduler { … }`
  bool worker = false;     // `worker { … }`

  bool operator==(const EngineRead&) const = default;
};

}  // namespace checker
