// The parser's records of declared queues: a queue groups the engines of one
// serving role, and its entries say what a request does there. The parser
// keeps them in declaration order and never removes one; the expansion of
// entry calls reads them after the whole program is parsed. Beside them, the
// fixed table of the six roles and the entry each role's queues offer.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "ir/vocab.h"

namespace queue {

// The placeholder stage of a `transfer` in an entry that pulls the KV from
// its source over the queue's NIC; the expansion of entry calls replaces it
// by the two NICs of the copy.
inline constexpr std::string_view kPull = "@pull";

// One role a queue plays, with the entry its queues offer: `verb` (empty for
// `l2`, which offers none) with `params` parameters, taking the KV `from`
// another queue, and calls that name a pool `to` fill.
struct RoleSig {
  std::string_view role;
  std::string_view verb;
  std::size_t params = 0;
  bool from = false;
  bool to = false;

  // The row of the role named exactly `role`, or none.
  static const RoleSig* named(std::string_view role);
  // The entry's form for messages: "`decode (…) from Q`", "`route`"; empty
  // for `l2`.
  std::string entry() const;
};

// The six roles in their fixed order: gateway, prefill, agg, decode, link, l2.
std::span<const RoleSig> roles();

// The role whose entry `verb` is, given whether the entry has a `from`:
// `decode` is `agg`'s without and `decode`'s with one; `route`, `prefill` and
// `transfer` take none. None for any other verb.
const RoleSig* role_of_verb(std::string_view verb, bool from);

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

  // The first entry `verb` that has a `from` exactly when `from` is asked
  // for, or none.
  const Entry* entry(std::string_view verb, bool from) const;

  bool operator==(const QueueDecl&) const = default;
};

}  // namespace queue
