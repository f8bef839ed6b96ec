// The hidden-attribute flow check. The server may mark parameters `hidden`:
// session attributes the workload sets and the simulated scheduler must not
// see when it decides (typically what a request will produce). This check
// proves, before any run, that no admission, allocation, choice, branch,
// loop condition or lease of the server reads such a value, or one computed
// from it, before a run has revealed it.
//
// A forward data-flow analysis over the syntax tree's statement lists: the
// workload's statements first, to learn what the server can be handed when it
// is entered, then the server's body, where every expression a decision rests
// on is checked against what has been revealed so far. Names are compared
// byte for byte and every set and map is in ascending byte order (unsigned
// bytes), which shows in the messages.
//
// The helpers live in namespace `hidden_in_server`; the entry is
// `linker::hidden_in_server`.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/ast.h"
#include "frontend/link/folding.h"

namespace hidden_in_server {

using Names = std::set<std::string, std::less<>>;

// What is known of one tracked name.
struct Origins {
  // Where the value was last set ("the server", "the workload's init", …);
  // empty for a hidden attribute's own entry.
  std::string place;
  Names from;     // the hidden attributes the value may derive from
  Names certain;  // those its computation certainly read
  bool derived = false;  // set by an assignment, not the attribute itself
  bool operator==(const Origins&) const = default;
};

// The state of the analysis at one point of a statement list.
struct Taint {
  // Every name whose value may derive from a hidden attribute; an absent
  // name is clean.
  std::map<std::string, Origins, std::less<>> vars;
  // The hidden attributes every path to this point has revealed.
  Names revealed;
  bool operator==(const Taint&) const = default;
};

// For each engine (by name) whose declaration has a request clause, the
// expressions of that clause: each `taking` entry's amount then its reserve,
// `reuse`, then both expressions of each prefix pair; never `cache`. The
// expressions stay in the tree, which must outlive the table.
using EngineClauses = std::map<std::string, std::vector<const ast::Expr*>, std::less<>>;

// A loop's round is a pure function of its entry state, so each (loop, entry
// state) walk is kept and reused: nested loops that each need several rounds
// would otherwise walk their bodies a number of times exponential in the
// depth. Keyed by the loop statement; the entries of one loop are few.
template <class Result>
using Rounds = std::unordered_map<const ast::Stmt*, std::vector<std::pair<Taint, Result>>>;

// The names `e` reads, with repetitions, in the order found: those read as
// numbers, those read inside member indexes, then those each indexed
// reference's index expression reads.
std::vector<std::string> names(const ast::Expr& e);

// The hidden attributes whose values computing `e` certainly reads: both
// operands of most operators, the left one only of `&&` and `||`, a
// condition plus what both branches share, an aggregate's range only, a
// cost's amount only.
Names certain(const ast::Expr& e, const Taint& t);

// The entry of a name assigned `e` at `place`.
Origins origins(const ast::Expr& e, const Taint& t, std::string_view place);

// A hidden attribute's own entry before a run has revealed it.
Origins unrevealed(const std::string& name);

// Merges the state of a second path `b` into `a`: what both revealed, every
// name either tracks, `from` united, `certain` kept only where both paths
// certainly read it.
void join(Taint& a, const Taint& b);

// What the workload side collects for one check.
struct Accumulator {
  // The merged state at every entry into a stretch of server statements;
  // absent until one is met.
  std::optional<Taint> entry;
  std::span<const ast::Stmt> turn;  // the workload's `turn` list
  std::span<const std::string> hidden;
  Rounds<Taint> rounds;
  bool in_turn = false;  // while the `turn` list is being walked
};

// Walks a workload-side list with `place` naming it; decides nothing.
void workload(std::span<const ast::Stmt> stmts, std::string_view place, Taint& t, Accumulator& acc);

// What the server side needs besides the state.
struct Server {
  const EngineClauses& engines;
  Rounds<lang::Folding<Taint>> rounds;
};

// Walks a server-side list; the first failed decision is the result.
lang::Folding<void> walk(std::span<const ast::Stmt> stmts, Taint& t, Server& server);

}  // namespace hidden_in_server

namespace linker {

// Checks the server against the hidden names (nothing to check without
// one): the workload's `init` and `turn`, the session with the server's body
// spliced in, the server's body as declared, the hidden names in the order
// recorded and the engines' request clauses.
Folding<void> hidden_in_server(std::span<const ast::Stmt> init, std::span<const ast::Stmt> turn,
                               std::span<const ast::Stmt> session, std::span<const ast::Stmt> server,
                               std::span<const std::string> hidden, const hidden_in_server::EngineClauses& engines);

}  // namespace linker
