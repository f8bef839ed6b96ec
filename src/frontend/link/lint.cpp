/*
 * Walks a linked program and turns legal but doubtful constructs into message strings. `lint`
 * inspects the engine stages directly, then sends the session, init and turn blocks through three
 * recursive walks that append to one shared list of findings, which it joins with newlines at the
 * end. Blocks refer to one another by index, so the walks go through `block_of`, which makes a bad
 * index an empty block. The staleness walk looks forward from a `set` to a later admission; the
 * cache walk carries the enclosing hold down the recursion and the first hold already passed along
 * the statements.
 */
#include "frontend/link/lint.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "ir/number.h"

namespace lint {

namespace {

using ir::CExpr;
using ir::CStmt;

// `{0}` repeats the first argument, so the clause word (`reuse` or `prefix`) is passed before the
// stage name. The other messages here that use `{0}` depend on argument order in the same way.
constexpr std::string_view kEngineWithoutCache =
    "`{}` on engine `{}`'s admission, which has no `cache` clause: it reads and keeps nothing of the cache, so `{0}` "
    "has nothing to bound. Write `cache (0)` to read the cached prefix and keep nothing, or `cache (ℓ)` to keep ℓ.";
constexpr std::string_view kStaleEngine =
    "`{}` reads {} when the session reaches the `set`, and is read by the admission of {}, which happens when its "
    "scheduler admits the request. Read `request.hit` in `taking` if the admission's cached prefix is what you meant.";
constexpr std::string_view kStaleHold =
    "`{}` reads {} when the session reaches the `set`, and is used in the header of a hold on `{}`, which is read "
    "when the session is admitted. Write `at admission ({0} = …)` if the admission value is what you meant.";
constexpr std::string_view kProbabilityGuard =
    "`if ({})` is not a test: a guard is 0 or 1, and a constant strictly between them is a probability. Write `if "
    "(~bernoulli({0}))`.";
constexpr std::string_view kConstantGuard = "`if ({})` is not a test: a guard is 0 or 1.";
// The first argument is the hold already passed and the second the enclosing one; swapping them
// would blame the wrong admission.
constexpr std::string_view kCachedAfter =
    "`cached` is read after the hold on `{}` in the body of the hold on `{}`: every admission sets it, so here it is "
    "the admission of `{0}`. Read it above that hold (`set c = cached;`), as `rizu_nixl_pull.kl` does.";
constexpr std::string_view kCachedWithoutCache =
    "`cached` is read in a hold on `{}` that has no `cache` clause: such a hold consumes nothing of the session's "
    "cached prefix, so `cached` is 0 there. Write `cache (0)` to consume the prefix and keep nothing, `cache (ℓ)` to "
    "keep ℓ of what was computed, or read `cached` above the hold, where the admission that set it is the enclosing "
    "hold's.";
constexpr std::string_view kPrefixWithoutCache =
    "`prefix` on a hold on `{}` that has no `cache` clause: such a hold reads and keeps nothing of the cache, so its "
    "chain says nothing. Write `cache (ℓ)` to read the chain's cached prefix and keep ℓ along it.";
constexpr std::string_view kReuseWithoutCache =
    "`reuse` on a hold on `{}` that has no `cache` clause: such a hold consumes nothing of the session's cached "
    "prefix, so the bound has nothing to bound. Write `cache (0)` to consume the prefix and keep nothing, or `cache "
    "(ℓ)` to keep ℓ.";

// Shared by `header_using`, which writes it in front of an engine's name, and `stale_at`, which
// tests for it and cuts it off. The two must agree, or an engine would be reported with the hold's
// message.
constexpr std::string_view kEnginePlace = "engine ";

// A block's statements; none for an index outside the table.
std::span<const CStmt> block_of(const ir::Program& p, std::size_t b) {
  if (b >= p.blocks.size()) return {};
  return p.blocks[b];
}

// Searches the whole tree of `e`, so a read nested in arithmetic counts: with `x` in slot 3, `2 *
// x + 1` reads slot 3.
bool reads_attr(const CExpr& e, std::size_t slot) {
  return ir::find(e, [&](const CExpr& n) {
           const auto* a = std::get_if<CExpr::Attr>(&n);
           return a && a->slot == slot;
         }) != nullptr;
}

// An absent clause reads nothing, so callers can pass optional clauses without testing them first.
bool reads_attr(const ir::OptionalBox<CExpr>& e, std::size_t slot) { return e && reads_attr(*e, slot); }

bool reads_ctx(const CExpr& e, ir::CtxVar var) {
  return ir::find(e, [&](const CExpr& n) {
           const auto* c = std::get_if<CExpr::Ctx>(&n);
           return c && c->var == var;
         }) != nullptr;
}

bool any_reads_ctx(const std::vector<const CExpr*>& exprs, ir::CtxVar a, ir::CtxVar b) {
  return std::any_of(exprs.begin(), exprs.end(), [&](const CExpr* e) { return reads_ctx(*e, a) || reads_ctx(*e, b); });
}

// A hold is named by its first pool.
std::string hold_name(const ir::Program& p, const CStmt::Hold& h) {
  return h.pools.empty() ? std::string("?") : p.show_pool_ref(h.pools.front().pool);
}

// The request clause of the engine a request goes to, or null.
const ir::CRequest* engine_request(const ir::Program& p, const CStmt::Request& r) {
  // The clause is looked up by the reference's base stage alone, so a request to a family is
  // judged by the stage at its base. A base outside the table, a stage that is no step and a step
  // without a request clause all give null.
  if (r.stage.base >= p.stages.size()) return nullptr;
  const auto* step = std::get_if<ir::CStep>(&p.stages[r.stage.base].kind);
  return step && step->request ? &*step->request : nullptr;
}

// The name of the hold whose header reads `slot`: a pool entry names its
// own pool, `reuse` and `cache` the hold's first.
std::optional<std::string> header_reads(const ir::Program& p, const CStmt::Hold& h, std::size_t slot) {
  // Pool entries come before `reuse` and `cache`, so when several parts read the slot the finding
  // names the pool of the first entry that does.
  for (const ir::Taking& t : h.pools)
    if (reads_attr(t.units, slot) || reads_attr(t.reserve, slot)) return p.show_pool_ref(t.pool);
  if (reads_attr(h.reuse, slot) || reads_attr(h.cache, slot)) return hold_name(p, h);
  return std::nullopt;
}

// Whether a request's admission by its engine reads `slot`: the clause
// itself, or the request's input or output through the clause.
bool admission_reads_slot(const ir::CRequest& engine, const CStmt::Request& r, std::size_t slot) {
  using V = ir::CtxVar;
  // The request's own expressions matter only if the clause uses them. If a pool's units read
  // `Input` and the request's input is `x`, the admission reads `x` through it; if the clause
  // mentions neither `Input` nor `Known`, the same `x` in the input is no read. `Known` brings in
  // both input and output.
  const std::vector<const CExpr*> x = admission_reads(engine);
  return std::any_of(x.begin(), x.end(), [&](const CExpr* e) { return reads_attr(*e, slot); }) ||
         (any_reads_ctx(x, V::Input, V::Known) && reads_attr(r.input, slot)) ||
         (any_reads_ctx(x, V::Output, V::Known) && reads_attr(r.output, slot));
}

// Calls `first_hold` for the statements in order, which calls back here for nested blocks; the
// first name found ends the search.
std::optional<std::string> first_hold_in(const ir::Program& p, std::size_t block) {
  for (const CStmt& s : block_of(p, block))
    if (std::optional<std::string> name = first_hold(p, s)) return name;
  return std::nullopt;
}

void stale_at(const ir::Program& p, std::size_t block, std::size_t at, const CStmt::Set& set,
              std::vector<std::string>& findings) {
  // The test of the value comes first because it is local; the search for a later admission runs
  // only for a `set` that reads live state.
  const CExpr* live = reads_live_state(set.value);
  if (!live) return;
  // The search starts at `at + 1`: started at the `set` itself, it would meet a replacement of the
  // slot at once and find nothing.
  const std::optional<std::string> place = header_using(p, block, at + 1, set.slot);
  if (!place) return;
  std::string read;
  // Prints just the live call and not the whole value: for `set x = 2 * queue(p)` the message
  // quotes the `queue` call.
  p.write_expr(read, *live, 0, ir::name);
  const std::string attr = set.slot < p.attrs.size() ? p.attrs[set.slot] : "?";
  // An engine's place arrives as "engine `E`"; cutting the prefix leaves the name with its
  // backticks, which is why the engine message has none around that placeholder.
  if (place->starts_with(kEnginePlace))
    findings.push_back(base::fmt(kStaleEngine, attr, read, place->substr(kEnginePlace.size())));
  else
    findings.push_back(base::fmt(kStaleHold, attr, read, *place));
}

// The guard as written when it is a constant other than 0 and 1.
void guard_finding(const CStmt::Branch& b, std::vector<std::string>& findings) {
  // Looks at a guard that is itself a number node; a comparison or other expression is left alone
  // even if its operands are constants.
  const auto* num = std::get_if<CExpr::Num>(&b.guard);
  if (!num || num->value == 0 || num->value == 1) return;
  const double c = num->value;
  // A guard of 0.3 gets the advice to draw from `bernoulli`; 2, -1 or infinity gets the plain
  // message, since none of them can be a probability.
  findings.push_back(base::fmt(c > 0 && c < 1 ? kProbabilityGuard : kConstantGuard, ir::show_num_exact(c)));
}

// The blocks a statement holds, in walk order: a branch's then block and
// else block, the body of a loop, `while`, `fork` or hold.
std::vector<std::size_t> bodies(const CStmt& s) {
  // Kinds not listed hold no block. A new statement kind with a body must be added here, or the
  // staleness and guard walks would pass over its contents.
  if (const auto* b = std::get_if<CStmt::Branch>(&s)) return {b->then_block, b->else_block};
  if (const auto* l = std::get_if<CStmt::Loop>(&s)) return {l->body};
  if (const auto* w = std::get_if<CStmt::While>(&s)) return {w->body};
  if (const auto* f = std::get_if<CStmt::Fork>(&s)) return {f->body};
  if (const auto* h = std::get_if<CStmt::Hold>(&s)) return {h->body};
  return {};
}

// Looks at the statement's own expressions and not its bodies: the walk reaches those later with
// their own context, and counting them here would report one read twice.
bool reads_cached(const ir::Program& p, const CStmt& s) {
  const std::vector<const CExpr*> own = exprs_of(s);
  return std::any_of(own.begin(), own.end(), [&](const CExpr* e) { return reads_attr(*e, p.slot_cached); });
}

}  // namespace

// The pointers lead into `s` and are good as long as the statement is neither moved nor destroyed.
// Absent optional clauses are left out, so no entry is null.
std::vector<const CExpr*> exprs_of(const CStmt& s) {
  std::vector<const CExpr*> out;
  const auto add = [&](const ir::OptionalBox<CExpr>& e) {
    if (e) out.push_back(&*e);
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // Kinds are grouped by the name of the member they share, since `n.value` has to compile
        // for every type that reaches the branch. A kind that matches no branch adds nothing and
        // gives no compile error.
        if constexpr (std::is_same_v<T, CStmt::Set> || std::is_same_v<T, CStmt::Observe>) {
          out.push_back(&n.value);
        } else if constexpr (std::is_same_v<T, CStmt::Grow> || std::is_same_v<T, CStmt::Shrink> ||
                             std::is_same_v<T, CStmt::Load>) {
          out.push_back(&n.amount);
        } else if constexpr (std::is_same_v<T, CStmt::Branch> || std::is_same_v<T, CStmt::While>) {
          out.push_back(&n.guard);
        } else if constexpr (std::is_same_v<T, CStmt::Run>) {
          out.push_back(&n.work);
          add(n.latency);
        } else if constexpr (std::is_same_v<T, CStmt::Choose>) {
          out.push_back(&n.count);
          for (const CExpr& k : n.key) out.push_back(&k);
        } else if constexpr (std::is_same_v<T, CStmt::Request>) {
          out.push_back(&n.input);
          out.push_back(&n.output);
        } else if constexpr (std::is_same_v<T, CStmt::Hold>) {
          for (const ir::Taking& t : n.pools) {
            out.push_back(&t.units);
            add(t.reserve);
          }
          add(n.reuse);
          add(n.cache);
          if (n.lease) out.push_back(&n.lease->duration);
        }
        // Turn, Drop, Release, Loop, End, Fork, Join: none of their own.
      },
      static_cast<const CStmt::Base&>(s));
  return out;
}

