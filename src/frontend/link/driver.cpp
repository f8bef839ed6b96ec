// The linker's passes after the name tables are filled, in their fixed order:
// pools, stages with engines, the arrival, the three root blocks, the run
// settings, the hidden attributes and their flow check, gauges, claims, the
// engines' connectors and request records, the assembly of the program, the
// names of Cost records, the cost types and lint. Each may rely on what the
// earlier ones recorded; the first error ends the link.
#include "frontend/link/driver.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/link/connector.h"
#include "frontend/link/hidden.h"
#include "frontend/link/linker.h"
#include "frontend/link/lint.h"

namespace linker {

namespace {

using ir::CExpr;

constexpr std::string_view kNoHorizon = "no horizon: supply --horizon T, --instance FILE, or Overrides.horizon";
constexpr std::string_view kWarmup = "warmup must be below the horizon";
constexpr std::string_view kHiddenUnset =
    "hidden `{}`: nothing in the program sets it\nhelp: set it in the workload, or remove it from the `hidden` line";
constexpr std::string_view kGauge = "gauge `{}`: {}";
constexpr std::string_view kClaim = "claim `{}`: {}";
constexpr std::string_view kCostRecord =
    "Cost record `{}` conflicts with a scalar attribute, constant, or resource; give it a separate name";
constexpr std::string_view kDeclaredType =
    "`{}` is declared {} but its assignments do not have that type; a Cost needs a named resource conversion";

// The error prefixed with its owner; its span and code stay, and it is about
// the owner now, not a name it finds unknown.
LinkError owned(LinkError e, std::string_view form, std::string_view owner) {
  e.message = diagnostic::fmt(form, owner, e.message);
  e.unknown.clear();
  return e;
}

Folding<ir::CArrival> arrival(Linker& l, const ast::Arrival& a) {
  using A = ir::CArrival;
  if (const auto* n = std::get_if<ast::Arrival::Poisson>(&a)) {
    ASSIGN_OR_RETURN(double rate, l.eval_const_named(n->rate, "the poisson rate"));
    return A{A::Poisson{rate}};
  }
  if (const auto* n = std::get_if<ast::Arrival::Renewal>(&a)) {
    // A gap that folds is a number; the terms of a fold that failed are not
    // charged, since the lowering writes them out again.
    const std::size_t before = l.aggregate_terms;
    if (Folding<double> gap = l.eval_const(n->gap)) return A{A::Renewal{CExpr{CExpr::Num{*gap}}}};
    l.aggregate_terms = before;
    ASSIGN_OR_RETURN(CExpr gap, l.expr(n->gap));
    return A{A::Renewal{std::move(gap)}};
  }
  if (const auto* n = std::get_if<ast::Arrival::Closed>(&a)) {
    ASSIGN_OR_RETURN(std::size_t count, l.const_count(n->population, "the closed population"));
    return A{A::Closed{count}};
  }
  if (const auto* n = std::get_if<ast::Arrival::Batch>(&a)) {
    ASSIGN_OR_RETURN(std::size_t count, l.const_count(n->size, "the batch size"));
    return A{A::Batch{count}};
  }
  return A{A::None{}};
}

// Program text states no run settings: it runs for the caller's horizon,
// which it needs, from a warm-up of 0 (the caller's must end before the
// horizon) with seed 1, unless the caller gives others.
Folding<void> run_settings(const Overrides& o, ir::Program& p) {
  if (!o.horizon) return error(std::string(kNoHorizon));
  if (!(o.warmup.value_or(0) < *o.horizon)) return error(std::string(kWarmup));
  p.warmup = 0;
  p.seed = 1;
  p.arrivals.reset();
  lang::write_settings(o, p);
  return {};
}

// The slots of the workload's hidden names. The front end passes on a hidden
// name that nothing assigns when the server's signature is not written, and
// such a name has no slot to hide.
Folding<std::vector<std::size_t>> hidden_slots(const Linker& l, const ast::Workload& w) {
  std::vector<std::size_t> out;
  out.reserve(w.hidden.size());
  for (const std::string& name : w.hidden) {
    const auto it = l.attr_slots.find(name);
    if (it == l.attr_slots.end()) return error(base::fmt(kHiddenUnset, name));
    out.push_back(it->second);
  }
  return out;
}

// The expressions of each engine's request clause that its admission reads,
// by engine name: each `taking` entry's amount and reserve, `reuse`, both
// expressions of each prefix pair. `cache` decides nothing.
hidden_in_server::EngineClauses engine_clauses(const ast::Program& tree) {
  hidden_in_server::EngineClauses out;
  for (const ast::StageDecl& d : tree.stages) {
    const auto* engine = std::get_if<ast::StageKind::Step>(&d.kind);
    if (!engine || !engine->spec->request) continue;
    const ast::RequestSpec& r = *engine->spec->request;
    std::vector<const ast::Expr*>& exprs = out[d.name];
    for (const ast::Taking& t : r.pools) {
      exprs.push_back(&t.amount);
      if (t.reserve) exprs.push_back(&*t.reserve);
    }
    if (r.reuse) exprs.push_back(&*r.reuse);
    if (r.prefix)
      for (const ast::Segment& seg : *r.prefix) {
        exprs.push_back(&seg.key);
        exprs.push_back(&seg.length);
      }
  }
  return out;
}

Folding<std::vector<ir::Gauge>> gauges(Linker& l) {
  std::vector<ir::Gauge> out;
  for (const ast::NamedExpr& g : l.program->gauges) {
    Folding<CExpr> e = l.expr(g.expr);
    if (!e) return owned(std::move(e).take_error(), kGauge, g.name);
    out.push_back(ir::Gauge{g.name, std::move(*e)});
  }
  return out;
}

Folding<ir::Claim> claim(Linker& l, const ast::ClaimDecl& c) {
  ir::Claim out{c.name, std::nullopt, ir::ClaimKind::AtEnd{}, CExpr{}};
  if (c.given) {
    ASSIGN_OR_RETURN(CExpr given, l.expr(*c.given));
    out.given = std::move(given);
  }
  if (const auto* every = std::get_if<ast::ClaimOver::EveryIteration>(&c.over)) {
    ASSIGN_OR_RETURN(std::size_t stage, l.claim_stage(every->engine));
    out.kind = ir::ClaimKind::EveryIteration{stage};
  } else if (const auto* some = std::get_if<ast::ClaimOver::SomeIteration>(&c.over)) {
    ASSIGN_OR_RETURN(std::size_t stage, l.claim_stage(some->engine));
    out.kind = ir::ClaimKind::SomeIteration{stage};
  }
  ASSIGN_OR_RETURN(CExpr e, l.expr(c.expr));
  out.expr = std::move(e);
  return out;
}

Folding<std::vector<ir::Claim>> claims(Linker& l) {
  std::vector<ir::Claim> out;
  for (const ast::ClaimDecl& c : l.program->claims) {
    Folding<ir::Claim> lowered = claim(l, c);
    if (!lowered) return placed(owned(std::move(lowered).take_error(), kClaim, c.name), c.span);
    out.push_back(std::move(*lowered));
  }
  return out;
}

// Whether the engine's requests take its memory pool, into which its
// connector loads.
bool takes_memory(const ast::StepSpec& spec) {
  if (!spec.memory || !spec.request) return false;
  const std::vector<ast::Taking>& taken = spec.request->pools;
  return std::any_of(taken.begin(), taken.end(), [&](const ast::Taking& t) { return t.pool.name == spec.memory->name; });
}

// Each member's connector, lowered once every stage, pool and root block
// exists, since its hooks name them.
Folding<void> connectors(Linker& l, std::vector<ir::CStage>& stages) {
  for (const ast::StageDecl& d : l.program->stages) {
    const auto* engine = std::get_if<ast::StageKind::Step>(&d.kind);
    if (!engine || !engine->spec->connector) continue;
    const ast::StepSpec& spec = *engine->spec;
    std::optional<std::string_view> memory;
    if (takes_memory(spec))
      memory = spec.memory->name;
    else if (spec.connector->load)
      return placed(connector_untaken(d.name, spec), d.span);
    const std::size_t base = l.stages.find(d.name)->second.family.base;
    for (std::size_t i = 0; i < d.count; ++i) {
      ASSIGN_OR_RETURN(ir::CConnector c, l.connector(*spec.connector, d.name, memory, d.family, i));
      std::get<ir::CStep>(stages[base + i].kind).connector = std::move(c);
    }
  }
  return {};
}

// The observations of every engine with a request clause, which the members
// of a family share.
void request_records(Linker& l, std::vector<ir::CStage>& stages) {
  for (ir::CStage& s : stages) {
    auto* step = std::get_if<ir::CStep>(&s.kind);
    if (!step || !step->request) continue;
    step->request->records.reused = l.observe_slot(base::fmt("{}.reused", s.name));
    step->request->records.prefill = l.observe_slot(base::fmt("{}.prefill", s.name));
  }
}

// A Cost record's name must not be read as anything else. A `let` of its
// name is another thing only in the file that assigns the record's fields.
Folding<void> cost_names(const Linker& l) {
  const std::vector<ast::NamedExpr>& lets = l.program->lets;
  for (const ast::CostRecord& c : l.program->costs) {
    const std::string field = base::fmt("{}.{}", c.name, c.resources.front());
    const bool let = std::any_of(lets.begin(), lets.end(), [&](const ast::NamedExpr& x) {
      return x.name == c.name && l.assigned_in(field, x.source);
    });
    if (let || l.attr_slots.contains(c.name) || l.pools.contains(c.name) || l.stages.contains(c.name))
      return error(base::fmt(kCostRecord, c.name));
  }
  return {};
}

Folding<void> types(const Linker& l, ir::Program& p) {
  if (base::Status inferred = p.infer_types(); !inferred) return error(inferred.error());
  for (const auto& [slot, declared] : l.declared) {
    const ir::ValueType& t = p.attr_types[slot];
    const bool holds = declared == ast::DeclaredType::Size ? std::holds_alternative<ir::ValueType::Size>(t)
                                                           : std::holds_alternative<ir::ValueType::Cost>(t);
    if (!holds) return error(base::fmt(kDeclaredType, p.attrs[slot], ast::name(declared)));
  }
  return {};
}

}  // namespace

Folding<Linked> link_located(const ast::Program& tree, const Overrides& overrides) {
  ASSIGN_OR_RETURN(Linker started, Linker::start(tree, overrides));
  Linker& l = started;
  ir::Program p;

  // Station names in declarations are the deployment's.
  l.station_side = ir::Side::Server;
  ASSIGN_OR_RETURN(std::vector<ir::CPool> pools, l.lower_pools());
  ASSIGN_OR_RETURN(std::vector<ir::CStage> stages, l.lower_stages());
  l.station_side.reset();

  const ast::Workload* workload = tree.workload ? &*tree.workload : nullptr;
  if (workload) {
    ASSIGN_OR_RETURN(ir::CArrival a, arrival(l, workload->arrival));
    p.arrival = std::move(a);
    p.trace = workload->trace;
    p.trace_ordered = workload->trace_ordered;
  } else {
    p.arrival = ir::CArrival::None{};
  }

  // A program without a workload still has its two workload blocks, empty.
  const std::vector<ast::Stmt> none;
  ASSIGN_OR_RETURN(std::size_t init, l.block(workload ? workload->init : none));
  ASSIGN_OR_RETURN(std::size_t turn, l.block(workload ? workload->turn : none));
  ASSIGN_OR_RETURN(std::size_t session, l.block(tree.session));

  TRY(run_settings(overrides, p));
  if (workload) {
    ASSIGN_OR_RETURN(std::vector<std::size_t> hidden, hidden_slots(l, *workload));
    p.hidden = std::move(hidden);
    // Only a hidden input has anything to check, and the engines' clauses
    // are gathered only then: a list per engine is a cost a large program
    // would pay on every compile.
    if (!workload->hidden.empty())
      TRY(hidden_in_server(workload->init, workload->turn, tree.session, tree.server, workload->hidden,
                           engine_clauses(tree)));
  }
  ASSIGN_OR_RETURN(std::vector<ir::Gauge> g, gauges(l));
  ASSIGN_OR_RETURN(std::vector<ir::Claim> c, claims(l));
  TRY(connectors(l, stages));
  request_records(l, stages);

  p.version = ir::IR_VERSION;
  p.attrs = std::move(l.attrs);
  p.sides = std::move(l.sides);
  p.blocks = std::move(l.blocks);
  p.observes = std::move(l.observes);
  p.routes = std::move(l.routes);
  p.pools = std::move(pools);
  p.stages = std::move(stages);
  p.init = init;
  p.turn = turn;
  p.session = session;
  // The built-in attributes took the first slots, in this order.
  p.slot_cached = 0;
  p.slot_serial = 1;
  p.slot_turn = 2;
  p.slot_new = 3;
  p.slot_out = 4;
  p.slot_think = 5;
  p.slot_more = 6;
  p.slot_forced = 7;
  p.slot_computed = 8;
  p.gauges = std::move(g);
  p.claims = std::move(c);
  p.registers = std::move(l.registers);

  TRY(cost_names(l));
  TRY(types(l, p));
  if (std::optional<std::string> findings = lint::lint(p)) return error(std::move(*findings));
  return Linked{std::move(p), std::move(l.sources), std::move(l.written)};
}

std::vector<std::vector<StmtSpan>> positions(const Linked& linked) {
  std::vector<std::vector<StmtSpan>> out;
  out.reserve(linked.sources.size());
  for (const std::vector<const ast::Stmt*>& block : linked.sources) {
    std::vector<StmtSpan>& spans = out.emplace_back();
    spans.reserve(block.size());
    for (const ast::Stmt* s : block) spans.push_back(position_of(*s));
  }
  return out;
}

}  // namespace linker
