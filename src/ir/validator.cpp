/*
 * Checks expressions, pool and stage references and `scheduler` bodies against the moment at which
 * they are read, and answers two questions about nested blocks: whether one is sure to let time
 * pass, and which of `turn`, `end`, fork and `join` a statement holds first. `expr`, `call` and
 * `cref` recurse into one another with the same moment, so an index or argument deep inside obeys
 * the rules of the place that reads it, and the first failure ends the walk. `iteration` hands the
 * expressions of a scheduler body to `only`, `serve_key` or `scheduler_expr`, which run `expr`
 * first and then add limits on draws and, for two of them, the clock. Both block questions go
 * through `settle`, which fills a memo kept in the validator (`passes_`, `legs_`) so that later
 * questions reuse its answers.
 */
#include "ir/validator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "ir/fold.h"
#include "ir/predicate.h"

namespace ir {

namespace {

using M = Moment;

// A list of moments that lives as long as the program.
template <Moment... Ms>
std::span<const Moment> moments() {
  // Static storage is what lets the returned span outlive the call; an automatic array would leave
  // it dangling.
  static constexpr Moment list[] = {Ms...};
  return list;
}

// The moments at which each context variable exists, in the order its
// message lists them. `now` is read everywhere but in a gauge and a claim's
// `given`, which have messages of their own.
std::span<const Moment> ctx_moments(CtxVar v) {
  // A variable left with an empty list would be refused at every moment, so `expr` must deal with
  // `now` before it comes here.
  switch (v) {
    case CtxVar::Now:
      return {};
    case CtxVar::Waited:
      return moments<M::QueueKeys>();
    case CtxVar::Size:
    case CtxVar::Age:
    case CtxVar::Last:
    case CtxVar::Queued:
      return moments<M::EvictKeys>();
    case CtxVar::N:
      return moments<M::PsCapacity>();
    case CtxVar::Ntok:
    case CtxVar::Npre:
      return moments<M::EngineWorker, M::SchedulerBody, M::ClaimIteration>();
    case CtxVar::Ndec:
    case CtxVar::Nres:
    case CtxVar::Kvb:
    case CtxVar::Kvp:
      return moments<M::EngineCap, M::EngineWorker, M::ServeKeys, M::SchedulerBody, M::ClaimIteration>();
    case CtxVar::Attn:
      return moments<M::EngineWorker, M::ClaimIteration>();
    case CtxVar::Decoding:
    case CtxVar::Admission:
      return moments<M::ServeKeys, M::PreemptKeys>();
    case CtxVar::Remaining:
      return moments<M::ServeKeys>();
    case CtxVar::Position:
      return moments<M::PreemptKeys>();
    case CtxVar::Admitted:
    case CtxVar::Preempted:
      return moments<M::SchedulerBody>();
    case CtxVar::Demand:
    case CtxVar::Served:
    case CtxVar::Arrived:
      return moments<M::ClaimIteration>();
    case CtxVar::Input:
    case CtxVar::Output:
    case CtxVar::Known:
      return moments<M::EngineAdmission, M::RequestEnd>();
    case CtxVar::Hit:
    case CtxVar::Loaded:
    case CtxVar::Requeued:
      return moments<M::EngineAdmission>();
    case CtxVar::Finished:
      return moments<M::RequestEnd>();
  }
  return {};
}

std::string_view param_text(Param k) {
  switch (k) {
    case Param::Number:
      return "an expression";
    case Param::Pool:
      return "a pool";
    case Param::Stage:
      return "a stage";
  }
  return "an expression";
}

// Whatever is neither a pool nor a stage counts as a number, so a new kind of argument would be
// taken for an expression until it is given a line here.
Param arg_kind(const CArg& a) {
  if (std::holds_alternative<CArg::Pool>(a)) return Param::Pool;
  if (std::holds_alternative<CArg::Stage>(a)) return Param::Stage;
  return Param::Number;
}

// The decimal text of base + count, which may pass 2^64 − 1 in a reference
// read from a file.
std::string end_text(std::size_t base, std::size_t count) {
  // The sum is taken in 128 bits because two 64-bit values can wrap: base 2^64 − 1 with count 2
  // must print 18446744073709551617, not 1. Digits come out lowest first and are reversed below;
  // the do-while makes a sum of zero print "0" instead of nothing.
  unsigned __int128 sum = static_cast<unsigned __int128>(base) + count;
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(sum % 10)));
    sum /= 10;
  } while (sum != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Whether the stage reference's members include `stage`.
bool covers(const CRef& r, std::size_t stage) {
  // Subtracting after the comparison keeps this right for references whose base + count would
  // wrap. With base 4 and count 3 it holds for stages 4, 5 and 6.
  return stage >= r.base && stage - r.base < r.count;
}

}  // namespace

