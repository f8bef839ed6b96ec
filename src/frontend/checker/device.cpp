/*
 * Words messages about devices and engines, lists their free or admitted pools, and walks or
 * rewrites the expressions in an engine's clauses. It keeps no state: the functions work on what
 * the caller passes in, and the rewriting ones change it in place. `step_reads` and
 * `substitute_step` share one walker, so they see the same expressions in the same order, and a
 * callback that returns false ends the walk. That walker hands scheduler statements to a second
 * one, which `substitute_body` also uses directly. References in a request clause take a separate
 * path, through `qualify_request`.
 */
#include "frontend/checker/device.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/format.h"
#include "diagnostic/diagnostic.h"
#include "frontend/checker/lookups.h"
#include "ir/spelling.h"

namespace checker::device {

namespace {

constexpr std::string_view kShownName = "`{}`";
constexpr std::string_view kShownOfQueue = "`{}` of queue `{}`";
constexpr std::string_view kPoolOn = "`pool {} on {} { … }`";
constexpr std::string_view kPoolOnInQueue = "`pool {} on {} { … }` in queue `{}`";
constexpr std::string_view kNoCapacity = "{} has no capacity `{}`";
constexpr std::string_view kNoCapacityHelp = "\nhelp: a pool on {} is one of its capacities: declare `{} cap …;` in it";
constexpr std::string_view kHelpLine = "\nhelp: {}";
constexpr std::string_view kRequestHit =
    "`request.hit` is read at the request's admission, in `taking` and a connector's `load`";
constexpr std::string_view kRequestLoaded =
    "`request.loaded` is what the connector's `load` read at the request's admission, read in `taking`";
constexpr std::string_view kRequestFinished =
    "`request.finished` is read when the request gives its pools back, in `cache`";
constexpr std::string_view kRequestsOwn =
    "`{}` is the request's, read at its admission (`taking`, `reuse`, `prefix`) and in its `cache`, not "
    "in `{}`";
constexpr std::string_view kReadForOneRequest =
    "`{}` is read for one request, which reads `request.…`, the session's attributes and the engine's "
    "pools, not `{}`";
constexpr std::string_view kScheduleDid =
    "`{}` is what the iteration's schedule did, read in its `if`, `while` and `set`, not in `{}`";
constexpr std::string_view kBatchForm = ", and the batch's is `batch.{}`";
constexpr std::string_view kWorkerReadsBatch =
    "the worker reads what the scheduler scheduled, `batch.…`: `{}` counts the {}, in the batch or not{}";
constexpr std::string_view kFormedBatch =
    "`{}` is the formed batch's, read in `worker`; a schedule's statements read the batch so far as "
    "`batch.tokens` and `batch.prefilled`, and the residents' as `running.…`";
constexpr std::string_view kBeforeBatch =
    "`{}` is read before the batch is formed, so it reads no `batch.…`: `{}` is read in `worker`{}";
constexpr std::string_view kBatchSoFar = ", and as the batch so far in a schedule's `if`, `while` and `set`";

using ast::Expr;

// Each expression of scheduler statements (`IterStmt`s, const or not) with
// its level: `f(e, level)` returns false to stop, and the walk then does.
template <class Stmts, class F>
bool each_body_expr(Stmts& stmts, std::size_t level, F& f) {
  // `Base` is the variant beneath the statement, const exactly when the statement is. That lets
  // one template serve both the reading walk and the rewriting one.
  for (auto& s : stmts) {
    using Base = std::conditional_t<std::is_const_v<std::remove_reference_t<decltype(s)>>, const ast::IterStmt::Base,
                                    ast::IterStmt::Base>;
    const bool went_on = std::visit(
        [&](auto& n) -> bool {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ast::IterStmt::Serve>) {
            // An absent `only` is skipped and does not stop the walk. Order keys exist only when
            // the serve order is the `By` alternative.
            if (n.only && !f(*n.only, level)) return false;
            if (n.by)
              if (auto* by = std::get_if<ast::Serve::By>(&*n.by))
                for (auto& key : by->keys)
                  if (!f(key, level)) return false;
            return true;
          } else if constexpr (std::is_same_v<T, ast::IterStmt::Admit>) {
            // Each missing expression counts as "go on", and a false from `only` keeps `gate` from
            // being visited.
            return (!n.only || f(*n.only, level)) && (!n.gate || f(*n.gate, level));
          } else if constexpr (std::is_same_v<T, ast::IterStmt::If>) {
            // The condition stands at the level of the `if`, its arms one deeper. In `if a { if b
            // { set x = c } }` the callback gets a at 0, b at 1 and c at 2.
            return f(n.test, level) && each_body_expr(n.then, level + 1, f) && each_body_expr(n.otherwise, level + 1, f);
          } else {
            // A new kind of statement fails to compile here until it gets a branch, so its
            // expressions cannot be skipped unnoticed.
            static_assert(std::is_same_v<T, ast::IterStmt::Set>);
            return f(n.value, level);
          }
        },
        static_cast<Base&>(s));
    if (!went_on) return false;
  }
  return true;
}

// Each expression of an engine's clauses that `step_reads` looks at, in its
// order, each standing at level 0 of its clause.
template <class Spec, class F>
bool each_step_expr(Spec& spec, F& f) {
  // Budget, cost and chunk come first, then the serve keys, then the schedule. A caller that stops
  // early has seen exactly the expressions before that point.
  if (!f(spec.budget, 0) || !f(spec.cost, 0) || !f(spec.chunk, 0)) return false;
  if (auto* by = std::get_if<ast::Serve::By>(&spec.serve))
    for (auto& key : by->keys)
      if (!f(key, 0)) return false;
  if (auto* statements = std::get_if<ast::Schedule::Iteration>(&spec.schedule))
    return each_body_expr(statements->stmts, 0, f);
  // A schedule that is neither statements nor a single expression adds nothing to visit, and the
  // walk ends as completed.
  if (auto* one = std::get_if<ast::Schedule::Expr>(&spec.schedule)) return f(one->only, 0);
  return true;
}

// Passes each reference argument of a call, at any depth, to `rename`; a
// reference's own index is not searched.
void rename_in(Expr& e, const std::function<void(ast::Ref&)>& rename) {
  // An argument is either a reference or an expression. A reference goes to `rename` and the
  // search stops there; an expression is searched further, so the `r` in `f(1 + g(r))` is still
  // reached.
  const auto in_args = [&](std::vector<ast::Arg>& args) {
    for (ast::Arg& a : args) {
      if (auto* r = std::get_if<ast::Ref>(&a))
        rename(*r);
      else
        rename_in(std::get<Expr>(a), rename);
    }
  };
  if (auto* call = std::get_if<Expr::Call>(&e)) return in_args(call->args);
  // This node carries arguments and an inner expression, and both are searched.
  if (auto* unread = std::get_if<Expr::Unread>(&e)) {
    in_args(unread->args);
    return rename_in(*unread->inner, rename);
  }
  ast::detail::children(e, [&](Expr& child) {
    rename_in(child, rename);
    return false;
  });
}

Expr queued(ast::Ref r) { return Expr::Call{"queued", {ast::Arg(std::move(r))}}; }

}  // namespace