// The result borrows from the clause, as in `exprs_of`. `admission_reads_slot` uses it both to
// look for the attribute itself and to learn whether the clause uses the request's input or
// output.
std::vector<const CExpr*> admission_reads(const ir::CRequest& r) {
  std::vector<const CExpr*> out;
  for (const ir::Taking& t : r.pools) {
    out.push_back(&t.units);
    if (t.reserve) out.push_back(&*t.reserve);
  }
  if (r.reuse) out.push_back(&*r.reuse);
  if (r.prefix)
    for (const ir::Segment& seg : *r.prefix) {
      out.push_back(&seg.key);
      out.push_back(&seg.length);
    }
  return out;
}

// The test compares positions in `ir::Fun`, so the order of that enumeration is part of the rule:
// an arithmetic function added after `Ln` would be taken for live state, and a state function
// added before it would be missed.
const CExpr* reads_live_state(const CExpr& e) {
  // The functions after `ln` read the run's state; those up to it are
  // arithmetic.
  return ir::find(e, [](const CExpr& n) {
    const auto* call = std::get_if<CExpr::Call>(&n);
    return call && call->fun > ir::Fun::Ln;
  });
}

std::optional<std::string> first_hold(const ir::Program& p, const CStmt& s) {
  // A hold answers with its own name without a look at its body, because its admission comes
  // before whatever the body holds.
  if (const auto* h = std::get_if<CStmt::Hold>(&s)) return hold_name(p, *h);
  if (const auto* b = std::get_if<CStmt::Branch>(&s)) {
    if (std::optional<std::string> name = first_hold_in(p, b->then_block)) return name;
    return first_hold_in(p, b->else_block);
  }
  if (const auto* l = std::get_if<CStmt::Loop>(&s)) return first_hold_in(p, l->body);
  if (const auto* w = std::get_if<CStmt::While>(&s)) return first_hold_in(p, w->body);
  return std::nullopt;
}