base::Status in_range(std::size_t index, std::size_t size, std::string_view what) {
  // The index is zero-based, so an index equal to the size already fails, and an empty table
  // refuses every index.
  if (index >= size) return base::fail(base::fmt("{} {} out of range", what, index));
  return {};
}

bool in_table(const CRef& r, std::size_t size) {
  // An empty reference is refused, which lets callers compute `count - 1`. The count is compared
  // with the size before the subtraction, so `size - r.count` cannot wrap. In a table of 5, a
  // reference of 2 members may start at 3 at the latest.
  return r.count > 0 && r.count <= size && r.base <= size - r.count;
}

std::pair<std::size_t, std::size_t> clip(std::size_t base, std::size_t count, std::size_t size) {
  // The result is a half-open range that always lies in the table, for references not yet known to
  // be valid. With size 5, base 3 and count 9 give {3, 5}; base 7 gives the empty {5, 5}. Taking
  // the minimum against `size - base` avoids computing base + count, which could wrap.
  if (base >= size) return {size, size};
  return {base, base + std::min(count, size - base)};
}

bool member_index(double x, std::size_t count) {
  // NaN fails the first comparison and infinity the last. For an array of 4, the values 0 to 3
  // pass while −1, 2.5 and 4 do not.
  return x >= 0 && std::floor(x) == x && x < static_cast<double>(count);
}

base::Status Validator::attr(std::size_t slot) const {
  return in_range(slot, p_.attrs.size(), "attribute slot");
}

Checked Validator::cref(const CRef& r, std::size_t table, std::string_view word, Moment m) const {
  // The range comes first because the index checks below rely on a count of at least one: the
  // message there prints `count - 1`.
  if (!in_table(r, table))
    return base::fail(
        base::fmt("{} reference {}..{} out of range", word, r.base, end_text(r.base, r.count)));
  if (!r.index) return {};
  // Here the index must be a literal number. An index written as a sum is refused even where it
  // would fold to a constant, since the node itself is tested, not its value.
  if (m == M::GaugeExpr || m == M::ClaimIteration) {
    const auto* lit = std::get_if<CExpr::Num>(&*r.index);
    if (!lit || !member_index(lit->value, r.count))
      return base::fail(base::fmt(
          "{}'s {} index is a number in range (`kv[0]`, or an aggregate's `kv[k]`), not one read "
          "from the state",
          m == M::GaugeExpr ? "a gauge" : "a claim", word));
  }
  // Elsewhere an index may depend on the state. One that folds to a constant is checked against
  // the count now; one that does not fold passes, with its range left undecided here.
  if (auto v = constant(*r.index); v && !member_index(*v, r.count))
    return base::fail(base::fmt("{} index {}: a member of an array of {} is 0 to {}", word, *v,
                                r.count, r.count - 1));
  // The index is an expression read at the same moment as the reference, so a draw, an attribute
  // or a context variable inside it follows that moment's rules.
  return expr(*r.index, m);
}

