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
using ir::Exprs;

constexpr std::string_view kBlockPositive = "pool `{}`: block must be positive";
constexpr std::string_view kFifoServers = "stage `{}`: fifo servers must be a positive integer";
constexpr std::string_view kFamilies = "`{}`: `{}` names a family of {}, and `{0}` is a family of {3}: one for one, or one for all";

// The member index of a family's member; none for a single declaration.
std::optional<std::uint32_t> member_index(bool family, std::size_t i) {
  if (!family) return std::nullopt;
  return static_cast<std::uint32_t>(i);
}

// The number of members the declarations make: the table is sized once, as
// a program of thousands of engines would otherwise move every lowered step
// each time the table grew.
template <class Decl>
std::size_t member_count(const std::vector<Decl>& decls) {
  std::size_t n = 0;
  for (const Decl& d : decls) n += d.count;
  return n;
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
  out.reserve(member_count(program->pools));
  for (const ast::PoolDecl& d : program->pools) {
    ASSIGN_OR_RETURN(ir::CPool pool, lower_pool(d));
    std::optional<Family> admit;
    if (d.admit_via) {
      ASSIGN_OR_RETURN(Family stage, stage_span(*d.admit_via));
      admit = stage;
    }
    for (std::size_t i = 0; i < d.count; ++i) {
      ir::CPool member = i + 1 == d.count ? std::move(pool) : pool;
      member.index = member_index(d.family, i);
      if (admit) {
        ASSIGN_OR_RETURN(std::size_t via, member_for(*admit, i, d.count, d.name, "on"));
        member.admit_via = via;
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
    ASSIGN_OR_RETURN(double v, eval_const_named(*e, [&] { return base::fmt("pool `{}`: {}", d.name, clause); }));
    into = v;
    return {};
  };
  ir::CPool pool;
  pool.name = d.name;
  ASSIGN_OR_RETURN(double cap, eval_const_named(d.cap, [&] { return base::fmt("pool `{}`: cap", d.name); }));
  pool.cap = cap;
  TRY(folded(d.block, "block", pool.block));
  if (pool.block && !(*pool.block > 0)) return error(base::fmt(kBlockPositive, d.name));
  if (d.evict) {
    ASSIGN_OR_RETURN(Exprs by, exprs(*d.evict));
    pool.evict = ir::CEvict::By{std::move(by)};
  }
  if (const auto* by = std::get_if<ast::PreemptOrder::By>(&d.preempt)) {
    ASSIGN_OR_RETURN(Exprs order, exprs(by->keys));
    pool.preempt = ir::Preempt::By{std::move(order), by->tail};
  } else if (const auto* leases = std::get_if<ast::PreemptOrder::Leases>(&d.preempt)) {
    ASSIGN_OR_RETURN(Exprs order, exprs(leases->keys));
    ir::Preempt::Leases lowered{std::move(order), std::nullopt, std::nullopt};
    TRY(folded(leases->every, "every", lowered.every));
    if (leases->suspend) {
      ASSIGN_OR_RETURN(Exprs suspend, exprs(*leases->suspend));
      lowered.suspend = std::move(suspend);
    }
    pool.preempt = std::move(lowered);
  }
  if (d.queue) {
    ASSIGN_OR_RETURN(Exprs order, exprs(*d.queue));
    pool.queue = std::move(order);
  }
  TRY(folded(d.queue_every, "queue every", pool.queue_every));
  if (d.spill) {
    ASSIGN_OR_RETURN(Family to, pool_span(d.spill->to));
    ASSIGN_OR_RETURN(Family via, stage_span(d.spill->via));
    ASSIGN_OR_RETURN(CExpr work, expr(d.spill->work));
    ASSIGN_OR_RETURN(CExpr when, expr(d.spill->when));
    // Every member spills to the first member of each family.
    pool.spill = ir::CSpill{to.base, via.base, std::move(work), std::move(when)};
  }
  pool.reserve_held = d.reserve_held;
  return pool;
}

Folding<std::vector<ir::CStage>> Linker::lower_stages() {
  std::vector<ir::CStage> out;
  out.reserve(member_count(program->stages));
  for (const ast::StageDecl& d : program->stages) {
    if (const auto* engine = std::get_if<ast::StageKind::Step>(&d.kind)) {
      TRY(lower_engine(d, *engine->spec, out));
      continue;
    }
    ASSIGN_OR_RETURN(ir::CStageKind kind, lower_stage_kind(d));
    for (std::size_t i = 0; i < d.count; ++i) out.push_back(ir::CStage{d.name, member_index(d.family, i), kind});
  }
  return out;
}

Folding<ir::CStageKind> Linker::lower_stage_kind(const ast::StageDecl& d) {
  if (const auto* fifo = std::get_if<ast::StageKind::Fifo>(&d.kind)) {
    ASSIGN_OR_RETURN(double servers,
                     eval_const_named(fifo->servers, [&] { return base::fmt("stage `{}`: fifo server count", d.name); }));
    if (!(servers >= 1) || std::isinf(servers) || std::floor(servers) != servers)
      return error(base::fmt(kFifoServers, d.name));
    // A whole count past what a count holds means as many servers as it can.
    return ir::CStageKind{ir::CStageKind::Fifo{base::saturating<std::size_t>(servers)}};
  }
  if (const auto* ps = std::get_if<ast::StageKind::Ps>(&d.kind)) {
    ASSIGN_OR_RETURN(CExpr capacity, expr(ps->capacity));
    return ir::CStageKind{ir::CStageKind::Ps{std::move(capacity)}};
  }
  // A delay serves everyone present at once.
  if (!std::holds_alternative<ast::StageKind::Delay>(d.kind)) base::unreachable("engines lower as engines");
  return ir::CStageKind{ir::CStageKind::Ps{CExpr{CExpr::Ctx{ir::CtxVar::N}}}};
}

Folding<void> Linker::lower_engine(const ast::StageDecl& d, const ast::StepSpec& spec, std::vector<ir::CStage>& out) {
  ASSIGN_OR_RETURN(EngineStep lowered, engine_step(d, spec));
  for (std::size_t i = 0; i < d.count; ++i) {
    // The last member takes the lowered step itself; the others a copy.
    ir::CStep step = i + 1 == d.count ? std::move(lowered.step) : lowered.step;
    if (lowered.memory) {
      ASSIGN_OR_RETURN(std::size_t memory, member_for(*lowered.memory, i, d.count, d.name, "memory"));
      step.memory = memory;
    }
    if (step.request && d.count >= 2)
      TRY(request_member(*step.request, i, d.count, d.name));
    out.push_back(ir::CStage{d.name, member_index(d.family, i), ir::CStageKind{std::move(step)}});
  }
  return {};
}

}  // namespace linker
