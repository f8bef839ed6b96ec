// Token wholeness: which pools hold tokens, which values may be fractional,
// and the check of every place where a number of tokens is given.
#include "ir/whole.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "ir/spelling.h"
#include "ir/validator.h"

namespace {

// A whole number, or an infinity (an unbounded count is not a fraction).
bool whole_number(double x) { return std::isinf(x) || x == std::floor(x); }

// The members a reference may name, clipped to a table of `size` entries: a
// reference without a count still names its base.
std::pair<std::size_t, std::size_t> members(const ir::CRef& r, std::size_t size) {
  // Callers walk the result as a half-open range, the second index excluded. A count of 0 is
  // raised to 1 before clipping, so that such a reference is not taken for one that names nothing.
  return ir::clip(r.base, std::max<std::size_t>(r.count, 1), size);
}

}  // namespace

namespace whole {

namespace {

using ir::name_at;

// Whether `r` names a member and `flags`, one entry per pool or stage, is set
// for every member it names.
template <class Flags>
bool every_member(const Flags& flags, const ir::CRef& r) {
  auto [from, to] = members(r, flags.size());
  // An empty range must answer false. The loop below would pass it vacuously, and a read of a pool
  // or stage outside the table would then count as whole.
  if (from == to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (!flags[i]) return false;
  return true;
}

// The clause that makes a hold or a request cache prefixes, or none.
template <class T>
std::optional<std::string_view> caching_clause(const T& h) {
  // The order decides which clause a message names when several are present. The names are string
  // literals, so the views can be stored in a `Kv` for as long as it lives.
  if (h.cache) return "cache";
  if (h.reuse) return "reuse";
  if (h.prefix) return "prefix";
  return std::nullopt;
}

}  // namespace

ir::Wording Kv::said(const ir::Program& p) const {
  using ir::Wording;
  return std::visit(
      [&](const auto& k) -> Wording {
        using T = std::decay_t<decltype(k)>;
        // Each branch turns one kind of reason into words, and the final `else` is left for
        // `Spill`. That one names just the pool directly upstream, so in a chain of spills the
        // message gives the last link and not the pool where the tokens began.
        if constexpr (std::is_same_v<T, kv::Block>)
          return "its `block`";
        else if constexpr (std::is_same_v<T, kv::Memory>)
          return base::fmt("the memory of engine `{}`", name_at(p.stages, k.engine));
        else if constexpr (std::is_same_v<T, kv::Hold>)
          return Wording::compose("the `{}` of the hold at {}", {k.clause, Wording::naming(k.at)});
        else if constexpr (std::is_same_v<T, kv::Request>)
          return base::fmt("engine `{}`'s `{}`", name_at(p.stages, k.engine), k.clause);
        else if constexpr (std::is_same_v<T, kv::Load>)
          return Wording::compose("the `load` at {}", {Wording::naming(k.at)});
        else if constexpr (std::is_same_v<T, kv::Growing>)
          return Wording::compose("the growing run at {}", {Wording::naming(k.at)});
        else
          return base::fmt("pool `{}` spills to it", name_at(p.pools, k.from));
      },
      static_cast<const Base&>(*this));
}

// The order matters: `fractions` asks `first_part` about reads such as `used`, which consult
// `pools_`. With that table still empty, every such read would look fractional, and an attribute
// once marked fractional is not marked whole again.
Whole::Whole(const ir::Program& p) : p_(p) {
  token_pools();
  fractions();
}

// The result is a reference, so an index outside the table needs an empty value that outlives the
// call, hence the static.
const std::optional<Kv>& Whole::kv(std::size_t pool) const {
  static const std::optional<Kv> none;
  return pool < pools_.size() ? pools_[pool] : none;
}

const AttrWhole& Whole::attr(std::size_t slot) const {
  static const AttrWhole whole = AttrWhole::Whole{};
  return slot < attrs_.size() ? attrs_[slot] : whole;
}

// Sources are tried in a fixed order: `block` declarations, then engine by engine its memory and
// its request, then statements in program order, and spills last. As the first reason stays, this
// order also picks the explanation a message gives for a pool with several.
void Whole::token_pools() {
  const std::size_t n = p_.pools.size();
  pools_.assign(n, std::nullopt);
  // A pool keeps the first reason found.
  auto give = [&](const ir::CRef& r, const Kv& why) {
    auto [from, to] = members(r, n);
    for (std::size_t i = from; i < to; ++i)
      if (!pools_[i]) pools_[i] = why;
  };
  for (std::size_t i = 0; i < n; ++i)
    if (p_.pools[i].block) pools_[i] = Kv::Block{};
  for (std::size_t s = 0; s < p_.stages.size(); ++s) {
    const auto* e = std::get_if<ir::CStep>(&p_.stages[s].kind);
    if (!e) continue;
    // The memory is a bare pool index, so it is wrapped as a reference to one member and gets the
    // same clipping and first-reason rule as the others.
    if (e->memory) give(ir::CRef{*e->memory, 1, std::nullopt}, Kv::Memory{s});
    if (!e->request) continue;
    // Taking from a pool does not by itself make it a pool of tokens. With a caching clause
    // present, all the pools the request takes from are marked, not just one of them.
    if (auto clause = caching_clause(*e->request))
      for (const ir::Taking& t : e->request->pools) give(t.pool, Kv::Request{s, *clause});
  }
  for (std::size_t b = 0; b < p_.blocks.size(); ++b)
    for (std::size_t s = 0; s < p_.blocks[b].size(); ++s) {
      const ir::CStmt& st = p_.blocks[b][s];
      const ir::StmtPos at{b, s};
      if (const auto* r = std::get_if<ir::CStmt::Run>(&st)) {
        if (r->growing) give(*r->growing, Kv::Growing{at});
      } else if (const auto* l = std::get_if<ir::CStmt::Load>(&st)) {
        give(l->pool, Kv::Load{at});
      } else if (const auto* h = std::get_if<ir::CStmt::Hold>(&st)) {
        if (auto clause = caching_clause(*h))
          for (const ir::Taking& t : h->pools) give(t.pool, Kv::Hold{*clause, at});
      }
    }
  // What a pool of tokens spills is tokens where it lands.
  for (bool changed = true; changed;) {
    // One pass may not be enough, because a spill can point to a lower index. If pool 2 holds
    // tokens, 2 spills to 1 and 1 spills to 0, the first pass marks 1, the second marks 0 and the
    // third changes nothing. Targets already marked are skipped, so a cycle of spills ends too.
    changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& spill = p_.pools[i].spill;
      if (!pools_[i] || !spill || spill->to >= n || pools_[spill->to]) continue;
      pools_[spill->to] = Kv::Spill{i};
      changed = true;
    }
  }
}

// Starts from the assumption that all attributes are whole and then takes that away where there is
// cause. Values that are fractional by nature are seeded first, because the passes further down
// spread fractions from them through assignments.
void Whole::fractions() {
  attrs_.assign(p_.attrs.size(), AttrWhole::Whole{});
  auto by_nature = [&](std::size_t slot) {
    if (slot < attrs_.size()) attrs_[slot] = AttrWhole::Nature{};
  };
  by_nature(p_.slot_think);
  for (const ir::CStage& stage : p_.stages) {
    const auto* e = std::get_if<ir::CStep>(&stage.kind);
    if (!e) continue;
    if (e->request) {
      by_nature(e->request->records.admitted);
      by_nature(e->request->records.first);
    }
    if (e->connector) by_nature(e->connector->load_done);
  }
  if (const auto* sessions = std::get_if<ir::CArrival::Sessions>(&p_.arrival)) {
    auto given = [&](const std::vector<ir::AttrValue>& values) {
      // One fractional value in any session or turn is enough to mark the slot for the whole
      // program: 0.5 marks it, 512 does not. Values of the same slot elsewhere cannot undo that.
      for (const ir::AttrValue& v : values)
        if (!whole_number(v.value)) by_nature(v.slot);
    };
    for (const ir::SessionInit& session : sessions->sessions) {
      given(session.attrs);
      for (const auto& turn : session.turns) given(turn);
    }
  }
  regs_.clear();
  // A register starts out as whole as its initial value. Later passes can only clear the flag, so
  // a register that begins at 0.5 stays fractional even if each assignment to it is whole.
  for (const ir::Register& r : p_.registers) regs_.push_back(whole_number(r.init) ? 1 : 0);
  whole_cap_.assign(p_.stages.size(), 0);

  // Each pass can only make values fractional (or caps whole from what is
  // known so far), so the passes reach a fixed point.
  for (bool changed = true; changed;) {
    changed = false;
    // Caps are worked out before the assignments of the same pass. They start at 0, so if
    // assignments came first, one that reads `budget_left` would be marked fractional on the first
    // pass, and nothing would restore it once the cap proved whole.
    for (std::size_t s = 0; s < p_.stages.size(); ++s) {
      const auto* e = std::get_if<ir::CStep>(&p_.stages[s].kind);
      if (!e) continue;
      const std::uint8_t whole = first_part(e->budget) == nullptr ? 1 : 0;
      if (whole_cap_[s] != whole) {
        whole_cap_[s] = whole;
        changed = true;
      }
    }
    for (std::size_t b = 0; b < p_.blocks.size(); ++b)
      for (std::size_t s = 0; s < p_.blocks[b].size(); ++s) {
        const auto* set = std::get_if<ir::CStmt::Set>(&p_.blocks[b][s]);
        if (!set || set->slot >= attrs_.size()) continue;
        // Attributes already marked are left alone. This keeps `Nature` from being replaced by
        // `Assigned`, keeps the first offending assignment as the recorded one, and lets each slot
        // change at most once.
        if (!std::holds_alternative<AttrWhole::Whole>(attrs_[set->slot])) continue;
        if (!first_part(set->value)) continue;
        attrs_[set->slot] = AttrWhole::Assigned{{b, s}};
        changed = true;
      }
    for (const ir::CStage& stage : p_.stages) {
      const auto* e = std::get_if<ir::CStep>(&stage.kind);
      if (!e || !e->iteration) continue;
      // The walk includes nested iteration statements, so a register set inside a branch counts as
      // much as one set at the top level.
      for (const ir::CIter* it : ir::preorder(*e->iteration)) {
        const auto* set = std::get_if<ir::CIter::Set>(it);
        if (set && set->reg < regs_.size() && regs_[set->reg] && first_part(set->value)) {
          regs_[set->reg] = 0;
          changed = true;
        }
      }
    }
  }
}

// Works by structure and does not evaluate: a result is whole when its operands are and the
// operation keeps wholeness. The search goes depth first, left to right, and returns a pointer
// into `e`, so the expression must outlive the result. While `fractions` is running, the answer
// reflects just what the tables hold so far.
const ir::CExpr* Whole::first_part(const ir::CExpr& e,
                                   std::span<const std::size_t> as_whole) const {
  using ir::CExpr;
  return std::visit(
      [&](const auto& n) -> const CExpr* {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CExpr::Num>) {
          // Infinity passes as an unbounded count. NaN is reported, since it does not compare
          // equal to its own floor.
          return whole_number(n.value) ? nullptr : &e;
        } else if constexpr (std::is_same_v<T, CExpr::Attr>) {
          // This test comes before the table lookup so that `check`, when tracing causes, can look
          // past attributes it has already followed and find the next one.
          if (std::find(as_whole.begin(), as_whole.end(), n.slot) != as_whole.end()) return nullptr;
          if (n.slot < attrs_.size() && std::holds_alternative<AttrWhole::Whole>(attrs_[n.slot]))
            return nullptr;
          return &e;
        } else if constexpr (std::is_same_v<T, CExpr::Ctx>) {
          switch (n.var) {
            case ir::CtxVar::Now:
            case ir::CtxVar::Waited:
            case ir::CtxVar::Age:
            case ir::CtxVar::Last:
            case ir::CtxVar::Attn:
              return &e;
            default:
              return nullptr;
          }
        } else if constexpr (std::is_same_v<T, CExpr::Sample>) {
          // A Bernoulli draw is 0 or 1, so it is whole whatever its probability. `Det` is as whole
          // as its first parameter, and the remaining distributions are taken to draw real
          // numbers.
          if (n.dist == ir::DistKind::Bernoulli) return nullptr;
          if (n.dist == ir::DistKind::Det)
            return n.params.empty() ? nullptr : first_part(n.params.front(), as_whole);
          return &e;
        } else if constexpr (std::is_same_v<T, CExpr::Call>) {
          // `min`, `max` and `abs` return one of their arguments, at most with the sign changed,
          // so the part at fault is sought inside the arguments. For the other functions the call
          // itself is returned, which lets `reason` explain the function.
          switch (n.fun) {
            case ir::Fun::Min:
            case ir::Fun::Max:
            case ir::Fun::Abs:
              for (const ir::CArg& a : n.args)
                if (const auto* x = std::get_if<ir::CArg::Expr>(&a))
                  if (const CExpr* part = first_part(x->expr, as_whole)) return part;
              return nullptr;
            case ir::Fun::Floor:
            case ir::Fun::Ceil:
            case ir::Fun::Queue:
            case ir::Fun::Busy:
            case ir::Fun::Holders:
            case ir::Fun::Queued:
              return nullptr;
            // These reads are whole only if every pool named holds tokens. A reference to three
            // pools of which one counts other units makes the whole call suspect.
            case ir::Fun::Used:
            case ir::Fun::Free:
            case ir::Fun::CachedIn:
            case ir::Fun::Allocated:
              for (const ir::CArg& a : n.args)
                if (const auto* pool = std::get_if<ir::CArg::Pool>(&a))
                  if (!every_member(pools_, pool->ref)) return &e;
              return nullptr;
            case ir::Fun::BudgetLeft:
              for (const ir::CArg& a : n.args)
                if (const auto* stage = std::get_if<ir::CArg::Stage>(&a))
                  if (!every_member(whole_cap_, stage->ref)) return &e;
              return nullptr;
            // A function not listed above counts as fractional. A new one that yields whole
            // numbers must be added to a case here, or token amounts that use it will be refused.
            default:
              return &e;
          }
        } else if constexpr (std::is_same_v<T, CExpr::Unary>) {
          if (n.op == ir::UnOp::Not) return nullptr;
          return first_part(*n.operand, as_whole);
        } else if constexpr (std::is_same_v<T, CExpr::Binary>) {
          switch (n.op) {
            case ir::BinOp::Add:
            case ir::BinOp::Sub:
            case ir::BinOp::Mul:
              // Sums, differences and products of whole numbers are whole, so the fault lies in an
              // operand. In `n + 0.5 * 2` with `n` whole, the node for 0.5 is returned, although
              // the value would be whole.
              if (const CExpr* part = first_part(*n.left, as_whole)) return part;
              return first_part(*n.right, as_whole);
            case ir::BinOp::Div:
            // Division is reported even when it comes out even: `8 / 2` is refused as a token
            // count until it is wrapped in `floor` or `ceil`.
            case ir::BinOp::Pow:
              return &e;
            default:
              return nullptr;  // comparisons, `&&`, `||`
          }
        } else if constexpr (std::is_same_v<T, CExpr::Cond>) {
          // The condition is not examined, as it only picks a branch and does not enter the value.
          // With a test such as `now > 0.5` and branches 1 and 2, the result is whole.
          if (const CExpr* part = first_part(*n.then, as_whole)) return part;
          return first_part(*n.otherwise, as_whole);
        } else if constexpr (std::is_same_v<T, CExpr::Agg>) {
          return n.agg == ir::Agg::Count ? nullptr : &e;
        } else if constexpr (std::is_same_v<T, CExpr::Reg>) {
          return n.reg < regs_.size() && regs_[n.reg] ? nullptr : &e;
        } else {
          // This makes a new kind of expression node a compile error until someone decides its
          // wholeness here.
          static_assert(std::is_same_v<T, CExpr::Cost>);
          return first_part(*n.inner, as_whole);
        }
      },
      static_cast<const ir::CExpr::Base&>(e));
}