Checked Validator::expr(const CExpr& e, Moment m) const {
  // Chains of unary operators are peeled off in a loop, so their length costs no stack. They add
  // no rule of their own: what matters is the operand at the end.
  const CExpr* node = &e;
  while (const auto* u = std::get_if<CExpr::Unary>(node)) node = &*u->operand;
  return std::visit(
      [&](const auto& n) -> Checked {
        using T = std::decay_t<decltype(n)>;
        // After the loop above no unary node gets here; it is named so that the visit covers the
        // whole variant.
        if constexpr (std::is_same_v<T, CExpr::Num> || std::is_same_v<T, CExpr::Unary>) {
          return {};
        } else if constexpr (std::is_same_v<T, CExpr::Cost>) {
          TRY(p_.validate_cost_target(n.target));
          return expr(*n.inner, m);
        } else if constexpr (std::is_same_v<T, CExpr::Binary>) {
          TRY(expr(*n.left, m));
          return expr(*n.right, m);
        } else if constexpr (std::is_same_v<T, CExpr::Cond>) {
          TRY(expr(*n.test, m));
          TRY(expr(*n.then, m));
          return expr(*n.otherwise, m);
        } else if constexpr (std::is_same_v<T, CExpr::Attr>) {
          const std::string_view name = name_at(p_.attrs, n.slot);
          // The moment is judged before the slot's range, so at these moments the reader is told
          // that there is no session whatever the slot is.
          switch (m) {
            case M::PsCapacity:
            case M::EngineCap:
            case M::EngineWorker:
            case M::SchedulerBody:
              return Fault(std::string(name),
                           base::fmt("`{}` is a session attribute, and {} has no session", name, place(m)));
            case M::GaugeExpr:
              return Fault(std::string(name),
                           base::fmt("`{}` is a session attribute, and a gauge has no session", name));
            case M::ClaimIteration:
              return Fault(std::string(name), base::fmt(
                  "`{}` is a session attribute, and a claim over iterations reads the engine, "
                  "not a session",
                  name));
            case M::ClaimAtEnd:
              return Fault(std::string(name), base::fmt(
                  "`{}` is a session attribute, and a claim `at end` reads the run, not a session",
                  name));
            default:
              break;
          }
          TRY(attr(n.slot));
          // Hidden attributes stay readable in the session's own steps and in a claim's `given`;
          // at the other moments that get this far the read would reveal the value to the
          // scheduler.
          if (m != M::SessionStep && m != M::ClaimGiven &&
              std::find(p_.hidden.begin(), p_.hidden.end(), n.slot) != p_.hidden.end())
            return Fault(std::string(name),
                         base::fmt("`{}` is hidden from the scheduler, but is read in {}", name, display(m)));
          return {};
        } else if constexpr (std::is_same_v<T, CExpr::Ctx>) {
          // `now` has an empty list in `ctx_moments`, so it must be settled before the lookup,
          // which would otherwise refuse it everywhere.
          if (n.var == CtxVar::Now) {
            if (m == M::GaugeExpr)
              return base::fail(
                  "a gauge may not read `now`: it changes between events, and a gauge is held "
                  "constant between them");
            if (m == M::ClaimGiven)
              return base::fail(
                  "a claim's `given` may not read `now`: it is a condition on one session's "
                  "attributes");
            return {};
          }
          const std::span<const Moment> where = ctx_moments(n.var);
          if (std::find(where.begin(), where.end(), m) != where.end()) return {};
          // Joins the places for the message: a variable with two moments reads as "first or
          // second", in the order of its list.
          std::string only;
          for (Moment w : where) {
            if (!only.empty()) only += " or ";
            only += display(w);
          }
          return Fault(std::string(name(n.var)),
                       base::fmt("`{}` is read in {}, but it exists only in {}", name(n.var), display(m), only));
        } else if constexpr (std::is_same_v<T, CExpr::Sample>) {
          if (m == M::GaugeExpr)
            return base::fail(
                "a gauge may not draw (`~`): it reads the state, and a draw would move the run's "
                "streams");
          if (m == M::ClaimGiven || m == M::ClaimIteration || m == M::ClaimAtEnd)
            return base::fail(
                "a claim may not draw (`~`): it reads and does not act, and a draw would move the "
                "run's streams");
          // The moments that forbid draws are ruled out first; then the count is compared, and the
          // parameters, which may themselves hold draws, are checked at the same moment.
          if (n.params.size() != arity(n.dist))
            return base::fail(base::fmt("`~{}` takes {} argument(s), got {}", name(n.dist),
                                        arity(n.dist), n.params.size()));
          for (const CExpr& a : n.params)
            TRY(expr(a, m));
          return {};
        } else if constexpr (std::is_same_v<T, CExpr::Agg>) {
          if (m != M::ClaimAtEnd)
            return base::fail(base::fmt(
                "`{}(…)` aggregates the run's observations and is read only by a claim `at end`, "
                "but is read in {}",
                name(n.agg), display(m)));
          TRY(in_range(n.observation, p_.observes.size(), "observation"));
          return {};
        } else if constexpr (std::is_same_v<T, CExpr::Reg>) {
          // The range is checked before the moment because the message below takes the register's
          // name from the table.
          TRY(in_range(n.reg, p_.registers.size(), "register"));
          if (m == M::SessionStep || m == M::ClaimGiven || m == M::RequestEnd)
            return Fault(p_.registers[n.reg].name,
                         base::fmt("`{}` is an engine's register (`state`), which its schedule reads; it "
                                   "is read in {}",
                                   p_.registers[n.reg].name, display(m)));
          return {};
        } else {
          // A node kind added to the variant without a branch above stops the build here instead
          // of being treated as a call.
          static_assert(std::is_same_v<T, CExpr::Call>);
          return call(n, m);
        }
      },
      static_cast<const CExpr::Base&>(*node));
}

