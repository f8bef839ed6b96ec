/*
 * Refuses a program whose server decides on a hidden attribute, or on a value computed from one,
 * before a run has revealed it. The workload is walked first, to learn which names hold such
 * values where the session hands over to the server; those states are joined into the entry state
 * of the server's walk. Both walks carry a `Taint`, which maps names to their hidden origins and
 * holds the set revealed so far. Assignments update it, branches join two copies, and loops repeat
 * until it is stable. Decisions are checked against the state at their point, so the order of
 * statements matters.
 */
#include "frontend/link/hidden.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "frontend/lang/entry_reads.h"

namespace hidden_in_server {

namespace {

using ast::Expr;
using ast::Stmt;
using lang::Folding;
using lang::LinkError;

constexpr std::string_view kInit = "the workload's init";
constexpr std::string_view kSession = "the workload's session";
constexpr std::string_view kTurn = "the workload's turn";
constexpr std::string_view kServer = "the server";

// The message opens with one of two clauses: this one for a hidden attribute read directly, the
// next for a value computed from one, with the place where it was set. `decide` picks by
// `derived`.
constexpr std::string_view kHidden = "`{}` is hidden from the scheduler";
constexpr std::string_view kDerived = "`{}` is set from the hidden `{}` in {}";
constexpr std::string_view kDecision =
    "{}, but the server's {} reads it before a run reveals it\nhelp: an engine's request may generate a hidden "
    "attribute's tokens (`E (n, o);`: the model ends the run), cache by it at release and observe it, and decide on "
    "it once that run has ended; before, a decision on it is the scheduler reading what it cannot see";

// The decisions, as the message words them.
constexpr std::string_view kAdmission = "admission";
constexpr std::string_view kAllocation = "allocation";
constexpr std::string_view kChoiceOfPool = "choice of a pool";
constexpr std::string_view kChoiceOfStageOrPool = "choice of a stage or pool";
constexpr std::string_view kChoiceOfEngine = "choice of an engine";
constexpr std::string_view kChoice = "choice";
constexpr std::string_view kIf = "`if`";
constexpr std::string_view kWhile = "while";
constexpr std::string_view kLease = "lease";

void unite(Names& into, const Names& more) { into.insert(more.begin(), more.end()); }

void intersect(Names& into, const Names& other) {
  std::erase_if(into, [&](const std::string& n) { return !other.contains(n); });
}

// The `certain` set of a name's entry; none when the name is clean.
Names certain_of(std::string_view name, const Taint& t) {
  const auto it = t.vars.find(name);
  return it == t.vars.end() ? Names{} : it->second.certain;
}

// Collects what computing the arguments surely uses. An indexed reference adds its index alone,
// since the name just picks a member, and a bare name counts where the function takes a number. In
// `cost(a, b, n)` only `n` is looked at.
Names certain_in_call(const Expr::Call& call, const Taint& t) {
  Names out;
  const std::size_t count = call.args.size();
  // A cost's resources name families; only its amount is computed.
  const std::size_t first = call.name == "cost" && count > 0 ? count - 1 : 0;
  for (std::size_t k = first; k < count; ++k) {
    const ast::Arg& a = call.args[k];
    if (const auto* e = std::get_if<Expr>(&a)) {
      unite(out, certain(*e, t));
    } else if (const ast::Ref& r = std::get<ast::Ref>(a); r.index) {
      unite(out, certain(*r.index, t));
    } else if (ast::takes_number(call.name, k, count)) {
      unite(out, certain_of(r.name, t));
    }
  }
  return out;
}

// The decision check: the first name `e` reads that is tracked and not
// wholly revealed fails it.
Folding<void> decide(const Expr& e, std::string_view word, const Taint& t) {
  // A name without an entry passes at once, and a tracked one passes when its origins are all in
  // `revealed`. With `x` set from the hidden `o` and `p`, and `o` revealed, the message names `p`
  // alone.
  for (const std::string& name : names(e)) {
    const auto it = t.vars.find(name);
    if (it == t.vars.end()) continue;
    const Origins& o = it->second;
    std::string unrevealed;
    for (const std::string& h : o.from) {
      if (t.revealed.contains(h)) continue;
      // The separator closes one pair of backquotes and opens the next, because the message
      // template supplies the outer pair.
      if (!unrevealed.empty()) unrevealed += "`, `";
      unrevealed += h;
    }
    if (unrevealed.empty()) continue;
    const std::string clause = o.derived ? base::fmt(kDerived, name, unrevealed, o.place) : base::fmt(kHidden, name);
    std::optional<diagnostic::Span> span;
    if (const auto* located = std::get_if<Expr::Located>(&e)) span = located->span;
    return lang::error(base::fmt(kDecision, clause, word), span);
  }
  return {};
}

// A clause that is not written decides nothing and passes.
Folding<void> decide(const std::optional<Expr>& e, std::string_view word, const Taint& t) {
  return e ? decide(*e, word, t) : Folding<void>{};
}

// An admission may read a hidden attribute itself, but no value computed
// from one: it is checked against the derived entries only.
Taint admission_copy(const Taint& t) {
  // With `o` hidden and `x` set from `o + 1`, the copy holds `x` but not `o`: a hold may take an
  // amount of `o`, while an amount of `x` is refused until `o` is revealed.
  Taint out;
  out.revealed = t.revealed;
  for (const auto& [name, o] : t.vars)
    if (o.derived) out.vars.emplace_hint(out.vars.end(), name, o);
  return out;
}

// `x = e` at `place`: `x` takes the origins of `e`, or becomes clean.
void assign(Taint& t, const std::string& x, const Expr& e, std::string_view place) {
  // The origins are taken before the old entry goes, since `e` may read `x` itself: after `x = x +
  // 1` the value still comes from whatever `x` came from.
  Origins o = origins(e, t, place);
  t.vars.erase(x);
  if (!o.from.empty()) t.vars.insert_or_assign(x, std::move(o));
}

// Merges one round's result into the state: a walk that failed ends the
// loop with its error.
Folding<void> merge(Taint& t, const Taint& after) {
  // The workload's walk gives a plain state and the server's may give an error; the two overloads
  // let `rounds` serve both.
  join(t, after);
  return {};
}

Folding<void> merge(Taint& t, const Folding<Taint>& after) {
  if (!after) return after.error();
  join(t, *after);
  return {};
}

// The rounds of a loop: each walks the body on a copy of the state and
// merges the result in, until a round changes nothing. `round(entry)` gives
// the state after one walk of the body (or its error); it depends on the
// entry state only, so it is looked up in `kept` before it is computed.
template <class R, class Round>
Folding<void> rounds(const Stmt& loop, Taint& t, Rounds<R>& kept, Round round) {
  // This ends because a join goes one way: origins are added, `certain` and `revealed` shrink, and
  // the names involved are finite in number. As rounds are merged into the entry state, the result
  // also covers a loop whose body runs no time.
  for (;;) {
    const R* after = nullptr;
    // An outer loop walks the inner one again in each round it computes, often from a state seen
    // before. Without the kept rounds, deep nesting would multiply the walks.
    for (const std::pair<Taint, R>& seen : kept[&loop])
      if (seen.first == t) {
        after = &seen.second;
        break;
      }
    if (!after) {
      R result = round(t);
      // Looked up again: the walk has kept the rounds of the loops inside.
      std::vector<std::pair<Taint, R>>& seen = kept[&loop];
      seen.emplace_back(t, std::move(result));
      after = &seen.back().second;
    }
    const Taint before = t;
    TRY(merge(t, *after));
    if (t == before) return {};
  }
}

// --- The workload side ---

void workload_stmt(const Stmt& s, std::string_view place, Taint& t, Accumulator& acc);

// A kept round may be skipped although the walk also writes `acc.entry`: the same states were
// joined there the first time, and joining them again changes nothing.
void workload_round(const Stmt& loop, std::span<const Stmt> body, std::string_view place, Taint& t,
                    Accumulator& acc) {
  // A loop's body lies in one list, which is always walked under one place.
  // The workload side cannot fail.
  static_cast<void>(rounds(loop, t, acc.rounds, [&](const Taint& entry) {
    Taint after = entry;
    workload(body, place, after, acc);
    return after;
  }));
}

void workload_stmt(const Stmt& s, std::string_view place, Taint& t, Accumulator& acc) {
  if (ast::holds<Stmt::Turn>(s)) {
    // A `turn;` inside the turn list itself would walk it without end.
    if (acc.in_turn) return;
    acc.in_turn = true;
    // The turn list is walked on the caller's own state, so what it sets is seen by the statements
    // after `turn;`.
    workload(acc.turn, kTurn, t, acc);
    acc.in_turn = false;
  } else if (const auto* set = ast::get_if<Stmt::Set>(&s)) {
    // A hidden attribute becomes its own origin, whatever it is computed from. With `o` and `h`
    // both hidden, `o = h * 2` leaves `o` coming from `o` and not from `h`.
    if (std::find(acc.hidden.begin(), acc.hidden.end(), set->name) != acc.hidden.end())
      t.vars.insert_or_assign(set->name, unrevealed(set->name));
    else
      assign(t, set->name, set->value, place);
  } else if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
    workload(hold->body, place, t, acc);
  } else if (const auto* branch = ast::get_if<Stmt::If>(&s)) {
    // The test is not checked on this side, where nothing counts as a scheduler's decision. Just
    // the outcomes of the two branches are joined.
    Taint otherwise = t;
    workload(branch->then, place, t, acc);
    workload(branch->otherwise, place, otherwise, acc);
    join(t, otherwise);
  } else if (const auto* loop = ast::get_if<Stmt::Loop>(&s)) {
    workload_round(s, loop->body, place, t, acc);
  } else if (const auto* w = ast::get_if<Stmt::While>(&s)) {
    workload_round(s, w->body, place, t, acc);
  } else if (const auto* fork = ast::get_if<Stmt::Fork>(&s)) {
    // The leg works on a copy that is then dropped, so what it sets does not reach the statements
    // after the fork. A handover to the server inside it still counts, because that is recorded in
    // `acc`.
    Taint leg = t;
    workload(fork->body, place, leg, acc);
  }
}

// --- The server side ---

Folding<void> walk_hold(const Stmt::Hold& hold, Taint& t, Server& server) {
  // The clauses are judged by the state before the body, so a run inside the hold cannot justify
  // the hold's own amounts. The choice of a pool and the lease are checked against the full `t`:
  // they may not read an unrevealed attribute even directly.
  const Taint admission = admission_copy(t);
  for (const ast::Taking& taking : hold.pools) {
    TRY(decide(taking.pool.index, kChoiceOfPool, t));
    TRY(decide(taking.amount, kAdmission, admission));
    TRY(decide(taking.reserve, kAdmission, admission));
  }
  TRY(decide(hold.reuse, kAdmission, admission));
  if (hold.prefix)
    for (const ast::Segment& seg : *hold.prefix) {
      TRY(decide(seg.key, kAdmission, admission));
      TRY(decide(seg.length, kAdmission, admission));
    }
  if (hold.lease)
    TRY(decide(hold.lease->duration, kLease, t));
  // The body works on `t` itself, so what a run in it reveals stays revealed after the hold.
  return walk(hold.body, t, server);
}

// The choices are checked before the work is added to `revealed`: a run may not pick its stage by
// the very value it is about to reveal. The work itself is not checked, since running it is what
// reveals it.
Folding<void> walk_run(const Stmt::Run& run, Taint& t) {
  TRY(decide(run.stage.index, kChoiceOfStageOrPool, t));
  if (run.growing)
    TRY(decide(run.growing->index, kChoiceOfStageOrPool, t));
  for (const ast::Ref& r : run.also)
    TRY(decide(r.index, kChoiceOfStageOrPool, t));
  unite(t.revealed, certain(run.work, t));
  if (run.latency) unite(t.revealed, certain(*run.latency, t));
  return {};
}

Folding<void> walk_request(const Stmt::Request& request, Taint& t, const EngineClauses& engines) {
  TRY(decide(request.stage.index, kChoiceOfEngine, t));
  // Unlike the amounts of a hold, the input is checked against the full state, so it may not be an
  // unrevealed hidden attribute.
  TRY(decide(request.input, kAdmission, t));
  const auto engine = engines.find(request.stage.name);
  if (engine != engines.end()) {
    const Taint admission = admission_copy(t);
    bool reads_output = false;
    // A clause sees the output as `request.output`, not by the names the output is computed from.
    // The clauses are therefore searched for that name, and if one reads it, the output expression
    // is checked against the full state. With `o` hidden, an output of `o` is then refused;
    // otherwise it passes and `o` is revealed afterwards.
    for (const Expr* e : engine->second) {
      TRY(decide(*e, kAdmission, admission));
      const std::vector<std::string> read = names(*e);
      reads_output = reads_output || std::find(read.begin(), read.end(), "request.output") != read.end();
    }
    if (reads_output)
      TRY(decide(request.output, kAdmission, t));
  }
  // Once the request has run, its output is known.
  unite(t.revealed, certain(request.output, t));
  return {};
}

// `test` is null for a loop without a condition. With `while (x)` and `x = o` in the body, `x`
// clean at first and `o` hidden, the first round passes and the second, which starts from the
// merged state, is refused.
Folding<void> walk_loop(const Stmt& loop, const Expr* test, std::span<const Stmt> body, Taint& t, Server& server) {
  return rounds(loop, t, server.rounds, [&](const Taint& entry) -> Folding<Taint> {
    // A `while` tests its condition again in every round.
    if (test)
      TRY(decide(*test, kWhile, entry));
    Taint after = entry;
    TRY(walk(body, after, server));
    return after;
  });
}

Folding<void> walk_stmt(const Stmt& s, Taint& t, Server& server) {
  if (const auto* set = ast::get_if<Stmt::Set>(&s)) {
    assign(t, set->name, set->value, kServer);
  } else if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
    return walk_hold(*hold, t, server);
  } else if (const auto* grow = ast::get_if<Stmt::Grow>(&s)) {
    // The index and the amount are checked apart so that the message can word each decision. Both
    // use the full state, with none of the leave an admission has.
    TRY(decide(grow->pool.index, kChoiceOfPool, t));
    return decide(grow->amount, kAllocation, t);
  } else if (const auto* shrink = ast::get_if<Stmt::Shrink>(&s)) {
    TRY(decide(shrink->pool.index, kChoiceOfPool, t));
    return decide(shrink->amount, kAllocation, t);
  } else if (const auto* load = ast::get_if<Stmt::Load>(&s)) {
    TRY(decide(load->pool.index, kChoiceOfPool, t));
    return decide(load->amount, kAllocation, t);
  } else if (const auto* run = ast::get_if<Stmt::Run>(&s)) {
    return walk_run(*run, t);
  } else if (const auto* branch = ast::get_if<Stmt::If>(&s)) {
    TRY(decide(branch->test, kIf, t));
    Taint otherwise = t;
    TRY(walk(branch->then, t, server));
    TRY(walk(branch->otherwise, otherwise, server));
    // An attribute revealed in one branch alone does not count as revealed from here on, as the
    // join keeps what both branches revealed.
    join(t, otherwise);
  } else if (const auto* loop = ast::get_if<Stmt::Loop>(&s)) {
    return walk_loop(s, nullptr, loop->body, t, server);
  } else if (const auto* w = ast::get_if<Stmt::While>(&s)) {
    return walk_loop(s, &w->test, w->body, t, server);
  } else if (const auto* choose = ast::get_if<Stmt::Choose>(&s)) {
    TRY(decide(choose->count, kChoice, t));
    for (const Expr& key : choose->key)
      TRY(decide(key, kChoice, t));
  } else if (const auto* fork = ast::get_if<Stmt::Fork>(&s)) {
    // What a leg sets or reveals stays in the leg, as the statements after the fork cannot count
    // on it having run. An error inside it still ends the walk.
    Taint leg = t;
    return walk(fork->body, leg, server);
  } else if (const auto* request = ast::get_if<Stmt::Request>(&s)) {
    return walk_request(*request, t, server.engines);
  }
  // Side, Route, Declare, Turn, Server, Observe, Drop, Release, End, Join,
  // Call, Mark, Unread decide nothing.
  return {};
}

}  // namespace