// Expects a node that `first_part` returned, and its cases follow the ones there. If a new kind of
// node can be returned there, it needs a phrase here, or the message falls back to the vague last
// line.
std::string reason(const ir::Program& p, const ir::CExpr& part) {
  using ir::CExpr;
  if (const auto* n = std::get_if<CExpr::Num>(&part))
    return base::fmt("`{}` is a fraction", n->value);
  if (const auto* a = std::get_if<CExpr::Attr>(&part))
    return base::fmt("`{}` may not be whole", name_at(p.attrs, a->slot));
  if (const auto* r = std::get_if<CExpr::Reg>(&part))
    return base::fmt("`{}` may not be whole", name_at(p.registers, r->reg));
  if (const auto* c = std::get_if<CExpr::Ctx>(&part))
    return base::fmt("`{}` is not a count", ir::name(c->var));
  if (const auto* s = std::get_if<CExpr::Sample>(&part))
    return base::fmt("`~{}` draws a real number", ir::name(s->dist));
  if (const auto* call = std::get_if<CExpr::Call>(&part)) {
    switch (call->fun) {
      case ir::Fun::Used:
      case ir::Fun::Free:
      case ir::Fun::CachedIn:
      case ir::Fun::Allocated:
        return base::fmt("`{}` reads a pool that holds no tokens, whose units may be fractions",
                         ir::name(call->fun));
      case ir::Fun::BudgetLeft:
        return "`budget_left` reads a `tokens cap` that may not be whole";
      default:
        return base::fmt("`{}` may give a fraction", ir::name(call->fun));
    }
  }
  if (const auto* g = std::get_if<CExpr::Agg>(&part))
    return base::fmt("`{}` may give a fraction", ir::name(g->agg));
  if (const auto* b = std::get_if<CExpr::Binary>(&part)) {
    // Of the binary operators, `first_part` returns just these two as the part at fault. For `+`,
    // `-` and `*` it returns something within an operand instead.
    if (b->op == ir::BinOp::Div) return "`/` divides";
    if (b->op == ir::BinOp::Pow) return "`^` may give a fraction";
  }
  return "it may be fractional";
}