// Limits on where a function may be read come before the count and kinds of its arguments, so a
// misplaced call is reported as misplaced even when its arguments are malformed too.
Checked Validator::call(const CExpr::Call& c, Moment m) const {
  const std::string_view fun = name(c.fun);
  if (m == M::GaugeExpr) {
    switch (c.fun) {
      case Fun::Work:
        return base::fail(
            "a gauge may not read `work(…)`: the work left drains between events, and a gauge is "
            "held constant between them");
      case Fun::CachedIn:
        return base::fail(
            "`cachedin` is the session's own cached prefix, and a gauge has no session");
      case Fun::Allocated:
        return base::fail(
            "`allocated` is the session's own allocation, and a gauge has no session");
      default:
        break;
    }
  }
  // These three moments are refused here, ahead of the tests on state functions. A claim over
  // iterations is left to the list further down, which does not admit `budget_left` either.
  if (c.fun == Fun::BudgetLeft) {
    if (m == M::EngineCap)
      return base::fail(
          "an engine's `tokens cap` or `each at most` may not read `budget_left(…)`: "
          "budget_left plans an iteration from a `tokens cap`, so a `tokens cap` that reads it "
          "can read itself");
    if (m == M::PreemptKeys)
      return base::fail(
          "a preempt key may not read `budget_left(…)`: a victim is chosen while the iteration "
          "that would answer it is being planned");
    if (m == M::GaugeExpr)
      return base::fail(
          "a gauge may not read `budget_left(…)`: it plans the next iteration, which evaluates "
          "the engine's `tokens cap` and may draw");
  }
  if (is_state_fun(c.fun) && (m == M::ClaimGiven || m == M::ClaimAtEnd))
    return base::fail(base::fmt(
        "`{}(…)` reads the deployment's state, and {} reads {}", fun,
        m == M::ClaimGiven ? "a claim's `given`" : "a claim `at end`",
        m == M::ClaimGiven ? "the session's attributes and the constants"
                           : "the constants, `now` and the aggregates of the observations"));
  // The switch lists what is allowed, so a state function added later is refused in such claims
  // until it is named here.
  if (m == M::ClaimIteration && is_state_fun(c.fun)) {
    switch (c.fun) {
      case Fun::Queue:
      case Fun::Busy:
      case Fun::Used:
      case Fun::Free:
      case Fun::Holders:
      case Fun::Queued:
        break;
      default:
        return base::fail(base::fmt(
            "a claim over iterations may not read `{}(…)`: it reads the deployment as the "
            "iteration starts through `queue`, `busy`, `used`, `free`, `holders` and `queued` "
            "(`work` drains between events, `budget_left` plans an iteration, `cachedin` is a "
            "session's)",
            fun));
    }
  }
  // The count must match before the loop indexes `c.args` by the position of each expected kind;
  // without that test a call with too few arguments would be read past its end.
  const auto kinds = params(c.fun);
  if (c.args.size() != kinds.size())
    return Fault(std::string(fun), base::fmt("`{}` takes {} argument(s), got {}", fun, kinds.size(), c.args.size()));
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (arg_kind(c.args[i]) != kinds[i])
      return Fault(std::string(fun), base::fmt("`{}` expects {} here", fun, param_text(kinds[i])));
  for (const CArg& a : c.args) {
    // Each argument is checked at the call's own moment, and pools and stages against their own
    // tables; the first failure is returned as it stands, with no mention of the call around it.
    Checked s;
    if (const auto* x = std::get_if<CArg::Expr>(&a))
      s = expr(x->expr, m);
    else if (const auto* pool = std::get_if<CArg::Pool>(&a))
      s = cref(pool->ref, p_.pools.size(), "pool", m);
    else
      s = cref(std::get<CArg::Stage>(a).ref, p_.stages.size(), "stage", m);
    if (!s) return s;
  }
  if (c.fun == Fun::BudgetLeft) {
    // The argument count and the reference's range were checked above.
    const CRef& r = std::get<CArg::Stage>(c.args[0]).ref;
    // All members are tested, even when the reference has an index, because the index may be known
    // only when it is read. An array of three stages with one that is no engine fails, whichever
    // member is meant.
    for (std::size_t i = 0; i < r.count; ++i) {
      const CStage& st = p_.stages[r.base + i];
      if (std::holds_alternative<CStep>(st.kind)) continue;
      std::string which = st.index ? base::fmt("a member of `{}`", st.name)
                                   : base::fmt("`{}`", st.name);
      return base::fail(base::fmt(
          "`budget_left({})`: {} is a {} stage; only an engine has a token budget (`tokens cap`)",
          st.name, which, word(st.kind)));
    }
  }
  return {};
}