// Gathers the names read in `e`, in its indices and in the indices of its references. A name may
// occur more than once, and the order settles which one `decide` reports first.
std::vector<std::string> names(const Expr& e) {
  std::vector<std::string> read, in_index;
  std::vector<ast::Ref> refs;
  lang::names_in(e, read, in_index, refs);
  read.insert(read.end(), std::make_move_iterator(in_index.begin()), std::make_move_iterator(in_index.end()));
  for (const ast::Ref& r : refs) {
    if (!r.index) continue;
    std::vector<std::string> index_read, index_in_index;
    std::vector<ast::Ref> index_refs;
    lang::names_in(*r.index, index_read, index_in_index, index_refs);
    read.insert(read.end(), index_read.begin(), index_read.end());
    read.insert(read.end(), index_in_index.begin(), index_in_index.end());
  }
  return read;
}

// Gives the hidden attributes that evaluating `e` uses on whichever path it takes, which is what a
// run of `e` may count as revealed. With `o` hidden and `c` clean, `c ? o : o + 1` gives `o`,
// while `c ? o : 1` and `c && o` give nothing.
Names certain(const Expr& e, const Taint& t) {
  return std::visit(
      [&](const auto& n) -> Names {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Located>) {
          return certain(*n.inner, t);
        } else if constexpr (std::is_same_v<T, Expr::Num>) {
          return {};
        } else if constexpr (std::is_same_v<T, Expr::Var>) {
          return certain_of(n.name, t);
        } else if constexpr (std::is_same_v<T, Expr::Sample>) {
          Names out;
          for (const Expr& a : n.args) unite(out, certain(a, t));
          return out;
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          return certain_in_call(n, t);
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          return certain(*n.operand, t);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          // The right operand of `&&` and `||` may not be evaluated.
          Names out = certain(*n.left, t);
          if (n.op != ir::BinOp::And && n.op != ir::BinOp::Or) unite(out, certain(*n.right, t));
          return out;
        } else if constexpr (std::is_same_v<T, Expr::Cond>) {
          // An attribute must be certain in both branches to count, but one certain in the test
          // counts by itself, as the test is evaluated either way.
          Names out = certain(*n.then, t);
          intersect(out, certain(*n.otherwise, t));
          unite(out, certain(*n.test, t));
          return out;
        } else if constexpr (std::is_same_v<T, Expr::Over>) {
          // The body may be evaluated no time.
          return certain(*n.count, t);
        } else {
          static_assert(std::is_same_v<T, Expr::Unread>);
          return certain(*n.inner, t);
        }
      },
      static_cast<const Expr::Base&>(e));
}