std::string_view admission_name(ir::CtxVar v) { return ir::engine_name(v, "taking"); }

}  // namespace whole

namespace ir {

namespace {

using whole::AttrWhole;

constexpr std::string_view kHelp =
    "write the rounding it means: `floor(…)` or `ceil(…)` (#661)";

// Where a number of tokens is given: a statement (`at`) or a declaration
// (`decl`), the pool it counts in when it names one, and the spelling of
// context variables for printing its expression. Its label, which names it
// in a message, is made by the caller only for a message: almost every place
// passes.
struct Place {
  // Statement places set `at` and engine places set `decl`. When `at` is set, `check` ignores
  // `decl`.
  std::optional<StmtPos> at;
  std::optional<std::size_t> pool;
  std::optional<Decl> decl;
  CtxNaming naming = name;
  // The declared name a failure at the statement is about, if any.
  std::string_view subject;
};

// Runs the checks against the finished tables of a `Whole` and stops at the first failure. It
// keeps references to both the program and the tables, so both must outlive it.
class Places {
 public:
  Places(const Program& p, const whole::Whole& w) : p_(p), w_(w) {}

  Program::Check run() const {
    if (Program::Check c = pools(); !c) return c;
    if (Program::Check c = engines(); !c) return c;
    return statements();
  }