base::Status Validator::only(const CExpr& e) const {
  // An `only` is read at the same moment as a serve key, so it may read `remaining` but not
  // `waited`, which exists only in queue keys. The same rules hold for the `only` of a serve and
  // of an admit.
  TRY(expr(e, M::ServeKeys));
  if (draws(e))
    return base::fail(
        "an `only` may not draw (`~`): it is read for every resident at every iteration");
  if (reads_clock(e))
    return base::fail(
        "an `only` may not read `now` or `work(…)`: an engine whose requests it all excludes "
        "waits for the next event, and time passing is not one");
  return {};
}

base::Status Validator::serve_key(const CExpr& key) const {
  // Unlike an `only`, a key may read `now` and `work(…)`: it orders the residents and excludes
  // none, so an engine cannot be left waiting on the clock because of it.
  TRY(expr(key, M::ServeKeys));
  if (draws(key))
    return base::fail(
        "an `advance running by (…)` key may not draw (`~`): it is read for every resident at "
        "every iteration, and the order would change under the scheduler's feet");
  return {};
}

base::Status Validator::scheduler_expr(std::size_t engine, const CExpr& e,
                                       std::string_view label) const {
  // The general check runs first, so the later tests look at an expression whose calls already
  // have the right number and kind of arguments. `label` opens the messages added here, but not
  // those that come from `expr`.
  TRY(expr(e, M::SchedulerBody));
  if (draws(e))
    return base::fail(base::fmt("{} may not draw (`~`): it is read at every iteration", label));
  if (reads_clock(e))
    return base::fail(base::fmt(
        "{} may not read `now` or `work(…)`: an engine whose `scheduler` schedules nothing waits "
        "for an event, and the clock moving is none",
        label));
  // A reference to an array of engines counts as reading this one's budget whenever this engine is
  // among its members, even if the index would pick another. For engine 5, a reference with base 4
  // and count 3 is refused.
  auto reads_own_budget = [engine](const CExpr& n) {
    const auto* c = std::get_if<CExpr::Call>(&n);
    if (!c || c->fun != Fun::BudgetLeft || c->args.size() != 1) return false;
    const auto* st = std::get_if<CArg::Stage>(&c->args[0]);
    return st && covers(st->ref, engine);
  };
  const bool own_budget = find(e, reads_own_budget) != nullptr;
  if (own_budget)
    return base::fail(base::fmt(
        "{} may not read this engine's `budget_left(…)`: it plans an iteration, and the schedule "
        "is the plan",
        label));
  return {};
}

base::Status Validator::iteration(std::size_t engine, const std::vector<CIter>& body) const {
  // In preorder a branch's test comes before its then-list and its else-list.
  for (const CIter* it : preorder(body)) {
    // The list is already flat, so a branch checks its own test and nothing else; its arms turn up
    // as later items. The failure returned is therefore the first in reading order.
    base::Status s = std::visit(
        [&](const auto& n) -> base::Status {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, CIter::Serve>) {
            if (n.only)
              TRY(only(*n.only));
            if (n.by)
              for (const CExpr& key : *n.by)
                TRY(serve_key(key));
            return {};
          } else if constexpr (std::is_same_v<T, CIter::Admit>) {
            if (n.only)
              TRY(only(*n.only));
            // The gate follows the stricter rules of scheduler expressions, not those of `only`,
            // so it may not read this engine's own `budget_left(…)`.
            if (n.gate) return scheduler_expr(engine, *n.gate, "`admit waiting while (…)`");
            return {};
          } else if constexpr (std::is_same_v<T, CIter::Branch>) {
            return scheduler_expr(engine, n.test, "an `if` in a `scheduler`");
          } else {
            static_assert(std::is_same_v<T, CIter::Set>);
            TRY(in_range(n.reg, p_.registers.size(), "register"));
            const Register& r = p_.registers[n.reg];
            // Stages and engines share one numbering, so the register's stage can be compared with
            // the engine directly. Without this test a schedule could write into the state of
            // another engine.
            if (r.stage != engine)
              return base::fail(base::fmt(
                  "`set {}`: the register is engine `{}`'s; a schedule sets its own engine's",
                  r.name, name_at(p_.stages, r.stage)));
            return scheduler_expr(engine, n.value, base::fmt("`set {}`", r.name));
          }
        },
        static_cast<const CIter::Base&>(*it));
    if (!s) return s;
  }
  return {};
}