// `from` holds what the value may depend on and `certain` what it surely uses. After `x = c ? o :
// 1` with `o` hidden, `from` holds `o` and `certain` is empty: a decision on `x` is refused, and
// running `x` does not reveal `o`.
Origins origins(const Expr& e, const Taint& t, std::string_view place) {
  Origins o;
  o.place = place;
  // Entries already lead back to hidden attributes, so chains need no second step: with `x` from
  // `o`, `y = x` records `o`.
  for (const std::string& name : names(e))
    if (const auto it = t.vars.find(name); it != t.vars.end()) unite(o.from, it->second.from);
  o.certain = certain(e, t);
  o.derived = true;
  return o;
}

// The attribute is certain in itself, so running it reveals it. The place is empty because
// `decide` prints one for derived entries alone.
Origins unrevealed(const std::string& name) { return Origins{"", Names{name}, Names{name}, false}; }

// Merges into `a` the state of another path to the same point. Origins are united, since the value
// may come from either path, while `revealed` and `certain` keep what holds on both. For a name in
// both states the place in `a` stays.
void join(Taint& a, const Taint& b) {
  intersect(a.revealed, b.revealed);
  for (auto& [name, o] : a.vars) {
    const auto it = b.vars.find(name);
    if (it == b.vars.end()) {
      // Without an entry in `b` the name is clean on that path. Its origins stay, but running it
      // no longer surely reveals them.
      o.certain.clear();
      continue;
    }
    unite(o.from, it->second.from);
    intersect(o.certain, it->second.certain);
    o.derived = o.derived || it->second.derived;
  }
  for (const auto& [name, o] : b.vars) {
    if (a.vars.contains(name)) continue;
    Origins copy = o;
    // The same rule the other way round: the name is clean in `a`, so nothing about it is certain
    // after the join.
    copy.certain.clear();
    a.vars.emplace(name, std::move(copy));
  }
}