// Looks through the rest of this block and the blocks nested in its branches, loops and forks,
// each of those from its first statement. The earliest match in walk order is returned.
std::optional<std::string> header_using(const ir::Program& p, std::size_t block, std::size_t start, std::size_t slot) {
  const std::span<const CStmt> stmts = block_of(p, block);
  for (std::size_t i = start; i < stmts.size(); ++i) {
    const CStmt& s = stmts[i];
    if (const auto* set = std::get_if<CStmt::Set>(&s)) {
      // Replaced before any admission read it.
      if (set->slot == slot) return std::nullopt;
    } else if (const auto* h = std::get_if<CStmt::Hold>(&s)) {
      if (std::optional<std::string> name = header_reads(p, *h, slot)) return name;
    } else if (const auto* b = std::get_if<CStmt::Branch>(&s)) {
      if (std::optional<std::string> place = header_using(p, b->then_block, 0, slot)) return place;
      if (std::optional<std::string> place = header_using(p, b->else_block, 0, slot)) return place;
    } else if (const auto* l = std::get_if<CStmt::Loop>(&s)) {
      if (std::optional<std::string> place = header_using(p, l->body, 0, slot)) return place;
    } else if (const auto* w = std::get_if<CStmt::While>(&s)) {
      if (std::optional<std::string> place = header_using(p, w->body, 0, slot)) return place;
    } else if (const auto* f = std::get_if<CStmt::Fork>(&s)) {
      if (std::optional<std::string> place = header_using(p, f->body, 0, slot)) return place;
    } else if (const auto* r = std::get_if<CStmt::Request>(&s)) {
      const ir::CRequest* engine = engine_request(p, *r);
      if (engine && admission_reads_slot(*engine, *r, slot))
        return base::fmt("{}`{}`", kEnginePlace, p.stages[r->stage.base].name);
    }
  }
  return std::nullopt;
}

