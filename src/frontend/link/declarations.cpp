// Pool and stage declarations into the program's tables: one entry per
// member of a family, all under the declaration's name, at the indices the
// name tables gave the families when the link started.
#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/num.h"
#include "base/panic.h"
#include "frontend/link/member.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {

using ir::CExpr;

constexpr std::string_view kBlockPositive = "pool `{}`: block must be positive";
constexpr std::string_view kFifoServers = "stage `{}`: fifo servers must be a positive integer";
constexpr std::string_view kFamilies = "`{}`: `{}` names a family of {}, and `{0}` is a family of {3}: one for one, or one for all";

// The member index of a family's member; none for a single declaration.
std::optional<std::uint32_t> member_index(bool family, std::size_t i) {
  if (!family) return std::nullopt;
  return static_cast<std::uint32_t>(i);
}

}  // namespace

Folding<std::size_t> member_for(Family target, std::size_t i, std::size_t members, std::string_view owner,
                                std::string_view clause) {
  if (target.count == members) return target.base + i;
  if (target.count == 1) return target.base;
  return error(base::fmt(kFamilies, owner, clause, target.count, members));
}

Folding<std::vector<ir::CPool>> Linker::lower_pools() {
  std::vector<ir::CPool> out;
  for (const ast::PoolDecl& d : program->pools) {
    Folding<ir::CPool> pool = lower_pool(d);
    if (!pool) return std::move(pool).take_error();
    std::optional<Family> admit;
    if (d.admit_via) {
      Folding<Family> stage = stage_span(*d.admit_via);
      if (!stage) return std::move(stage).take_error();
      admit = *stage;
    }
    for (std::size_t i = 0; i < d.count; ++i) {
      ir::CPool member = *pool;
      member.index = member_index(d.family, i);
      if (admit) {
        Folding<std::size_t> via = member_for(*admit, i, d.count, d.name, "on");
        if (!via) return std::move(via).take_error();
        member.admit_via = *via;
      }
      out.push_back(std::move(member));
    }
  }
  return out;
}

Folding<ir::CPool> Linker::lower_pool(const ast::PoolDecl& d) {
  const auto folded = [&](const std::optional<ast::Expr>& e, std::string_view clause,
                          std::optional<double>& into) -> Folding<void> {
    if (!e) return {};
    Folding<double> v = eval_const_named(*e, base::fmt("pool `{}`: {}", d.name, clause));
    if (!v) return std::move(v).take_error();
    into = *v;
    return {};
  };
  ir::CPool pool;
  pool.name = d.name;
  Folding<double> cap = eval_const_named(d.cap, base::fmt("pool `{}`: cap", d.name));
  if (!cap) return std::move(cap).take_error();
  pool.cap = *cap;
  if (Folding<void> ok = folded(d.block, "block", pool.block); !ok) return std::move(ok).take_error();
  if (pool.block && !(*pool.block > 0)) return error(base::fmt(kBlockPositive, d.name));
  if (d.evict) {
    Folding<std::vector<CExpr>> by = exprs(*d.evict);
    if (!by) return std::move(by).take_error();
    pool.evict = ir::CEvict::By{std::move(*by)};
  }
  if (const auto* by = std::get_if<ast::PreemptOrder::By>(&d.preempt)) {
    Folding<std::vector<CExpr>> order = exprs(by->keys);
    if (!order) return std::move(order).take_error();
    pool.preempt = ir::Preempt::By{std::move(*order), by->tail};
  } else if (const auto* leases = std::get_if<ast::PreemptOrder::Leases>(&d.preempt)) {
    Folding<std::vector<CExpr>> order = exprs(leases->keys);
    if (!order) return std::move(order).take_error();
    ir::Preempt::Leases lowered{std::move(*order), std::nullopt, std::nullopt};
    if (Folding<void> ok = folded(leases->every, "every", lowered.every); !ok) return std::move(ok).take_error();
    if (leases->suspend) {
      Folding<std::vector<CExpr>> suspend = exprs(*leases->suspend);
      if (!suspend) return std::move(suspend).take_error();
      lowered.suspend = std::move(*suspend);
    }
    pool.preempt = std::move(lowered);
  }
  if (d.queue) {
    Folding<std::vector<CExpr>> order = exprs(*d.queue);
    if (!order) return std::move(order).take_error();
    pool.queue = std::move(*order);
  }
  if (Folding<void> ok = folded(d.queue_every, "queue every", pool.queue_every); !ok)
    return std::move(ok).take_error();
  if (d.spill) {
    Folding<Family> to = pool_span(d.spill->to);
    if (!to) return std::move(to).take_error();
    Folding<Family> via = stage_span(d.spill->via);
    if (!via) return std::move(via).take_error();
    Folding<CExpr> work = expr(d.spill->work);
    if (!work) return std::move(work).take_error();
    Folding<CExpr> when = expr(d.spill->when);
    if (!when) return std::move(when).take_error();
    // Every member spills to the first member of each family.
    pool.spill = ir::CSpill{to->base, via->base, std::move(*work), std::move(*when)};
  }
  pool.reserve_held = d.reserve_held;
  return pool;
}