bool always_serves(const CIter& s) {
  if (std::holds_alternative<CIter::Serve>(s) || std::holds_alternative<CIter::Admit>(s))
    return true;
  // Both arms need an item that serves or admits, since either may be taken. A missing else-list
  // is empty, and `any_of` over nothing is false, so an `if` with no else does not count, however
  // full its then-list is.
  if (const auto* b = std::get_if<CIter::Branch>(&s))
    return std::any_of(b->then.begin(), b->then.end(), always_serves) &&
           std::any_of(b->otherwise.begin(), b->otherwise.end(), always_serves);
  return false;
}

namespace {

// Per-block answers of the block analyses. An answer is settled once and
// kept: nested loops and forks ask about the same blocks again.
constexpr std::int8_t kUnknown = -1, kBusy = -2;

// Settles memo[b] for `block` and every block below it still unknown,
// children before their parents, with a work list: blocks nest as deep as a
// file says. `children(stmt, out)` lists the blocks a statement's answer
// reads, `evaluate(b)` answers block b from its children's answers. A block
// met again while it is being settled (blocks nothing reaches may form a
// cycle) is still kBusy when its parent is evaluated, which must read it as
// no answer: a block reached again adds nothing.
template <class Children, class Evaluate>
void settle(const Program& p, std::vector<std::int8_t>& memo, std::size_t block,
            Children children, Evaluate evaluate) {
  const std::size_t n = p.blocks.size();
  // The memo is sized on first use. Its answers are kept across calls, so they hold only while the
  // blocks stay as they were when settled.
  if (memo.size() != n) memo.assign(n, kUnknown);
  if (block >= n || memo[block] != kUnknown) return;
  // How far the walk has got in one block: the statement being looked at and the next of that
  // statement's children to visit.
  struct Cursor {
    std::size_t block;
    std::size_t stmt;
    std::size_t child;
  };
  // If block 0 loops over block 1, and block 1 branches to blocks 2 and 3, the stack grows to 0,
  // 1, 2 and the blocks are evaluated in the order 2, 3, 1, 0.
  std::vector<Cursor> stack{{block, 0, 0}};
  std::vector<std::size_t> kids;
  memo[block] = kBusy;
  while (!stack.empty()) {
    // This reference dies at the `push_back` or `pop_back` below, as either may invalidate it.
    // That is why the child counter is advanced before a push and the block number is copied
    // before a pop.
    Cursor& top = stack.back();
    const auto& stmts = p.blocks[top.block];
    if (top.stmt == stmts.size()) {
      const std::size_t b = top.block;
      stack.pop_back();
      memo[b] = evaluate(b);
      continue;
    }
    // The children are listed afresh each time the walk returns to this block, so `children` must
    // give the same blocks in the same order for the same statement, or the counter would point at
    // the wrong one.
    kids.clear();
    children(stmts[top.stmt], kids);
    if (top.child == kids.size()) {
      ++top.stmt;
      top.child = 0;
      continue;
    }
    const std::size_t c = kids[top.child++];
    // Blocks outside the table, already settled or still on the stack are passed over. Marking a
    // block busy before it is pushed keeps it from being stacked twice, so a cycle ends.
    if (c < n && memo[c] == kUnknown) {
      memo[c] = kBusy;
      stack.push_back({c, 0, 0});
    }
  }
}

bool not_above_zero(const CExpr& e) {
  // True only for a value known in advance: an expression that does not fold gives false, and
  // callers then take it as possibly positive. Writing `!(*v > 0)` puts NaN with zero and the
  // negatives.
  auto v = constant(e);
  return v && !(*v > 0);
}

// lets_time_pass answers.
constexpr std::int8_t kNo = 0, kYes = 1;

// The blocks whose answers a statement's answer reads: a hold's body, both
// arms of a branch, a loop's body (a `while`'s body may not run, a fork's
// runs in a leg of its own).
void time_children(const CStmt& s, std::vector<std::size_t>& out) {
  // This list must name every block whose answer `lets_time_pass` reads from a statement; one left
  // out could still be unknown when its parent is evaluated, and would count as no.
  switch (kind(s)) {
    case StmtKind::Hold:
      out.push_back(std::get<CStmt::Hold>(s).body);
      return;
    case StmtKind::Branch: {
      const auto& b = std::get<CStmt::Branch>(s);
      out.push_back(b.then_block);
      out.push_back(b.else_block);
      return;
    }
    case StmtKind::Loop:
      out.push_back(std::get<CStmt::Loop>(s).body);
      return;
    case StmtKind::Turn:
    case StmtKind::Set:
    case StmtKind::Observe:
    case StmtKind::Grow:
    case StmtKind::Shrink:
    case StmtKind::Drop:
    case StmtKind::Release:
    case StmtKind::Load:
    case StmtKind::Run:
    case StmtKind::While:
    case StmtKind::Choose:
    case StmtKind::End:
    case StmtKind::Fork:
    case StmtKind::Join:
    case StmtKind::Request:
      return;
  }
}

// leg_may_not answers: nothing, or the index of the word.
constexpr std::int8_t kNothing = 0;
// The answers from `leg_word` are one higher than the positions here, because zero means no word:
// answer 2 is `end`, at position 1.
constexpr std::array<std::string_view, 4> kLegWords = {"`turn`", "`end`", "fork", "`join`"};

std::int8_t leg_word(const CStmt& s) {
  switch (kind(s)) {
    case StmtKind::Turn:
      return 1;
    case StmtKind::End:
      return 2;
    case StmtKind::Fork:
      return 3;
    case StmtKind::Join:
      return 4;
    case StmtKind::Set:
    case StmtKind::Observe:
    case StmtKind::Hold:
    case StmtKind::Grow:
    case StmtKind::Shrink:
    case StmtKind::Drop:
    case StmtKind::Release:
    case StmtKind::Load:
    case StmtKind::Run:
    case StmtKind::Branch:
    case StmtKind::Loop:
    case StmtKind::While:
    case StmtKind::Choose:
    case StmtKind::Request:
      return kNothing;
  }
  return kNothing;
}

// The blocks a statement runs in its own leg (a fork's body is another's).
void leg_children(const CStmt& s, std::vector<std::size_t>& out) {
  // A `while` body is included here, though `time_children` leaves it out: the question is whether
  // a word occurs at all, not whether it is sure to run.
  switch (kind(s)) {
    case StmtKind::Hold:
      out.push_back(std::get<CStmt::Hold>(s).body);
      return;
    case StmtKind::Branch: {
      const auto& b = std::get<CStmt::Branch>(s);
      out.push_back(b.then_block);
      out.push_back(b.else_block);
      return;
    }
    case StmtKind::Loop:
      out.push_back(std::get<CStmt::Loop>(s).body);
      return;
    case StmtKind::While:
      out.push_back(std::get<CStmt::While>(s).body);
      return;
    case StmtKind::Turn:
    case StmtKind::Set:
    case StmtKind::Observe:
    case StmtKind::Grow:
    case StmtKind::Shrink:
    case StmtKind::Drop:
    case StmtKind::Release:
    case StmtKind::Load:
    case StmtKind::Run:
    case StmtKind::Choose:
    case StmtKind::End:
    case StmtKind::Fork:
    case StmtKind::Join:
    case StmtKind::Request:
      return;
  }
}

}  // namespace

