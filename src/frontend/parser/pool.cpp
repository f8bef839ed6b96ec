// A pool declaration: its name, an optional member count, an optional
// placement on a device or an engine, and its clauses in braces.
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace device = checker::device;

namespace {

// The whole answer to an `admit` clause, which pool_clause() refuses wherever it stands.
constexpr std::string_view kWhoAdmitsPoolSaid =
    "who admits a pool is said in its `on`: declare the capacity on the engine (`NAME cap c;` in "
    "`engine E { … }`) and write `pool NAME on E { … }`, or `pool NAME on E.DEVICE` for the device's; "
    "`on DEVICE` is admitted as soon as it fits";
constexpr std::string_view kUnknownPoolOption = "unknown pool option `{}`";

using lexer::Tok;

}  // namespace

// Starts at the pool's name, the caller having taken `pool`, and returns the declaration without
// adding it to the program. The name is declared before the rest is read, so an error in the name
// comes before one in the count or the clauses.
Parsed<device::PlacedPool> Parser::pool() {
  const std::size_t name_at = pos;
  device::PlacedPool read;
  read.pool.span = model.span_at(name_at);
  ASSIGN_OR_RETURN(std::string name, ident());
  read.pool.name = name;
  TRY(model.declare_pool(name_at, std::move(name)));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());
  read.pool.count = count.value_or(1);
  // The count alone cannot tell the two forms apart: `pool p` and `pool p[1]` both have count 1,
  // but only the second is a family.
  read.pool.family = count.has_value();
  // A pool that says nothing of its capacity holds without bound.
  read.pool.cap = ast::Expr::Num{std::numeric_limits<double>::infinity()};
  // Must follow the defaults above, because a placement overwrites the capacity, the count and the
  // family.
  if (is_kw("on"))
    TRY(placement(read, name_at, count.has_value()));
  TRY(expect(Tok::LBrace));
  while (!is(Tok::RBrace))
    TRY(pool_clause(read));
  advance();  // `}`
  return read;
}

// Reads `on OWNER` or `on ENGINE.DEVICE`. `counted` says whether the pool wrote its own `[N]`, and
// the checker is asked about that before anything of the placement is taken.
Parsed<void> Parser::placement(device::PlacedPool& read, std::size_t name_at, bool counted) {
  TRY(model.placeable(name_at, counted));
  advance();  // `on`
  device::On on;
  on.at = pos;
  ASSIGN_OR_RETURN(std::string first, ident());
  on.owner = std::move(first);
  // The first name is taken for the owner until a dot shows that it was the engine. `on E.D` ends
  // with `via` E and `owner` D, while `on D` leaves `via` as it was.
  if (eat(Tok::Dot)) {
    ASSIGN_OR_RETURN(std::string device, ident());
    on.via = std::move(on.owner);
    on.owner = std::move(device);
  }
  // The capacity is looked up under the pool's own name, so the name must already be in
  // `read.pool`. `on` is moved into `read` only after this call has used it.
  ASSIGN_OR_RETURN(device::Taken taken, model.placed_on(name_at, read.pool.name, on));
  read.pool.cap = std::move(taken.cap);
  read.pool.count = taken.count;
  read.pool.family = taken.family;
  read.on = std::move(on);
  return {};
}

