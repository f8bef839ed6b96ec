// Declaration checks of engine registers. An engine's registers are set by
// its schedule and read in its own iteration; read anywhere else, the value
// would depend on the order in which declarations happen to be evaluated.
// Each place that may read expressions says whose registers it may read.
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "base/format.h"
#include "ir/check_decl.h"

namespace ir {

namespace {

// The engine whose registers a place may read; none for no engine's.
using Owner = std::optional<std::size_t>;

// The first register read in `e` that `owner` may not read. Reads of a
// register outside the table, or of one whose engine lies outside the stage
// table, are passed over: later rules report both.
const Register* foreign_read(const Program& p, const CExpr& e, Owner owner) {
  const Register* hit = nullptr;
  find(e, [&](const CExpr& n) {
    const auto* r = std::get_if<CExpr::Reg>(&n);
    if (!r || r->reg >= p.registers.size()) return false;
    const Register& reg = p.registers[r->reg];
    if (reg.stage >= p.stages.size() || (owner && reg.stage == *owner)) return false;
    hit = &reg;
    return true;
  });
  return hit;
}

// Searches a place's expressions in order; `label` names the place.
template <class Label>
base::Status place(const Program& p, const std::vector<const CExpr*>& exprs, Owner owner,
                   Label&& label) {
  for (const CExpr* e : exprs) {
    if (const Register* reg = foreign_read(p, *e, owner))
      return base::fail(base::fmt(
          "`{}` is engine `{}`'s register, and {} would read it apart from `{1}`'s iteration, in "
          "an order the declarations would decide; a register is read by its engine, the keys of "
          "a pool it admits, the header of a hold whose first pool (where it waits) it admits, a "
          "gauge or a claim",
          reg->name, p.stages[reg->stage].name, label()));
  }
  return {};
}

// The engine that admits every member of a pool reference, if one does.
Owner admitting(const Program& p, const CRef& r) {
  if (!in_table(r, p.pools.size())) return std::nullopt;
  Owner via;
  for (std::size_t i = 0; i < r.count; ++i) {
    const Owner& a = p.pools[r.base + i].admit_via;
    if (!a || (via && *via != *a)) return std::nullopt;
    via = a;
  }
  return via;
}

void keys(const Exprs& list, std::vector<const CExpr*>& out) {
  for (const CExpr& e : list) out.push_back(&e);
}

std::vector<const CExpr*> pool_keys(const CPool& pool) {
  std::vector<const CExpr*> out;
  if (pool.queue) keys(*pool.queue, out);
  if (const auto* by = std::get_if<CEvict::By>(&pool.evict)) keys(by->keys, out);
  if (const auto* by = std::get_if<Preempt::By>(&pool.preempt)) keys(by->keys, out);
  if (const auto* leases = std::get_if<Preempt::Leases>(&pool.preempt)) {
    keys(leases->keys, out);
    if (leases->suspend) keys(*leases->suspend, out);
  }
  if (pool.spill) {
    out.push_back(&pool.spill->work);
    out.push_back(&pool.spill->when);
  }
  return out;
}

// A scheduler body's expressions in statement order, a branch's test before
// its then-list and its else-list.
void body_exprs(const std::vector<CIter>& body, std::vector<const CExpr*>& out) {
  for (const CIter* it : preorder(body)) {
    if (const auto* serve = std::get_if<CIter::Serve>(it)) {
      if (serve->only) out.push_back(&*serve->only);
      if (serve->by) keys(*serve->by, out);
    } else if (const auto* admit = std::get_if<CIter::Admit>(it)) {
      if (admit->only) out.push_back(&*admit->only);
      if (admit->gate) out.push_back(&*admit->gate);
    } else if (const auto* set = std::get_if<CIter::Set>(it)) {
      out.push_back(&set->value);
    } else if (const auto* branch = std::get_if<CIter::Branch>(it)) {
      out.push_back(&branch->test);
    }
  }
}

base::Status engine_places(const Program& p, std::size_t index, const CStep& e) {
  std::string_view name = p.stages[index].name;
  std::vector<const CExpr*> own{&e.budget, &e.chunk, &e.cost};
  if (const auto* by = std::get_if<CServe::By>(&e.serve)) keys(by->keys, own);
  if (e.iteration) body_exprs(*e.iteration, own);
  if (auto s = place(p, own, index, [&] { return base::fmt("engine `{}`", name); }); !s) return s;

  if (!e.request || e.request->pools.empty()) return {};
  const CRequest& r = *e.request;
  std::vector<const CExpr*> admission;
  for (const Taking& t : r.pools)
    if (t.reserve) admission.push_back(&*t.reserve);
  if (r.reuse) admission.push_back(&*r.reuse);
  if (r.prefix)
    for (const Segment& seg : *r.prefix) {
      admission.push_back(&seg.key);
      admission.push_back(&seg.length);
    }
  if (e.connector && e.connector->load) admission.push_back(&e.connector->load->amount);
  return place(p, admission, admitting(p, r.pools.front().pool),
               [&] { return base::fmt("engine `{}`'s admission", name); });
}

base::Status register_places(const Program& p) {
  for (const CPool& pool : p.pools)
    if (auto s = place(p, pool_keys(pool), pool.admit_via,
                       [&] { return base::fmt("pool `{}`'s keys", pool.name); });
        !s)
      return s;

  for (std::size_t i = 0; i < p.stages.size(); ++i) {
    const CStage& stage = p.stages[i];
    if (const auto* e = std::get_if<CStep>(&stage.kind)) {
      TRY(engine_places(p, i, *e));
    } else if (const auto* ps = std::get_if<CStageKind::Ps>(&stage.kind)) {
      if (auto s = place(p, {&ps->capacity}, std::nullopt,
                         [&] { return base::fmt("stage `{}`'s capacity", stage.name); });
          !s)
        return s;
    }
  }

  for (const Block& block : p.blocks)
    for (const CStmt& stmt : block) {
      const auto* hold = std::get_if<CStmt::Hold>(&stmt);
      if (!hold || hold->pools.empty()) continue;
      std::vector<const CExpr*> header;
      for (const Taking& t : hold->pools) {
        header.push_back(&t.units);
        if (t.reserve) header.push_back(&*t.reserve);
      }
      if (hold->reuse) header.push_back(&*hold->reuse);
      if (auto s = place(p, header, admitting(p, hold->pools.front().pool),
                         [] { return std::string("a hold's header"); });
          !s)
        return s;
    }

  for (const Claim& claim : p.claims) {
    Owner engine;
    if (const auto* every = std::get_if<ClaimKind::EveryIteration>(&claim.kind))
      engine = every->stage;
    else if (const auto* some = std::get_if<ClaimKind::SomeIteration>(&claim.kind))
      engine = some->stage;
    else
      continue;  // a claim `at end` may read any register
    if (auto s = place(p, {&claim.expr}, engine,
                       [&] { return base::fmt("claim `{}`", claim.name); });
        !s)
      return s;
  }
  return {};
}

base::Status register_rules(const Program& p, const Register& reg,
                            std::unordered_set<std::string_view>& names) {
  const CStep* engine =
      reg.stage < p.stages.size() ? std::get_if<CStep>(&p.stages[reg.stage].kind) : nullptr;
  if (!engine) return base::fail("a register belongs to an engine (the IR's step stage)");
  if (!engine->iteration)
    return base::fail(
        "a register of an engine without a `scheduler` body (the IR's `iteration`), which "
        "nothing sets");
  if (!std::isfinite(reg.init)) return base::fail("its first value is a finite number");
  if (!names.insert(reg.name).second) return base::fail("declared twice");
  return {};
}

}  // namespace

base::Status check_registers(const Program& p) {
  TRY(register_places(p));
  std::unordered_set<std::string_view> names;
  for (const Register& reg : p.registers)
    if (auto s = register_rules(p, reg, names); !s)
      return base::fail(base::fmt("state `{}`: {}", reg.name, s.error()));
  return {};
}

}  // namespace ir