bool Validator::lets_time_pass(std::size_t block) const {
  const std::size_t n = p_.blocks.size();
  // Only a settled yes counts. Unknown, busy and out-of-range blocks read as no, which is how a
  // cycle of blocks adds nothing.
  auto answer = [&](std::size_t b) { return b < n && passes_[b] == kYes; };
  auto evaluate = [&](std::size_t b) -> std::int8_t {
    for (const CStmt& s : p_.blocks[b]) {
      switch (kind(s)) {
        case StmtKind::Run: {
          const auto& r = std::get<CStmt::Run>(s);
          // Work or latency that is positive, or not known in advance, is enough. A run with work
          // 0 and no latency is passed over; with work 0 and latency 0.5 it answers yes, as it
          // does when the work depends on an attribute.
          if (!(not_above_zero(r.work) && (!r.latency || not_above_zero(*r.latency)))) return kYes;
          break;
        }
        case StmtKind::Request: {
          const auto& q = std::get<CStmt::Request>(s);
          if (!(not_above_zero(q.input) && not_above_zero(q.output))) return kYes;
          break;
        }
        case StmtKind::Hold: {
          const auto& h = std::get<CStmt::Hold>(s);
          // Only the first pool of the hold is looked at, and each member it may name must have
          // `queue_every`: one member without it and the hold itself does not count. The range is
          // tested before the table is indexed, and a reference outside it leaves the answer to
          // the body.
          bool ticks = false;
          if (!h.pools.empty()) {
            const CRef& r = h.pools.front().pool;
            if (in_table(r, p_.pools.size())) {
              ticks = true;
              for (std::size_t i = 0; i < r.count && ticks; ++i)
                ticks = p_.pools[r.base + i].queue_every.has_value();
            }
          }
          if (ticks || answer(h.body)) return kYes;
          break;
        }
        case StmtKind::Branch: {
          const auto& br = std::get<CStmt::Branch>(s);
          // One arm that passes time is not enough, since the other may be taken; the scan then
          // goes on to the next statement.
          if (answer(br.then_block) && answer(br.else_block)) return kYes;
          break;
        }
        case StmtKind::End:
          // Nothing after an `end` runs, so the path cannot come round again without time passing.
          return kYes;
        case StmtKind::Loop:
          // A loop settles the block either way: statements after it are not looked at, so a block
          // with an idle loop followed by a long run still answers no.
          return answer(std::get<CStmt::Loop>(s).body) ? kYes : kNo;
        case StmtKind::Turn:
        case StmtKind::Set:
        case StmtKind::Observe:
        case StmtKind::Grow:
        case StmtKind::Shrink:
        case StmtKind::Drop:
        case StmtKind::Release:
        case StmtKind::Load:
        case StmtKind::While:
        case StmtKind::Choose:
        case StmtKind::Fork:
        case StmtKind::Join:
          break;
      }
    }
    return kNo;
  };
  // Settling must come before `answer`, as it sizes `passes_`. A block outside the table is left
  // alone by `settle` and answers false.
  settle(p_, passes_, block, time_children, evaluate);
  return answer(block);
}

