// The parser's records of declared queues: a queue groups the engines of one
// serving role, and its entries say what a request does there. The parser
// keeps them in declaration order and never removes one; the expansion of
// entry calls reads them after the whole program is parsed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "ir/vocab.h"

namespace queue {

// The copy relation through which a reader queue takes its KV from another.
struct Takes {
  std::string source;                // the queue whose KV is copied
  std::optional<ast::Expr> latency;  // the fixed wait of the side that posts each copy
  std::size_t at = 0;                // token of the relation
  bool push = false;                 // `kvt.nixl_push` rather than `kvt.nixl_pull`
  ir::Share share = ir::Share::MaxMin;

  bool operator==(const Takes&) const = default;
};

// One entry `verb (params) [from Q] { body }`. Within its queue an entry is
// identified by its verb together with whether it has a `from`.
struct Entry {
  std::string verb;
  std::vector<std::string> params;  // as written, none twice
  std::vector<ast::Stmt> body;
  // The names the body assigns, each once, in the order first met; empty for
  // a gateway's `route`.
  std::vector<std::string> locals;
  // The names the body reads that are none of the entry's own, each once, in
  // first-read order; empty for a gateway's `route`.
  std::vector<std::string> reads;
  std::optional<std::string> from;
  // The first name an admission header of the body reads that is none of the
  // entry's own.
  std::optional<std::string> header_read;
  std::size_t at = 0;   // token of the verb
  bool leases = false;  // every path takes a lease before it can reach `end`

  bool operator==(const Entry&) const = default;
};

struct QueueDecl {
  std::string name;
  std::vector<std::string> roles;  // as written, each one of the six, none twice
  std::vector<std::string> pools;  // its own pools, in declaration order
  std::vector<Entry> entries;      // as written
  std::vector<std::string> marks;  // the names its entries mark, each once
  std::optional<std::string> lease;  // the pool its entries lease
  std::optional<Takes> takes;
  std::optional<ast::Expr> latency;  // the `latency` written with its `serve`
  std::size_t members = 1;           // N for `queue Q[N]`
  std::size_t at = 0;                // token of the declaration
  bool family = false;
  bool has_stage = false;  // an engine or a `serve`
  bool has_nic = false;

  bool operator==(const QueueDecl&) const = default;
};

}  // namespace queue