 private:

  // Why an attribute that is fractional by nature is.
  std::string nature(std::size_t slot) const {
    const std::string_view attr = name_at(p_.attrs, slot);
    if (slot == p_.slot_think) return base::fmt("`{}` is the trace's seconds", attr);
    // `Nature` does not record which cause applied, so the message offers both. Only the `think`
    // slot can be told apart, by its index.
    return base::fmt("`{}` is a time, or an explicit session's fraction", attr);
  }

  Program::Check pools() const {
    for (std::size_t i = 0; i < p_.pools.size(); ++i) {
      const std::optional<whole::Kv>& kv = w_.kv(i);
      if (!kv) continue;
      const CPool& pool = p_.pools[i];
      auto refuse = [&](std::string_view word, double value) {
        return invalid(Wording::compose("pool `{}` holds tokens ({}), and its {} {} is not a whole "
                                                "number of them; {}",
                                                {pool.name, kv->said(p_), word, base::fmt("{}", value), kHelp}),
                               std::nullopt, Decl::Pool{i});
      };
      // An infinite cap passes, as an unbounded pool never splits a token. An infinite `block`
      // does not, which is why the next test asks for a finite value as well. A cap of 1024.5 or a
      // block of 0.5 is refused.
      if (!whole_number(pool.cap)) return refuse("cap", pool.cap);
      if (pool.block && !(std::isfinite(*pool.block) && *pool.block == std::floor(*pool.block)))
        return refuse("block", *pool.block);
    }
    return {};
  }