std::string shown(std::string_view name) {
  const std::optional<QueuePart> of = queue_part(name);
  if (!of) return base::fmt(kShownName, name);
  return base::fmt(kShownOfQueue, of->part, of->queue);
}

// With pool `kv`, an owner `d` gives `pool kv on d { … }`, while an owner `Q.d` puts `d` after
// `on` and names queue `Q` behind the declaration.
std::string pool_on_as_written(std::string_view pool, std::string_view owner) {
  const std::optional<QueuePart> of = queue_part(owner);
  if (!of) return base::fmt(kPoolOn, pool, owner);
  return base::fmt(kPoolOnInQueue, pool, of->part, of->queue);
}

// `owner` goes into the text as it comes, without added backticks, because `shown` has already put
// them there. The closing help line appears only when `suggestion` finds a near name among `free`.
diagnostic::Coded no_capacity(std::string_view owner, std::span<const std::string> free, std::string_view pool) {
  std::string out = base::fmt(kNoCapacity, owner, pool);
  out += base::fmt(kNoCapacityHelp, owner, pool);
  if (std::optional<std::string> near = diagnostic::suggestion(pool, free))
    out += base::fmt(kHelpLine, did_you_mean(*near));
  return diagnostic::Coded{diagnostic::Code::PoolNoCapacity, std::move(out)};
}

std::vector<std::string> free_caps(std::string_view owner, std::span<const Capacity> caps,
                                   std::span<const PoolOn> placements) {
  // The set holds views into the names in `placements`, so it must not outlive them. Only
  // placements on this owner count: with capacities `a` and `b`, and `a` placed here, the result
  // is `b`, even if another owner has a `b` placed.
  std::unordered_set<std::string_view> held;
  for (const PoolOn& p : placements)
    if (p.on.owner == owner) held.insert(p.pool);
  std::vector<std::string> out;
  for (const Capacity& c : caps)
    if (!held.contains(c.name)) out.push_back(c.name);
  return out;
}

std::vector<std::string> capacity_names(std::span<const Capacity> engine, std::span<const Capacity> device) {
  std::vector<std::string> out;
  for (const Capacity& c : engine) out.push_back(c.name);
  for (const Capacity& c : device) out.push_back(c.name);
  return out;
}

