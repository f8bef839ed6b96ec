// An engine's clauses into the step every member of it carries: the token
// budget, the worker's cost, the per-run cap, the prefill granule, the serve
// order, the memory pool, the scheduler and the request clause, and the
// session attributes through which the engine reports on its requests.
#include "frontend/link/engine.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/panic.h"

namespace linker {

namespace {

using E = ast::Expr;
using ir::CExpr;
using ir::Exprs;

constexpr std::string_view kGranuleLabel = "engine `{}`: granule";
constexpr std::string_view kGranule =
    "engine `{}`: granule {}: a prefill takes a multiple of it, so it is above 0 (`inf` for whole or nothing)";
constexpr std::string_view kSetByNothing =
    "engine `{}`: register `{}` is set by nothing: a schedule that sets it is written with `set {} = …;`";
constexpr std::string_view kNotRegister =
    "engine `{}`: `set {}` in its schedule: not one of its registers; a schedule sets a register, not a session "
    "attribute (declare it with `state {1} = …;`)";
constexpr std::string_view kOthersRegister =
    "engine `{}`: `set {}` in its schedule: the register is another engine's; a schedule sets its own engine's";

// The per-run cap: 0 would read as no cap at all, so no run may be given 0
// or below.
constexpr std::string_view kCapExplained =
    "an `each at most` is a constant, `inf`, or `max(k, e)` with `k` a constant above 0, so that no run is given 0 "
    "or below, which the kernel reads as no cap; its condition may read the iteration (write the `?:` outermost: "
    "`c ? 8 : 16`, not `(c ? 4 : 8) * 2`)";
constexpr std::string_view kCapNothing =
    "engine `{}`: `each at most ({})`: a run would be given nothing, and the kernel reads 0 as no cap; no cap is "
    "written `inf`";
constexpr std::string_view kCapMin =
    "engine `{}`: `each at most (min(…))` could give a run 0 or below; a cap that shrinks writes its floor: "
    "`max(1, min(k, e))`; {}";
constexpr std::string_view kCapOther = "engine `{}`: {}";
constexpr std::string_view kCapMaxInf =
    "engine `{}`: `each at most (max(inf, …))` is no cap whatever it reads; write `inf`";
constexpr std::string_view kCapMaxLow = "engine `{0}`: `each at most (max({1}, …))`: a run could be given {1}; {2}";

constexpr std::string_view kExclusiveInBody = "the parser refuses `exclusive prefill` in a body";

// Strips the location wrappers, however deep they are nested, so that a call can be recognised by
// its form. The result refers into `e`, which must outlive it.
const ast::Expr& unlocated(const ast::Expr& e) {
  const ast::Expr* at = &e;
  while (const auto* n = std::get_if<E::Located>(at)) at = &*n->inner;
  return *at;
}

// Lowers one scheduler statement. The `std::get` at the end relies on `Set` being what remains, so
// a new kind of statement needs its own test before it. An `If` goes back through `iteration` with
// the same `engine` and `stage`, so a `set` in a branch is held to the same rule as one at the
// top.
Folding<ir::CIter> iter_stmt(Linker& l, const ast::IterStmt& s, std::string_view engine, std::size_t stage) {
  if (const auto* n = std::get_if<ast::IterStmt::Serve>(&s)) {
    ir::CIter::Serve out;
    ASSIGN_OR_RETURN(std::optional<CExpr> only, l.optional_expr(n->only));
    out.only = std::move(only);
    if (n->by) {
      // The order is lowered by the function that lowers the engine's own, and the keys are then
      // taken out of it. An order without keys has no place here, so meeting one is a broken
      // promise of the parser and not a user's error.
      ASSIGN_OR_RETURN(ir::CServe by, serve(l, *n->by));
      auto* keys = std::get_if<ir::CServe::By>(&by);
      if (!keys) base::unreachable(kExclusiveInBody);
      out.by = std::move(keys->keys);
    }
    return ir::CIter{std::move(out)};
  }
  if (const auto* n = std::get_if<ast::IterStmt::Admit>(&s)) {
    ir::CIter::Admit out;
    ASSIGN_OR_RETURN(std::optional<CExpr> only, l.optional_expr(n->only));
    out.only = std::move(only);
    ASSIGN_OR_RETURN(std::optional<CExpr> gate, l.optional_expr(n->gate));
    out.gate = std::move(gate);
    return ir::CIter{std::move(out)};
  }
  if (const auto* n = std::get_if<ast::IterStmt::If>(&s)) {
    ASSIGN_OR_RETURN(CExpr test, l.expr(n->test));
    ASSIGN_OR_RETURN(std::vector<ir::CIter> then, iteration(l, n->then, engine, stage));
    ASSIGN_OR_RETURN(std::vector<ir::CIter> otherwise, iteration(l, n->otherwise, engine, stage));
    return ir::CIter{ir::CIter::Branch{std::move(test), std::move(then), std::move(otherwise)}};
  }
  const auto& set = std::get<ast::IterStmt::Set>(s);
  // The name is first looked up among the registers of all engines and then held to this engine's
  // stage, so that an unknown name and another engine's register get different messages.
  const auto it = l.register_index.find(set.reg);
  if (it == l.register_index.end()) return error(base::fmt(kNotRegister, engine, set.reg));
  if (l.registers[it->second].stage != stage) return error(base::fmt(kOthersRegister, engine, set.reg));
  ASSIGN_OR_RETURN(CExpr value, l.expr(set.value));
  return ir::CIter{ir::CIter::Set{it->second, std::move(value)}};
}

}  // namespace

Folding<ir::CServe> serve(Linker& linker, const ast::Serve& order) {
  if (std::holds_alternative<ast::Serve::Unordered>(order)) return ir::CServe{ir::CServe::By{}};
  if (std::holds_alternative<ast::Serve::DecodeFirst>(order)) {
    // Decoding requests first: `decoding ? 0 : 1`.
    Exprs keys;
    keys.emplace_back(CExpr::Cond{CExpr{CExpr::Ctx{ir::CtxVar::Decoding}}, CExpr{CExpr::Num{0}}, CExpr{CExpr::Num{1}}});
    return ir::CServe{ir::CServe::By{std::move(keys)}};
  }
  if (const auto* by = std::get_if<ast::Serve::By>(&order)) {
    ASSIGN_OR_RETURN(Exprs keys, linker.exprs(by->keys));
    return ir::CServe{ir::CServe::By{std::move(keys)}};
  }
  // What remains is exclusive prefill, the one form that does not come out as `By`; `iter_stmt`
  // tells it apart by that.
  return ir::CServe{ir::CServe::ExclusivePrefill{}};
}

// The first statement that fails ends the lowering with its error, and what was lowered before it
// is dropped. An empty list gives an empty result.
Folding<std::vector<ir::CIter>> iteration(Linker& linker, const std::vector<ast::IterStmt>& stmts,
                                          std::string_view engine, std::size_t stage) {
  std::vector<ir::CIter> out;
  out.reserve(stmts.size());
  for (const ast::IterStmt& s : stmts) {
    ASSIGN_OR_RETURN(ir::CIter lowered, iter_stmt(linker, s, engine, stage));
    out.push_back(std::move(lowered));
  }
  return out;
}

// The size of the engine's family. A name that is no stage counts as 1, like a single engine, and
// is no error here.
std::size_t Linker::members(std::string_view engine) const {
  const auto it = stages.find(engine);
  return it == stages.end() ? 1 : it->second.family.count;
}

// Splits a cap along its outermost `?:` and has `cap_value` judge each value by itself. `at`
// follows the innermost location passed on the way, so that an error points at the branch at
// fault. For `c ? 8 : 16` with `c` read in the iteration, `cap_cond` keeps the test and
// `cap_value` sees 8 and then 16.
Folding<CExpr> Linker::per_run_cap(const ast::Expr& x, std::string_view engine,
                                   std::optional<diagnostic::Span> at) {
  if (const auto* n = std::get_if<E::Located>(&x)) return per_run_cap(*n->inner, engine, n->span);
  if (const auto* n = std::get_if<E::Cond>(&x)) return cap_cond(*n, engine, at);
  return cap_value(x, engine, at);
}

Folding<CExpr> Linker::cap_cond(const ast::Expr::Cond& n, std::string_view engine,
                                std::optional<diagnostic::Span> at) {
  // A condition known before the run picks its branch; the other one is
  // never examined.
  const std::size_t before = aggregate_terms;
  // A NaN test does not count as known and is lowered below. When a branch is picked, the terms
  // charged by the evaluation stay charged, since the test is then not lowered. `0 ? 0 : 8` gives
  // 8, although a cap of 0 would be refused.
  if (Folding<double> c = eval_const(*n.test); c && !std::isnan(*c))
    return per_run_cap(*c != 0 ? *n.then : *n.otherwise, engine, at);
  // Its terms are charged by the lowering instead.
  aggregate_terms = before;
  Folding<CExpr> test = expr(*n.test);
  if (!test) return placed(std::move(test).take_error(), at);
  // Either branch may be taken in the run, so both are judged: `c ? 0 : 8` is refused for its 0.
  ASSIGN_OR_RETURN(CExpr then, per_run_cap(*n.then, engine, at));
  ASSIGN_OR_RETURN(CExpr otherwise, per_run_cap(*n.otherwise, engine, at));
  return CExpr{CExpr::Cond{std::move(*test), std::move(then), std::move(otherwise)}};
}

// Accepts a constant above 0, or a `max` of two arguments with a constant floor above 0. The value
// is lowered first whatever its form, so an error inside the expression is reported before one
// about the shape of the cap.
Folding<CExpr> Linker::cap_value(const ast::Expr& x, std::string_view engine, std::optional<diagnostic::Span> at) {
  const std::size_t before = aggregate_terms;
  Folding<CExpr> lowered = expr(x);
  if (!lowered) return placed(std::move(lowered).take_error(), at);
  // The lowering charged the terms; folding what it lowered charges nothing
  // more.
  const std::size_t after = aggregate_terms;
  // Each trial starts from the count before the lowering and puts back the count after it. Without
  // the first step the terms would be counted twice while folding; without the second the total
  // would depend on how many arguments were tried.
  const auto refold = [&](const ast::Expr& e) {
    aggregate_terms = before;
    Folding<double> v = eval_const(e);
    aggregate_terms = after;
    return v;
  };
  if (Folding<double> v = refold(x)) {
    // `inf` goes into the program as 0, which the kernel reads as no cap; a 0 that was written
    // must therefore be refused and not passed on. 8 stays 8, while 0, -1 and NaN fail this test.
    if (*v > 0) return CExpr{CExpr::Num{std::isinf(*v) ? 0 : *v}};
    return error(base::fmt(kCapNothing, engine, *v), at);
  }
  const auto* call = std::get_if<E::Call>(&unlocated(x));
  // `min(8, e)` falls with `e` whatever its constant is, so it gets a message that shows how to
  // add a floor. A `min` that folds to a number was settled above.
  if (call && call->name == "min") return error(base::fmt(kCapMin, engine, kCapExplained), at);
  // `(c ? 4 : 8) * 2` ends here when `c` is not known: its `?:` lies inside the product, where
  // `per_run_cap` does not split it. So does a `max` of three arguments.
  if (!call || call->name != "max" || call->args.size() != 2)
    return error(base::fmt(kCapOther, engine, kCapExplained), at);
  // The floor is the first argument known before the run.
  std::optional<double> floor;
  for (const ast::Arg& a : call->args) {
    // A bare name is read as that name; a member of a family is no number.
    const ast::Ref* ref = std::get_if<ast::Ref>(&a);
    if (ref && ref->index) continue;
    Folding<double> k = ref ? refold(E::Var{ref->name, ref->source}) : refold(std::get<ast::Expr>(a));
    if (k) {
      // Either position may hold the floor: in `max(e, 4)` the first argument does not fold and is
      // passed over, and 4 is taken.
      floor = *k;
      break;
    }
  }
  if (!floor) return error(base::fmt(kCapOther, engine, kCapExplained), at);
  // Tested before the sign, because `inf` is above 0 and would pass the next check.
  if (*floor == std::numeric_limits<double>::infinity()) return error(base::fmt(kCapMaxInf, engine), at);
  // Written as a negation so that a NaN floor is refused along with 0 and the negative ones.
  if (!(*floor > 0)) return error(base::fmt(kCapMaxLow, engine, *floor, kCapExplained), at);
  // The whole `max` is kept, as its other argument is read in the run. `max(1, min(8, e))` passes
  // with the floor 1, and its inner `min` is not judged.
  return lowered;
}

// The clauses are lowered in a fixed order and the first failure is returned, so a bad budget is
// reported before a bad cap. A clause that is not written leaves its field as it was constructed.
Folding<EngineStep> Linker::engine_step(const ast::StageDecl& d, const ast::StepSpec& spec) {
  EngineStep out;
  ir::CStep& step = out.step;
  ASSIGN_OR_RETURN(CExpr budget, expr(spec.budget));
  step.budget = std::move(budget);
  ASSIGN_OR_RETURN(CExpr cost, expr(spec.cost));
  step.cost = std::move(cost);
  ASSIGN_OR_RETURN(CExpr chunk, per_run_cap(spec.chunk, d.name, std::nullopt));
  step.chunk = std::move(chunk);
  if (spec.granule) {
    ASSIGN_OR_RETURN(double granule, eval_const_named(*spec.granule, [&] { return base::fmt(kGranuleLabel, d.name); }));
    // The negation refuses NaN as well as 0 and negative values, and lets `inf` through.
    if (!(granule > 0)) return error(base::fmt(kGranule, d.name, granule));
    step.granule = CExpr{CExpr::Num{granule}};
  }
  ASSIGN_OR_RETURN(ir::CServe order, serve(*this, spec.serve));
  step.serve = std::move(order);
  if (spec.request) {
    // A bare pool family of as many members as the engine is the member's
    // own while the clause is lowered.
    family_members = members(d.name);
    Folding<ir::CRequest> request = engine_request(*spec.request, d.name);
    // The error is looked at after this reset. Returning straight from the call would leave
    // `family_members` set for whatever is lowered next.
    family_members.reset();
    if (!request) return std::move(request).take_error();
    step.request = std::move(*request);
  }
  // The connector's hooks read these; the connector itself is lowered once
  // every stage exists.
  if (spec.connector)
    for (std::string_view what : {"loaded", "saved", "load_done"}) attr(base::fmt("{}.{}", d.name, what));
  if (spec.memory) {
    ASSIGN_OR_RETURN(Family memory, pool_span(*spec.memory));
    out.memory = memory;
  }
  // A scheduler body returns before the check on registers below, since its own `set` statements
  // can write them.
  if (const auto* body = std::get_if<ast::Schedule::Iteration>(&spec.schedule)) {
    // The engine must already stand in `stages`: the base index of its family is what `iter_stmt`
    // compares a register's stage with.
    ASSIGN_OR_RETURN(std::vector<ir::CIter> iter,
                     iteration(*this, body->stmts, d.name, stages.find(d.name)->second.family.base));
    step.iteration = std::move(iter);
    return out;
  }
  // Without a body no statement can set a register, so declaring one is an error. The message
  // names the first one declared.
  if (!spec.state.empty()) {
    const std::string& reg = spec.state.front().name;
    return error(base::fmt(kSetByNothing, d.name, reg, reg));
  }
  if (const auto* form = std::get_if<ast::Schedule::Expr>(&spec.schedule)) {
    ASSIGN_OR_RETURN(CExpr only, expr(form->only));
    // Serve the running requests and admit waiting ones under one condition;
    // admission waits while a running request was preempted.
    CExpr not_preempted{CExpr::Unary{ir::UnOp::Not, CExpr{CExpr::Ctx{ir::CtxVar::Preempted}}}};
    std::vector<ir::CIter> two;
    // `only` is copied here and moved into the admission after it. In the other order the serve
    // would get a moved-from condition.
    two.emplace_back(ir::CIter::Serve{only, std::nullopt});
    two.emplace_back(ir::CIter::Admit{std::move(only), std::move(not_preempted)});
    step.iteration = std::move(two);
  }
  return out;
}

// Must run between the setting and the reset of `family_members` in `engine_step`, on which the
// pool names in these clauses depend.
Folding<ir::CRequest> Linker::engine_request(const ast::RequestSpec& r, std::string_view engine) {
  ir::CRequest out;
  ASSIGN_OR_RETURN(std::vector<ir::Taking> pools, request_clauses(r.pools));
  out.pools = std::move(pools);
  if (r.prefix) {
    ASSIGN_OR_RETURN(std::vector<ir::Segment> prefix, request_clauses(*r.prefix));
    out.prefix = std::move(prefix);
  }
  ASSIGN_OR_RETURN(std::optional<CExpr> reuse, optional_expr(r.reuse));
  out.reuse = std::move(reuse);
  ASSIGN_OR_RETURN(std::optional<CExpr> cache, optional_expr(r.cache));
  out.cache = std::move(cache);
  // The observations come once every connector is lowered.
  out.records.admitted = attr(base::fmt("{}.admitted", engine));
  // The attributes are not all named like the fields: for an engine `gpu`, `last_reused` is
  // `gpu.reused` and `last_prefill` is `gpu.prefill`.
  out.records.first = attr(base::fmt("{}.first", engine));
  out.records.last_reused = attr(base::fmt("{}.reused", engine));
  out.records.last_prefill = attr(base::fmt("{}.prefill", engine));
  return out;
}

}  // namespace linker
