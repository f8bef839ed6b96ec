// Declaration checks of stages and engines: capacities, the engine's
// clauses, its request and connector, its granule and its scheduler body.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "base/format.h"
#include "ir/check_decl.h"
#include "ir/fold.h"
#include "ir/predicate.h"
#include "ir/spelling.h"

namespace ir {

namespace {

base::Status request_rules(const Program& p, const Validator& v, const CRequest& r) {
  // An expression read at admission that may not draw.
  auto header = [&](const CExpr& e, std::string_view what) -> base::Status {
    if (auto s = v.expr(e, Moment::EngineAdmission); !s) return s;
    if (draws(e)) return base::fail(base::fmt("a request's {} may not draw", what));
    return {};
  };
  for (std::size_t k = 0; k < r.pools.size(); ++k) {
    const Taking& t = r.pools[k];
    if (auto s = v.cref(t.pool, p.pools.size(), "pool", Moment::EngineAdmission); !s) return s;
    for (std::size_t j = 0; j < k; ++j)
      if (r.pools[j].pool == t.pool)
        return base::fail(
            base::fmt("a request takes `{}` twice; take it once", p.show_pool_ref(t.pool)));
    if (auto s = header(t.units, "units"); !s) return s;
    if (t.reserve)
      if (auto s = header(*t.reserve, "`reserve`"); !s) return s;
  }
  if (r.reuse) {
    if (auto s = header(*r.reuse, "`reuse`"); !s) return s;
    const CExpr* hit = find(*r.reuse, [](const CExpr& e) {
      const auto* c = std::get_if<CExpr::Ctx>(&e);
      return c && (c->var == CtxVar::Hit || c->var == CtxVar::Loaded);
    });
    if (hit)
      return base::fail(
          base::fmt("a request's `reuse` reads `{}`, which the admission computes from it",
                    name(std::get<CExpr::Ctx>(*hit).var)));
  }
  if (r.cache)
    if (auto s = v.expr(*r.cache, Moment::RequestEnd); !s) return s;
  if (r.prefix) {
    for (const Segment& seg : *r.prefix) {
      for (const CExpr* part : {&seg.key, &seg.length}) {
        if (auto s = v.expr(*part, Moment::EngineAdmission); !s) return s;
        if (moves(*part))
          return base::fail(
              "a request's `prefix` segment reads the state, the clock or a draw; a key names "
              "content, an attribute or a number");
      }
    }
  }
  for (std::size_t obs : {r.records.reused, r.records.prefill})
    if (obs >= p.observes.size())
      return base::fail(base::fmt("a request's record {} is not an observation", obs));
  for (std::size_t slot : {r.records.admitted, r.records.first, r.records.last_reused,
                           r.records.last_prefill})
    if (auto s = v.attr(slot); !s) return s;
  return {};
}

base::Status connector_rules(const Program& p, const Validator& v, const CStep& e,
                             const CConnector& c) {
  bool takes_memory = e.memory && e.request &&
                      std::any_of(e.request->pools.begin(), e.request->pools.end(),
                                  [&](const Taking& t) { return t.pool.base == *e.memory; });
  if (takes_memory) {
    if (c.load) {
      if (auto s = v.expr(c.load->amount, Moment::EngineAdmission); !s) return s;
      if (reads_loaded(c.load->amount))
        return base::fail(
            "a connector's `load` says what `request.loaded` is: it reads `request.hit`, not "
            "itself");
      if (draws(c.load->amount)) return base::fail("a connector's load may not draw");
      if (auto s = in_range(c.load->block, p.blocks.size(), "block"); !s) return s;
    }
  } else if (c.load) {
    return base::fail("a connector loads into the engine's memory, which its requests do not take");
  }
  if (c.save) {
    if (!e.request || e.request->pools.empty())
      return base::fail(
          "a connector saves before a request gives its pools back, and its requests take none");
    if (auto s = v.expr(c.save->amount, Moment::RequestEnd); !s) return s;
    if (auto s = in_range(c.save->block, p.blocks.size(), "block"); !s) return s;
  }
  if (c.record >= p.observes.size())
    return base::fail(base::fmt("a connector's record {} is not an observation", c.record));
  if (auto s = v.attr(c.loaded); !s) return s;
  if (auto s = v.attr(c.load_done); !s) return s;
  if (c.from)
    if (auto s = v.attr(*c.from); !s) return s;
  return v.attr(c.saved);
}

base::Status granule_rules(const Program& p, const CStep& e, const CExpr& granule) {
  const auto* literal = std::get_if<CExpr::Num>(&granule);
  if (!literal || !(literal->value > 0)) {
    std::string text;
    p.write_expr(text, granule, 0, tokens_cap_name);
    return base::fail(base::fmt("granule {}: a constant above 0, `inf` included", text));
  }
  double g = literal->value;
  if (std::holds_alternative<CServe::ExclusivePrefill>(e.serve))
    return base::fail(
        "`granule` with `exclusive prefill`: a prefill the granule refuses would still block "
        "every decode, and the engine would stop");
  if (auto c = constant(e.chunk); c && *c > 0 && *c < g)
    return base::fail(base::fmt(
        "granule {} with `each at most ({})`: a prompt longer than {1} tokens would never get a "
        "token",
        g, *c));
  // A chunk of max(c, x) is at least c whatever x reads; when c is below the
  // granule, an iteration where x is small gives a long prompt nothing.
  if (const auto* call = std::get_if<CExpr::Call>(&e.chunk); call && call->fun == Fun::Max) {
    std::optional<double> m;
    for (const CArg& a : call->args) {
      const auto* x = std::get_if<CArg::Expr>(&a);
      std::optional<double> value = x ? constant(x->expr) : std::nullopt;
      if (value && !std::isnan(*value) && (!m || *value > *m)) m = value;
    }
    if (m && *m > 0 && *m < g)
      return base::fail(base::fmt(
          "granule {} with chunk max({}, …): a prompt longer than {1} would get no token in an "
          "iteration whose chunk is {1}",
          g, *m));
  }
  return {};
}

// Every rule of an engine whose message carries the engine's prefix.
base::Status engine_rules(const Program& p, const Validator& v, std::size_t index,
                          const CStep& e) {
  if (auto s = v.expr(e.budget, Moment::EngineCap); !s) return s;
  if (auto s = v.expr(e.chunk, Moment::EngineCap); !s) return s;
  if (auto s = v.expr(e.cost, Moment::EngineWorker); !s) return s;
  if (e.request)
    if (auto s = request_rules(p, v, *e.request); !s) return s;
  if (e.connector)
    if (auto s = connector_rules(p, v, e, *e.connector); !s) return s;
  if (e.granule)
    if (auto s = granule_rules(p, e, *e.granule); !s) return s;
  if (const auto* by = std::get_if<CServe::By>(&e.serve))
    for (const CExpr& key : by->keys)
      if (auto s = v.serve_key(key); !s) return s;
  if (e.iteration) {
    if (std::holds_alternative<CServe::ExclusivePrefill>(e.serve))
      return base::fail(
          "`exclusive prefill` with a `scheduler` body (the IR's `iteration`): the rule takes "
          "back decodes already chosen, which a body cannot, and the two would answer one "
          "question twice");
    if (auto s = v.iteration(index, *e.iteration); !s) return s;
    if (std::none_of(e.iteration->begin(), e.iteration->end(), always_serves))
      return base::fail(
          "a `scheduler` with a path that neither advances `running` nor admits `waiting`: an "
          "engine whose schedule takes that path schedules nothing, and waits for an event that "
          "may never come");
  }
  return {};
}

}  // namespace

base::Status check_stages(const Program& p, const Validator& v) {
  for (std::size_t i = 0; i < p.stages.size(); ++i) {
    const CStage& stage = p.stages[i];
    const auto* engine = std::get_if<CStep>(&stage.kind);
    auto owned = [&](const base::Status& s) {
      return base::fail(
          base::fmt("{} `{}`: {}", engine ? "engine" : "stage", stage.name, s.error()));
    };
    if (const auto* fifo = std::get_if<CStageKind::Fifo>(&stage.kind)) {
      // The linker refuses it; a stage without servers would never serve.
      if (fifo->servers == 0)
        return owned(base::fail("fifo servers must be a positive integer"));
    } else if (const auto* ps = std::get_if<CStageKind::Ps>(&stage.kind)) {
      if (auto s = v.expr(ps->capacity, Moment::PsCapacity); !s) return owned(s);
    } else {
      if (auto s = engine_rules(p, v, i, *engine); !s) return owned(s);
      if (engine->memory)
        if (auto s = in_range(*engine->memory, p.pools.size(), "pool"); !s) return s;
    }
  }
  return {};
}

}  // namespace ir