  // Each place of every engine, then of every statement, in checking order,
  // until one fails.
  Program::Check engines() const {
    for (std::size_t s = 0; s < p_.stages.size(); ++s)
      if (Program::Check c = engine_places(s); !c) return c;
    return {};
  }

  Program::Check engine_places(std::size_t s) const {
    const auto* e = std::get_if<CStep>(&p_.stages[s].kind);
    if (!e) return {};
    const std::string& engine = p_.stages[s].name;
    Program::Check c;
    auto add = [&](const auto& label, CtxNaming naming, const CExpr& x,
                   std::optional<std::size_t> pool = std::nullopt) {
      // Once a place has failed, later calls do nothing, so the first failure in the order of the
      // calls below is the one returned. The label is passed as a callable and built only inside a
      // failing `check`.
      if (c) c = check(Place{std::nullopt, pool, Decl::Stage{s}, naming, {}}, x, label);
    };
    const CtxNaming cap = tokens_cap_name;
    add([&] { return base::fmt("engine `{}`'s `tokens cap`", engine); }, cap, e->budget);
    add([&] { return base::fmt("engine `{}`'s `each at most`", engine); }, cap, e->chunk);
    if (e->granule) add([&] { return base::fmt("engine `{}`'s granule", engine); }, cap, *e->granule);
    // The same context variable is spelled differently in the request and connector clauses than
    // in the cap clauses, so the printed expression needs another naming from here on.
    const CtxNaming admission = whole::admission_name;
    if (e->request) {
      const CRequest& r = *e->request;
      for (const Taking& t : r.pools)
        if (w_.holds_tokens(t.pool.base))
          add([&] { return base::fmt("what engine `{}` takes of `{}`", engine, name_at(p_.pools, t.pool.base)); },
              admission, t.units, t.pool.base);
      // No test of the pools is needed for these clauses: a request that has one of them has
      // already made the pools it takes from pools of tokens.
      if (r.reuse) add([&] { return base::fmt("engine `{}`'s `reuse`", engine); }, admission, *r.reuse);
      if (r.cache) add([&] { return base::fmt("engine `{}`'s `cache`", engine); }, admission, *r.cache);
      if (r.prefix)
        for (const Segment& seg : *r.prefix)
          add([&] { return base::fmt("a segment of engine `{}`'s `prefix`", engine); }, admission, seg.length);
    }
    if (e->connector) {
      const std::string_view hook = "engine `{}`'s connector's `{}`";
      const CConnector& k = *e->connector;
      if (k.load) add([&] { return base::fmt(hook, engine, "load"); }, admission, k.load->amount);
      if (k.save) add([&] { return base::fmt(hook, engine, "save"); }, admission, k.save->amount);
    }
    return c;
  }