std::optional<std::string_view> Validator::leg_may_not(const CStmt& s) const {
  const std::size_t n = p_.blocks.size();
  auto answer = [&](std::size_t b) -> std::int8_t {
    // The comparison with `kNothing` also drops the two negative marks, unknown and busy, so they
    // cannot be taken for a word and used as an index.
    return b < n && legs_[b] > kNothing ? legs_[b] : kNothing;
  };
  // The first word in the statements of the block, nested blocks included,
  // in the order the statements stand.
  auto first = [&](const CStmt& stmt) -> std::int8_t {
    // The statement's own word goes before those in its blocks. For a hold whose body branches to
    // an `end` in the else-block, the else-block answers 2, the body takes that over, and the hold
    // reports `end`.
    if (std::int8_t w = leg_word(stmt)) return w;
    std::vector<std::size_t> kids;
    leg_children(stmt, kids);
    for (std::size_t k : kids)
      if (std::int8_t w = answer(k)) return w;
    return kNothing;
  };
  auto evaluate = [&](std::size_t b) -> std::int8_t {
    for (const CStmt& stmt : p_.blocks[b])
      if (std::int8_t w = first(stmt)) return w;
    return kNothing;
  };
  std::vector<std::size_t> kids;
  // The same list of blocks is drawn up again inside `first`, so whenever `first` asks for an
  // answer here, `legs_` has been sized and that block settled. A statement without blocks needs
  // no memo at all.
  leg_children(s, kids);
  // Settling sizes the answers to the block table, which `answer` reads.
  for (std::size_t k : kids) settle(p_, legs_, k, leg_children, evaluate);
  // The view returned points at a string literal, so it may outlive the validator.
  if (std::int8_t w = first(s)) return kLegWords[static_cast<std::size_t>(w - 1)];
  return std::nullopt;
}

}  // namespace ir