Folding<std::vector<ir::CStage>> Linker::lower_stages() {
  std::vector<ir::CStage> out;
  for (const ast::StageDecl& d : program->stages) {
    if (const auto* engine = std::get_if<ast::StageKind::Step>(&d.kind)) {
      if (Folding<void> ok = lower_engine(d, *engine->spec, out); !ok) return std::move(ok).take_error();
      continue;
    }
    Folding<ir::CStageKind> kind = lower_stage_kind(d);
    if (!kind) return std::move(kind).take_error();
    for (std::size_t i = 0; i < d.count; ++i) out.push_back(ir::CStage{d.name, member_index(d.family, i), *kind});
  }
  return out;
}

Folding<ir::CStageKind> Linker::lower_stage_kind(const ast::StageDecl& d) {
  if (const auto* fifo = std::get_if<ast::StageKind::Fifo>(&d.kind)) {
    Folding<double> servers = eval_const_named(fifo->servers, base::fmt("stage `{}`: fifo server count", d.name));
    if (!servers) return std::move(servers).take_error();
    if (!(*servers >= 1) || std::isinf(*servers) || std::floor(*servers) != *servers)
      return error(base::fmt(kFifoServers, d.name));
    // A whole count past what a count holds means as many servers as it can.
    return ir::CStageKind{ir::CStageKind::Fifo{base::saturating<std::size_t>(*servers)}};
  }
  if (const auto* ps = std::get_if<ast::StageKind::Ps>(&d.kind)) {
    Folding<CExpr> capacity = expr(ps->capacity);
    if (!capacity) return std::move(capacity).take_error();
    return ir::CStageKind{ir::CStageKind::Ps{std::move(*capacity)}};
  }
  // A delay serves everyone present at once.
  if (!std::holds_alternative<ast::StageKind::Delay>(d.kind)) base::unreachable("engines lower as engines");
  return ir::CStageKind{ir::CStageKind::Ps{CExpr{CExpr::Ctx{ir::CtxVar::N}}}};
}

Folding<void> Linker::lower_engine(const ast::StageDecl& d, const ast::StepSpec& spec, std::vector<ir::CStage>& out) {
  Folding<EngineStep> lowered = engine_step(d, spec);
  if (!lowered) return std::move(lowered).take_error();
  for (std::size_t i = 0; i < d.count; ++i) {
    ir::CStep step = lowered->step;
    if (lowered->memory) {
      Folding<std::size_t> memory = member_for(*lowered->memory, i, d.count, d.name, "memory");
      if (!memory) return std::move(memory).take_error();
      step.memory = *memory;
    }
    if (step.request && d.count >= 2)
      if (Folding<void> bound = request_member(*step.request, i, d.count, d.name); !bound) return bound;
    out.push_back(ir::CStage{d.name, member_index(d.family, i), ir::CStageKind{std::move(step)}});
  }
  return {};
}

}  // namespace linker