void stale_header_read(const ir::Program& p, std::size_t block, std::vector<std::string>& findings) {
  const std::span<const CStmt> stmts = block_of(p, block);
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    // The `set` is judged before the nested blocks are entered, so findings come out in the order
    // of the program.
    if (const auto* set = std::get_if<CStmt::Set>(&stmts[i])) stale_at(p, block, i, *set, findings);
    for (const std::size_t body : bodies(stmts[i])) stale_header_read(p, body, findings);
  }
}

void constant_probability_guard(const ir::Program& p, std::size_t block, std::vector<std::string>& findings) {
  for (const CStmt& s : block_of(p, block)) {
    if (const auto* b = std::get_if<CStmt::Branch>(&s)) guard_finding(*b, findings);
    for (const std::size_t body : bodies(s)) constant_probability_guard(p, body, findings);
  }
}

// `context` is empty outside a hold, and then reads of `cached` are not reported. `after` is
// copied into a local because it changes as the statements go by, while the caller's value must
// stay as it was.
void cached_in_a_hold_without_cache(const ir::Program& p, std::size_t block, const std::optional<HoldContext>& context,
                                    const std::optional<std::string>& after_in, std::vector<std::string>& findings) {
  std::optional<std::string> after = after_in;
  for (const CStmt& s : block_of(p, block)) {
    // The read is judged before `after` takes in this statement, so `cached` in a nested hold's
    // own header still counts as read ahead of that hold's admission.
    if (context && reads_cached(p, s)) {
      // A hold already passed takes precedence over the missing clause: `cached` then belongs to
      // that later admission, whether or not the enclosing hold has `cache`.
      if (after)
        findings.push_back(base::fmt(kCachedAfter, *after, context->name));
      else if (!context->cache)
        findings.push_back(base::fmt(kCachedWithoutCache, context->name));
    }
    if (const auto* h = std::get_if<CStmt::Hold>(&s)) {
      const std::string name = hold_name(p, *h);
      if (h->prefix && !h->cache) findings.push_back(base::fmt(kPrefixWithoutCache, name));
      if (h->reuse && !h->cache) findings.push_back(base::fmt(kReuseWithoutCache, name));
      // The body starts with this hold as its context and nothing passed, since the admission just
      // made is the one that set `cached`.
      cached_in_a_hold_without_cache(p, h->body, HoldContext{name, h->cache.has_value()}, std::nullopt, findings);
    } else if (const auto* b = std::get_if<CStmt::Branch>(&s)) {
      // Both arms get the same `after`: a hold in the then block does not run before the else
      // block.
      cached_in_a_hold_without_cache(p, b->then_block, context, after, findings);
      cached_in_a_hold_without_cache(p, b->else_block, context, after, findings);
    } else if (std::holds_alternative<CStmt::Loop>(s) || std::holds_alternative<CStmt::While>(s)) {
      const std::size_t body = std::holds_alternative<CStmt::Loop>(s) ? std::get<CStmt::Loop>(s).body
                                                                      : std::get<CStmt::While>(s).body;
      // A hold inside the loop runs before the next pass reaches the
      // statements above it.
      std::optional<std::string> inner = after;
      // For a body of `set c = cached;` followed by a hold on `B`, the second pass reads the value
      // that `B`'s admission left, so `B` counts as passed from the body's first statement on.
      if (!inner && context) inner = first_hold_in(p, body);
      cached_in_a_hold_without_cache(p, body, context, inner, findings);
    } else if (const auto* f = std::get_if<CStmt::Fork>(&s)) {
      // A fork's body starts without a context, so a read of `cached` there is reported only
      // inside a hold of its own.
      cached_in_a_hold_without_cache(p, f->body, std::nullopt, std::nullopt, findings);
    }
    // Only the first hold passed is kept. A branch with a hold in just one arm counts as passed
    // too, since the session may have gone through it.
    if (!after) after = first_hold(p, s);
  }
}

