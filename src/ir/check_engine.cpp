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

// Rules run in a fixed order (pools, `reuse`, `cache`, `prefix`, records) and the first failure is
// returned, so a request that breaks several reports one. Everything is read at admission except
// `cache`, which is checked for the moment the request ends.
base::Status request_rules(const Program& p, const Validator& v, const CRequest& r) {
  // An expression read at admission that may not draw.
  auto header = [&](const CExpr& e, std::string_view what) -> base::Status {
    // Validity is tested before `draws`, so an expression that is malformed for this moment
    // reports that error and not the one about drawing.
    TRY(v.expr(e, Moment::EngineAdmission));
    if (draws(e)) return base::fail(base::fmt("a request's {} may not draw", what));
    return {};
  };
  for (std::size_t k = 0; k < r.pools.size(); ++k) {
    const Taking& t = r.pools[k];
    // The reference is checked before anything else uses it, so the duplicate message below prints
    // a pool that has already passed.
    TRY(v.cref(t.pool, p.pools.size(), "pool", Moment::EngineAdmission));
    // Each taking is compared only with those before it, so a pair is examined once. With pools A,
    // B, A the clash is found at k = 2, j = 0.
    for (std::size_t j = 0; j < k; ++j)
      if (r.pools[j].pool == t.pool)
        return base::fail(
            base::fmt("a request takes `{}` twice; take it once", p.show_pool_ref(t.pool)));
    TRY(header(t.units, "units"));
    if (t.reserve)
      TRY(header(*t.reserve, "`reserve`"));
  }
  if (r.reuse) {
    TRY(header(*r.reuse, "`reuse`"));
    // `find` hands back the matching subexpression, or null when there is none, so a `hit` or
    // `loaded` buried deep inside `reuse` is refused as well as one standing alone.
    const CExpr* hit = find(*r.reuse, [](const CExpr& e) {
      const auto* c = std::get_if<CExpr::Ctx>(&e);
      return c && (c->var == CtxVar::Hit || c->var == CtxVar::Loaded);
    });
    // The predicate accepts only `Ctx` nodes, so the `std::get` in the message cannot meet another
    // alternative.
    if (hit)
      return base::fail(
          base::fmt("a request's `reuse` reads `{}`, which the admission computes from it",
                    name(std::get<CExpr::Ctx>(*hit).var)));
  }
  // This one does not go through `header`: its moment is the request's end, and no draw test is
  // applied.
  if (r.cache)
    TRY(v.expr(*r.cache, Moment::RequestEnd));
  if (r.prefix) {
    for (const Segment& seg : *r.prefix) {
      // Key and length obey the same rule, so both go through one loop; whichever fails first ends
      // the check.
      for (const CExpr* part : {&seg.key, &seg.length}) {
        TRY(v.expr(*part, Moment::EngineAdmission));
        if (moves(*part))
          return base::fail(
              "a request's `prefix` segment reads the state, the clock or a draw; a key names "
              "content, an attribute or a number");
      }
    }
  }
  // These two are indices into `p.observes`, unlike the four below, which are attribute slots.
  // With 3 observations, 0 to 2 pass and 3 is refused.
  for (std::size_t obs : {r.records.reused, r.records.prefill})
    if (obs >= p.observes.size())
      return base::fail(base::fmt("a request's record {} is not an observation", obs));
  for (std::size_t slot : {r.records.admitted, r.records.first, r.records.last_reused,
                           r.records.last_prefill})
    TRY(v.attr(slot));
  return {};
}

// The load is read at admission and the save at the request's end, so each amount is validated for
// its own moment. The record and the attribute slots are checked even when the connector neither
// loads nor saves.
base::Status connector_rules(const Program& p, const Validator& v, const CStep& e,
                             const CConnector& c) {
  // False when the engine has no memory or no request, or when no taking has that memory as its
  // base. A connector without a `load` is still accepted then; one with a `load` is refused below.
  bool takes_memory = e.memory && e.request &&
                      std::any_of(e.request->pools.begin(), e.request->pools.end(),
                                  [&](const Taking& t) { return t.pool.base == *e.memory; });
  if (takes_memory) {
    if (c.load) {
      TRY(v.expr(c.load->amount, Moment::EngineAdmission));
      if (reads_loaded(c.load->amount))
        return base::fail(
            "a connector's `load` says what `request.loaded` is: it reads `request.hit`, not "
            "itself");
      if (draws(c.load->amount)) return base::fail("a connector's load may not draw");
      TRY(in_range(c.load->block, p.blocks.size(), "block"));
    }
  } else if (c.load) {
    return base::fail("a connector loads into the engine's memory, which its requests do not take");
  }
  if (c.save) {
    // A save needs some pool to be taken, but not the engine's memory in particular, so this test
    // is looser than the one for `load`.
    if (!e.request || e.request->pools.empty())
      return base::fail(
          "a connector saves before a request gives its pools back, and its requests take none");
    TRY(v.expr(c.save->amount, Moment::RequestEnd));
    TRY(in_range(c.save->block, p.blocks.size(), "block"));
  }
  if (c.record >= p.observes.size())
    return base::fail(base::fmt("a connector's record {} is not an observation", c.record));
  TRY(v.attr(c.loaded));
  TRY(v.attr(c.load_done));
  if (c.from)
    TRY(v.attr(*c.from));
  return v.attr(c.saved);
}