  Program::Check statements() const {
    for (std::size_t b = 0; b < p_.blocks.size(); ++b)
      for (std::size_t s = 0; s < p_.blocks[b].size(); ++s)
        if (Program::Check c = statement_places(b, s); !c) return c;
    return {};
  }

  Program::Check statement_places(std::size_t b, std::size_t s) const {
    Program::Check c;
    auto add = [&](const auto& label, const CExpr& x, std::optional<std::size_t> pool = std::nullopt,
                   std::string_view subject = {}) {
      if (c) c = check(Place{StmtPos{b, s}, pool, std::nullopt, name, subject}, x, label);
    };
    auto pool_name = [&](const CRef& r) { return name_at(p_.pools, r.base); };
    // Wraps a constant label as a callable, so it fits `add` and the string is built only on
    // failure. The view is captured, so pass string literals only.
    auto fixed = [](std::string_view label) { return [label] { return std::string(label); }; };
    const CStmt& st = p_.blocks[b][s];
    if (const auto* g = std::get_if<CStmt::Grow>(&st)) {
      // A fraction is refused only where the pool counts tokens. The same `grow` by 0.5 on a pool
      // of other units passes.
      if (w_.holds_tokens(g->pool.base))
        add([&] { return base::fmt("what `grow {}` moves", pool_name(g->pool)); }, g->amount, g->pool.base);
    } else if (const auto* sh = std::get_if<CStmt::Shrink>(&st)) {
      if (w_.holds_tokens(sh->pool.base))
        add([&] { return base::fmt("what `shrink {}` moves", pool_name(sh->pool)); }, sh->amount, sh->pool.base);
    } else if (const auto* r = std::get_if<CStmt::Request>(&st)) {
      const std::string_view engine = name_at(p_.stages, r->stage.base);
      // Request sizes are checked whatever pools the engine uses, and the engine's name goes along
      // as the subject of a failure.
      add([&] { return base::fmt("`{}`'s input", engine); }, r->input, std::nullopt, engine);
      add([&] { return base::fmt("`{}`'s output", engine); }, r->output, std::nullopt, engine);
    } else if (const auto* h = std::get_if<CStmt::Hold>(&st)) {
      for (const Taking& t : h->pools)
        if (w_.holds_tokens(t.pool.base))
          add([&] { return base::fmt("what `hold {}` takes", pool_name(t.pool)); }, t.units, t.pool.base);
      if (h->reuse) add(fixed("a hold's `reuse`"), *h->reuse);
      if (h->cache) add(fixed("a hold's `cache`"), *h->cache);
      if (h->prefix)
        for (const Segment& seg : *h->prefix) add(fixed("a `prefix` segment"), seg.length);
    } else if (const auto* l = std::get_if<CStmt::Load>(&st)) {
      // There is no `holds_tokens` test, since being named by a `load` is itself what makes a pool
      // hold tokens.
      add([&] { return base::fmt("what `load {}` loads", pool_name(l->pool)); }, l->amount);
    } else if (const auto* run = std::get_if<CStmt::Run>(&st)) {
      // Work counts as tokens if at least one stage the run may use is an engine, or if the run is
      // growing. Other runs may compute fractional amounts.
      if (on_engine(run->stage) || run->growing) {
        const std::string_view stage = name_at(p_.stages, run->stage.base);
        add([&] { return base::fmt("what a run on `{}` computes", stage); }, run->work, std::nullopt, stage);
      }
    }
    return c;
  }