std::optional<std::string> lint(const ir::Program& p) {
  std::vector<std::string> findings;
  for (const ir::CStage& stage : p.stages) {
    const auto* step = std::get_if<ir::CStep>(&stage.kind);
    // Leaves the steps that have a request clause without `cache`; on those, `reuse` and `prefix`
    // are reported separately.
    if (!step || !step->request || step->request->cache) continue;
    if (step->request->reuse) findings.push_back(base::fmt(kEngineWithoutCache, "reuse", stage.name));
    if (step->request->prefix) findings.push_back(base::fmt(kEngineWithoutCache, "prefix", stage.name));
  }
  for (const std::size_t root : {p.session, p.init, p.turn}) {
    stale_header_read(p, root, findings);
    constant_probability_guard(p, root, findings);
    cached_in_a_hold_without_cache(p, root, std::nullopt, std::nullopt, findings);
  }
  // The members of an engine family repeat the engine's finding.
  findings.erase(std::unique(findings.begin(), findings.end()), findings.end());
  // No findings gives an empty optional rather than an empty string, so a caller can test the
  // result directly.
  if (findings.empty()) return std::nullopt;
  std::string out;
  for (const std::string& f : findings) {
    if (!out.empty()) out += '\n';
    out += f;
  }
  return out;
}

}  // namespace lint