// Called only when a granule is present, and after `engine_rules` has validated the chunk that is
// folded here.
base::Status granule_rules(const Program& p, const CStep& e, const CExpr& granule) {
  const auto* literal = std::get_if<CExpr::Num>(&granule);
  // Only a literal number passes. The test is written as a negated `>` so that NaN is refused
  // together with 0 and negatives, while infinity gets through.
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
  // Applies only when the chunk folds to a constant. Granule 256 with chunk 128 is refused, chunk
  // 256 passes because the comparison is strict, and an infinite granule refuses any positive
  // finite chunk. A constant of 0 or below is not judged here.
  if (auto c = constant(e.chunk); c && *c > 0 && *c < g)
    return base::fail(base::fmt(
        "granule {} with `each at most ({})`: a prompt longer than {1} tokens would never get a "
        "token",
        g, *c));
  // A chunk of max(c, x) is at least c whatever x reads; when c is below the
  // granule, an iteration where x is small gives a long prompt nothing.
  if (const auto* call = std::get_if<CExpr::Call>(&e.chunk); call && call->fun == Fun::Max) {
    // Holds the largest constant among the arguments, and stays empty when none is constant. For
    // max(64, x, 128) it ends at 128, so a granule of 256 is refused and one of 128 passes.
    std::optional<double> m;
    for (const CArg& a : call->args) {
      const auto* x = std::get_if<CArg::Expr>(&a);
      std::optional<double> value = x ? constant(x->expr) : std::nullopt;
      // NaN is skipped because, once stored in `m`, every later `>` against it would be false and
      // a real bound would be lost.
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
  // The three expressions come first because the granule rules read the chunk, which must already
  // be valid by then.
  TRY(v.expr(e.budget, Moment::EngineCap));
  TRY(v.expr(e.chunk, Moment::EngineCap));
  TRY(v.expr(e.cost, Moment::EngineWorker));
  if (e.request)
    TRY(request_rules(p, v, *e.request));
  if (e.connector)
    TRY(connector_rules(p, v, e, *e.connector));
  if (e.granule)
    TRY(granule_rules(p, e, *e.granule));
  if (const auto* by = std::get_if<CServe::By>(&e.serve))
    for (const CExpr& key : by->keys)
      TRY(v.serve_key(key));
  if (e.iteration) {
    if (std::holds_alternative<CServe::ExclusivePrefill>(e.serve))
      return base::fail(
          "`exclusive prefill` with a `scheduler` body (the IR's `iteration`): the rule takes "
          "back decodes already chosen, which a body cannot, and the two would answer one "
          "question twice");
    TRY(v.iteration(index, *e.iteration));
    // One top-level statement that always serves is enough for the whole body. An empty body has
    // none, so it is refused too.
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
    // Null for a fifo or ps stage. The last branch below dereferences it without a test, so it
    // relies on every other kind being a `CStep`.
    const auto* engine = std::get_if<CStep>(&stage.kind);
    auto owned = [&](const base::Error& e) {
      return base::fail(base::fmt("{} `{}`: {}", engine ? "engine" : "stage", stage.name, e.message));
    };
    if (const auto* fifo = std::get_if<CStageKind::Fifo>(&stage.kind)) {
      // The linker refuses it; a stage without servers would never serve.
      if (fifo->servers == 0)
        return owned(base::fail("fifo servers must be a positive integer"));
    } else if (const auto* ps = std::get_if<CStageKind::Ps>(&stage.kind)) {
      if (auto s = v.expr(ps->capacity, Moment::PsCapacity); !s) return owned(s.error());
    } else {
      if (auto s = engine_rules(p, v, i, *engine); !s) return owned(base::fail(s.error()));
      // This range error is returned without the engine's prefix. The connector rules have already
      // seen the index by now, but they only compare it and never index with it.
      if (engine->memory)
        TRY(in_range(*engine->memory, p.pools.size(), "pool"));
    }
  }
  return {};
}

}  // namespace ir