void qualify_request(ast::RequestSpec& request, const std::function<void(ast::Ref&)>& rename) {
  // `t.pool` is itself a reference, so it is renamed directly; the other fields are expressions
  // that have to be searched for references.
  for (ast::Taking& t : request.pools) {
    rename(t.pool);
    rename_in(t.amount, rename);
    if (t.reserve) rename_in(*t.reserve, rename);
  }
  if (request.reuse) rename_in(*request.reuse, rename);
  if (request.cache) rename_in(*request.cache, rename);
  if (request.prefix)
    for (ast::Segment& s : *request.prefix) {
      rename_in(s.key, rename);
      rename_in(s.length, rename);
    }
}

std::vector<ast::Ref> admitted(std::span<const ast::PoolDecl> pools, std::string_view engine) {
  std::vector<ast::Ref> out;
  for (const ast::PoolDecl& p : pools) {
    if (!p.admit_via || p.admit_via->name != engine) continue;
    // The family flag decides, not the count: a family of one still yields a reference with index
    // 0, and a family of three yields indexes 0, 1 and 2.
    if (!p.family) {
      out.push_back(ast::Ref{p.span, p.name, std::nullopt});
      continue;
    }
    for (std::size_t k = 0; k < p.count; ++k)
      out.push_back(ast::Ref{p.span, p.name, Expr{Expr::Num{static_cast<double>(k)}}});
  }
  return out;
}

Expr waiting_sum(std::span<const ast::Ref> refs) {
  // Has to come before `refs[0]` is read, which an empty list does not have.
  if (refs.empty()) return Expr::Num{0};
  Expr sum = queued(refs[0]);
  // The sum so far becomes the left operand each time, so three references give (queued(r0) +
  // queued(r1)) + queued(r2).
  for (std::size_t k = 1; k < refs.size(); ++k) sum = Expr::Binary{ir::BinOp::Add, std::move(sum), queued(refs[k])};
  return sum;
}

bool reads_name(const Expr& e, std::string_view name) {
  return ast::any(e, [&](const Expr& node) {
    const auto* var = std::get_if<Expr::Var>(&node);
    return var && var->name == name;
  });
}

bool step_reads(const ast::StepSpec& spec, std::string_view name) {
  // The callback answers false on a hit, which ends the walk at the first read. A walk that was
  // cut short therefore means the name is read, hence the negation below.
  const auto unread = [&](const Expr& e, std::size_t) { return !reads_name(e, name); };
  return !each_step_expr(spec, unread);
}

bool substitute_body(std::vector<ast::IterStmt>& stmts, const Substitution& substitute) {
  // The statements passed in count as level 0. Expressions rewritten before `substitute` returns
  // false stay rewritten.
  return each_body_expr(stmts, 0, substitute);
}

bool substitute_step(ast::StepSpec& spec, const Substitution& substitute) { return each_step_expr(spec, substitute); }

// Splits the spelling at its first dot and picks the message from list, member and clause. The
// order of the tests matters: `request` is settled first, so the later branches deal only with
// other lists. A spelling without a dot gives an empty member.
std::string not_read_in(std::string_view spelling, std::string_view clause) {
  const std::size_t dot = spelling.find('.');
  const std::string_view list = spelling.substr(0, dot);
  const std::string_view member = dot == std::string_view::npos ? "" : spelling.substr(dot + 1);
  if (list == "request") {
    if (member == "hit") return std::string(kRequestHit);
    if (member == "loaded") return std::string(kRequestLoaded);
    if (member == "finished") return std::string(kRequestFinished);
    return base::fmt(kRequestsOwn, spelling, clause);
  }
  if (clause == "taking" || clause == "cache")
    return base::fmt(kReadForOneRequest, clause, spelling);
  // Tested before the worker branch, so `running.preempted` read in `worker` gets the message
  // about the schedule and not the one about the batch.
  if (member == "admitted" || member == "preempted")
    return base::fmt(kScheduleDid, spelling, clause);
  if (clause == "worker") {
    const bool running = list == "running";
    // `running.decoding` in `worker` adds that the batch's form is `batch.decoding`.
    // `running.count` and members of other lists get no such hint.
    const std::string batch_form = running && member != "count" ? base::fmt(kBatchForm, member) : "";
    return base::fmt(kWorkerReadsBatch, spelling, running ? "residents" : "queues", batch_form);
  }
  if (clause == "scheduler")
    return base::fmt(kFormedBatch, spelling);
  // Only these two members can be read from the batch so far, so only they get the extra ending.
  const bool so_far = member == "prefilled" || member == "tokens";
  return base::fmt(kBeforeBatch, clause, spelling, so_far ? kBatchSoFar : "");
}

std::vector<std::string_view> members(std::string_view list) {
  std::vector<std::string_view> out;
  for (const ir::EngineSpelling& row : ir::engine_spellings()) {
    const std::string_view s = row.engine;
    // The length test keeps the index in range, and the dot test demands a whole list name: `run`
    // does not match `running.count`. The views returned refer to the table's text and are not
    // copies.
    if (s.size() > list.size() && s.starts_with(list) && s[list.size()] == '.') out.push_back(s.substr(list.size() + 1));
  }
  return out;
}

}  // namespace checker::device