void workload(std::span<const Stmt> stmts, std::string_view place, Taint& t, Accumulator& acc) {
  // Inside a stretch of server statements spliced into the session; a flag,
  // not a depth.
  bool server = false;
  for (const Stmt& s : stmts) {
    if (const auto* side = ast::get_if<Stmt::Side>(&s)) {
      if (side->open) {
        // Handovers at several points meet in one entry state, because the server's statements are
        // walked once for all of them.
        if (acc.entry)
          join(*acc.entry, t);
        else
          acc.entry = t;
      } else {
        // The session's statements after the server's stretch start without entries, those of the
        // hidden attributes included, until assignments make new ones.
        t.vars.clear();
      }
      server = side->open;
    } else if (!server) {
      workload_stmt(s, place, t, acc);
    }
  }
}

// A run clears the way for the decisions after it and not for those before: with `o` hidden, an
// `if` on `o` passes after a run of `o` and is refused ahead of it. The first error ends the walk.
Folding<void> walk(std::span<const Stmt> stmts, Taint& t, Server& server) {
  for (const Stmt& s : stmts)
    TRY(walk_stmt(s, t, server));
  return {};
}

}  // namespace hidden_in_server

namespace linker {

Folding<void> hidden_in_server(std::span<const ast::Stmt> init, std::span<const ast::Stmt> turn,
                               std::span<const ast::Stmt> session, std::span<const ast::Stmt> server,
                               std::span<const std::string> hidden, const hidden_in_server::EngineClauses& engines) {
  namespace h = ::hidden_in_server;
  if (hidden.empty()) return {};
  h::Taint t;
  for (const std::string& name : hidden) t.vars.insert_or_assign(name, h::unrevealed(name));
  h::Accumulator acc{std::nullopt, turn, hidden, {}, false};
  // The init is walked first and on the same `t`, so values it computes from hidden attributes are
  // still tracked when the session begins.
  h::workload(init, h::kInit, t, acc);
  h::workload(session, h::kSession, t, acc);
  // A session that never hands over leaves no entry state, and the server is then walked with the
  // hidden attributes alone.
  h::Taint entry = acc.entry ? std::move(*acc.entry) : h::Taint{};
  // The hidden attributes are entered afresh, whatever the handovers and joins left of their
  // entries; one that was dropped there would otherwise pass as clean.
  for (const std::string& name : hidden) entry.vars.insert_or_assign(name, h::unrevealed(name));
  h::Server walker{engines, {}};
  return h::walk(server, entry, walker);
}

}  // namespace linker