// Reads one clause and its closing `;`. The accepted forms meet at the expect() at the end, while
// `admit` and unknown words return their error earlier.
Parsed<void> Parser::pool_clause(device::PlacedPool& read) {
  const std::size_t word_at = pos;
  ASSIGN_OR_RETURN(std::string word, ident());
  ast::PoolDecl& p = read.pool;
  // Each form reads its parts into `p`; a later clause replaces an earlier
  // one.
  Parsed<void> parts;
  if (word == "cap") {
    // Asked before the value is read, with the whole declaration, so that the answer can take an
    // existing placement into account.
    TRY(model.pool_cap(word_at, read));
    ASSIGN_OR_RETURN(ast::Expr cap, expr());
    p.cap = std::move(cap);
  } else if (word == "block") {
    ASSIGN_OR_RETURN(ast::Expr block, expr());
    p.block = std::move(block);
  } else if (word == "evict") {
    if (eat_kw("lru")) {
      // `lru` is stored as the absence of keys: `evict by (a); evict lru;` ends with no key list.
      // `queue fifo` does the same below.
      p.evict.reset();
    } else {
      if (parts = expect_kw("by"); !parts) return parts;
      ASSIGN_OR_RETURN(std::vector<ast::Expr> keys, key_list());
      p.evict = std::move(keys);
    }
  } else if (word == "queue") {
    if (eat_kw("fifo")) {
      p.queue.reset();
    } else {
      if (parts = expect_kw("by"); !parts) return parts;
      ASSIGN_OR_RETURN(std::vector<ast::Expr> keys, key_list());
      p.queue = std::move(keys);
    }
    // Without `every` an earlier period stays.
    if (eat_kw("every")) {
      ASSIGN_OR_RETURN(ast::Expr every, paren_expr());
      p.queue_every = std::move(every);
    }
  } else if (word == "preempt") {
    if (parts = preempt_clause(p); !parts) return parts;
  } else if (word == "spill") {
    // The form is `spill TO via VIA (WORK) when (WHEN);`. The parts are held in locals and stored
    // together, so an error halfway leaves an earlier spill untouched.
    ASSIGN_OR_RETURN(ast::Ref to, bare_reference());
    if (parts = expect_kw("via"); !parts) return parts;
    ASSIGN_OR_RETURN(ast::Ref via, bare_reference());
    ASSIGN_OR_RETURN(ast::Expr work, paren_expr());
    if (parts = expect_kw("when"); !parts) return parts;
    ASSIGN_OR_RETURN(ast::Expr when, paren_expr());
    p.spill = ast::Spill{std::move(to), std::move(via), std::move(work), std::move(when)};
  } else if (word == "reserve") {
    if (parts = expect_kw("held"); !parts) return parts;
    p.reserve_held = true;
  } else if (word == "admit") {
    return model.err_at(word_at, std::string(kWhoAdmitsPoolSaid));
  } else {
    // At the token after the word: what a misspelt clause goes on with.
    return model.unknown_at(pos, base::fmt(kUnknownPoolOption, word), word);
  }
  return expect(Tok::Semi);
}

// Reads what follows `preempt` and leaves the `;` to pool_clause(). Each form replaces the whole
// order, so nothing of an earlier `preempt` is kept.
Parsed<void> Parser::preempt_clause(ast::PoolDecl& p) {
  if (eat_kw("lifo")) {
    // The request admitted last goes first.
    ast::Expr latest = ast::Expr::Unary{ir::UnOp::Neg, ast::Expr{ast::Expr::Var{"admission"}}};
    p.preempt = ast::PreemptOrder::By{{std::move(latest)}, false};
    return {};
  }
  if (eat_kw("leases")) {
    TRY(expect_kw("by"));
    ASSIGN_OR_RETURN(std::vector<ast::Expr> keys, key_list());
    // Both parts are optional but their order is fixed: `every` is looked for before `suspend`.
    // Written the other way round, `every` stays unread and the caller's expect() for `;` refuses
    // it.
    ast::PreemptOrder::Leases leases{std::move(keys), std::nullopt, std::nullopt};
    if (eat_kw("every")) {
      ASSIGN_OR_RETURN(ast::Expr every, paren_expr());
      leases.every = std::move(every);
    }
    if (eat_kw("suspend")) {
      TRY(expect_kw("by"));
      ASSIGN_OR_RETURN(std::vector<ast::Expr> suspend, key_list());
      leases.suspend = std::move(suspend);
    }
    p.preempt = std::move(leases);
    return {};
  }
  if (eat_kw("by")) {
    ASSIGN_OR_RETURN(std::vector<ast::Expr> keys, key_list());
    bool tail = false;
    // `tail` is set by the assignment inside the condition, which runs only after `requeue`.
    // `requeue tail` gives true, and `requeue head` gives false, the same as leaving `requeue`
    // out.
    if (eat_kw("requeue") && !(tail = eat_kw("tail")))
      TRY(expect_kw("head"));
    p.preempt = ast::PreemptOrder::By{std::move(keys), tail};
    return {};
  }
  // The last form left, so a word that fits none of the others is reported against `none`.
  TRY(expect_kw("none"));
  p.preempt = ast::PreemptOrder::None{};
  return {};
}

// Reads `(KEY, …)` with at least one key. An empty list or a trailing comma fails in expr(), which
// finds `)` where a key should start.
Parsed<std::vector<ast::Expr>> Parser::key_list() {
  TRY(expect(Tok::LParen));
  std::vector<ast::Expr> keys;
  do {
    ASSIGN_OR_RETURN(ast::Expr key, expr());
    keys.push_back(std::move(key));
  } while (eat(Tok::Comma));
  TRY(expect(Tok::RParen));
  return keys;
}

}  // namespace parser