  bool on_engine(const CRef& r) const {
    auto [from, to] = members(r, p_.stages.size());
    for (std::size_t i = from; i < to; ++i)
      if (std::holds_alternative<CStep>(p_.stages[i].kind)) return true;
    return false;
  }

  // The set statement at a position recorded by the fractions' fixed point.
  const CStmt::Set& set_at(StmtPos at) const {
    if (at.first < p_.blocks.size() && at.second < p_.blocks[at.first].size())
      if (const auto* set = std::get_if<CStmt::Set>(&p_.blocks[at.first][at.second])) return *set;
    // `fractions` records positions of set statements only, so arriving here means the program and
    // the tables no longer match.
    base::unreachable("a fractional attribute's assignment is not a set statement");
  }

  template <class Label>
  Program::Check check(const Place& place, const CExpr& e, const Label& label) const {
    // This is the whole test; everything after it only composes the message for a failure.
    const CExpr* part = w_.first_part(e);
    if (!part) return {};
    Wording holder;
    if (place.pool && w_.holds_tokens(*place.pool))
      holder = Wording::compose("`{}` holds tokens: {}",
                                {name_at(p_.pools, *place.pool), w_.kv(*place.pool)->said(p_)});
    std::string text;
    p_.write_expr(text, e, 0, place.naming);
    auto at_place = [&](const std::string& why) {
      const Wording held = holder.empty() ? Wording() : Wording::compose(" ({})", {holder});
      return invalid(Wording::compose("{} is a number of tokens{}, and `{}` may not be a whole number "
                                              "({}); {}",
                                              {label(), held, text, why, kHelp}),
                             place.at, place.at ? std::nullopt : place.decl, std::string(place.subject));
    };

    const auto* first = std::get_if<CExpr::Attr>(part);
    // Only an attribute has assignments to trace. Any other part is its own explanation.
    if (!first) return at_place(whole::reason(p_, *part));
    const AttrWhole& kind = w_.attr(first->slot);
    if (std::holds_alternative<AttrWhole::Nature>(kind)) return at_place(nature(first->slot));
    const auto* assigned = std::get_if<AttrWhole::Assigned>(&kind);
    // `first_part` treats a slot outside the table as fractional while `attr` calls it whole, so
    // such a slot arrives here with no assignment to follow.
    if (!assigned) return at_place(whole::reason(p_, *part));

    // Follow the assignments back to what made the first one fractional.
    // An attribute already followed counts as whole, so every step names a
    // new attribute and the walk ends.
    std::vector<std::size_t> followed{first->slot};
    StmtPos at = assigned->at;
    // Take `a = think * 2`, `b = a + 1` and a request whose input is `b`. The walk goes from `b`
    // to `a` to `think`, which is fractional by nature, so the request is blamed. Had `a` been `5
    // / 2`, the walk would stop at the division and blame that assignment.
    while (true) {
      const CStmt::Set& set = set_at(at);
      const CExpr* next = w_.first_part(set.value, followed);
      // Happens when assignments form a loop. With `b = a` and `a = b + 1 / 2`, the walk from `a`
      // meets `b` before the division, and the value of `b` then holds nothing but the followed
      // `a`. The message falls back to the original part.
      if (!next) return at_place(whole::reason(p_, *part));
      if (const auto* a = std::get_if<CExpr::Attr>(next)) {
        const AttrWhole& k = w_.attr(a->slot);
        if (const auto* more = std::get_if<AttrWhole::Assigned>(&k)) {
          followed.push_back(a->slot);
          at = more->at;
          continue;
        }
        if (std::holds_alternative<AttrWhole::Nature>(k)) return at_place(nature(a->slot));
      }
      // The cause lies in the assigned value itself, so the failure is positioned at that
      // assignment, and the place that needed whole tokens becomes the explanation.
      Wording described = label();
      // The expression is added only when it says more than the attribute's name: `n * 2` is
      // shown, a bare `n` is not.
      if (text != name_at(p_.attrs, first->slot)) described = Wording::compose("{}: `{}`", {described, text});
      if (!holder.empty()) described = Wording::compose("{}; {}", {described, holder});
      return invalid(Wording::compose("`{}` is a number of tokens ({}), and `{}` may not be a whole "
                                              "number ({}); {}",
                                              {name_at(p_.attrs, set.slot), described, p_.show_expr(set.value),
                                               whole::reason(p_, *next), kHelp}),
                             at, std::nullopt, std::string(name_at(p_.attrs, set.slot)));
    }
  }

  const Program& p_;
  const whole::Whole& w_;
};

}  // namespace

Program::Check Program::validate_whole() const {
  // The tables are computed anew on each call and must stay alive until `run` returns, because
  // `Places` only refers to them.
  const whole::Whole w(*this);
  return Places(*this, w).run();
}

}  // namespace ir
