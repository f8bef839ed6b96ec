// What an engine's scheduler means as the parser hands over what it read: a
// `let` of the schedule, and the schedule read whole, which a statement and
// one cap per run make, with `let`s read only in its caps. The two standard
// forms settle into serving policies the engine runs without a body.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/words.h"

namespace checker {

namespace {

using device::SStmt;

constexpr std::string_view kCannotNameLetHere = "`{}` cannot name a `let` here";
constexpr std::string_view kSchedulerNeedsStatementWhat = "a scheduler needs a statement: what the iteration does";
constexpr std::string_view kLetScheduleReadIteration =
    "`{}` is a `let` of the schedule, read as the iteration starts: it is read only in "
    "`each at most`; name an expression read where it stands, as `only (p)` is, with "
    "`def {0}() { … }`, read as `{0}()`";
constexpr std::string_view kScheduleEachMostDiffer =
    "the schedule's `each at most` differ, or some statements have one and others not: an iteration "
    "has one cap per run";
constexpr std::string_view kExclusivePrefillTakesBack =
    "`exclusive prefill` takes back decodes already chosen, which a body cannot write: its schedule "
    "is `exclusive prefill; admit waiting while (running.preempted == 0);`";
constexpr std::string_view kInfInsideEachMost =
    "`inf` inside an `each at most`'s arithmetic: no cap is an outcome of `inf` as a whole";

// The cap a statement carries, if it is one that may.
std::optional<ast::Expr>* cap_of(SStmt& s) {
  if (auto* serve = std::get_if<SStmt::Serve>(&s)) return &serve->cap;
  if (auto* admit = std::get_if<SStmt::Admit>(&s)) return &admit->cap;
  if (auto* exclusive = std::get_if<SStmt::ExclusivePrefill>(&s)) return &exclusive->cap;
  return nullptr;
}

bool same_caps(const std::vector<const std::optional<ast::Expr>*>& caps) {
  return std::all_of(caps.begin(), caps.end(), [&](const std::optional<ast::Expr>* cap) {
    const std::optional<ast::Expr>& first = *caps.front();
    if (cap->has_value() != first.has_value()) return false;
    return !first || ast::same_syntax(**cap, *first);
  });
}

}  // namespace

Parsed<void> Model::schedule_let(std::size_t at, std::string_view engine, std::span<const ExprAt> lets,
                                 std::string_view name) {
  if (lang::is_reserved(name) || holds(lets, name)) return err_at(at, base::fmt(kCannotNameLetHere, name));
  return declare(Scope{Scope::Kind::Schedule, std::string(engine)}, at, std::string(name), DeclKind::Let);
}

Parsed<void> Model::settle_schedule(ast::StepSpec& spec, std::size_t at, std::size_t base, std::vector<ExprAt> written,
                                    std::vector<SStmt> stmts) {
  if (stmts.empty()) return err_at(at, std::string(kSchedulerNeedsStatementWhat));
  // Each `let` sees the ones before it, written out; a copy that fails is the
  // `let`'s being written.
  Bound lets;
  for (ExprAt& let : written) {
    TRY(substitute_in(let.expr, base, lets, let.at));
    lets.add(ast::NamedExpr{std::move(let.name), std::move(let.expr)}, let.at);
  }
  if (const std::optional<std::string> read = device::first_let_read(stmts, lets.bindings))
    return err_at(at, base::fmt(kLetScheduleReadIteration, *read));
  std::optional<ParseError> failed;
  device::visit_mut(stmts, [&](SStmt& s, std::size_t level) {
    std::optional<ast::Expr>* cap = cap_of(s);
    if (!cap || !*cap) return true;
    Parsed<void> done = substitute_in(**cap, base + level, lets);
    if (done) return true;
    failed = std::move(done).take_error();
    return false;
  });
  if (failed) return *failed;
  const std::vector<const std::optional<ast::Expr>*> caps = device::caps(stmts);
  if (!same_caps(caps))
    return err_at(at, std::string(kScheduleEachMostDiffer));
  if (!caps.empty() && *caps.front()) {
    if (device::inf_inside(**caps.front())) return err_at(at, std::string(kInfInsideEachMost));
    spec.chunk = **caps.front();
  }
  // The two standard forms are serving policies, which the engine runs
  // without a body.
  auto* admit = stmts.size() == 2 ? std::get_if<SStmt::Admit>(&stmts[1]) : nullptr;
  if (admit && admit->gate && device::not_preempted(*admit->gate)) {
    if (auto* serve = std::get_if<SStmt::Serve>(&stmts[0])) {
      const bool one_only =
          serve->only ? admit->only && ast::same_syntax(*serve->only, *admit->only) : !admit->only.has_value();
      if (one_only) {
        spec.serve = serve->by ? std::move(*serve->by) : ast::Serve{ast::Serve::Unordered{}};
        if (serve->only) spec.schedule = ast::Schedule::Expr{std::move(*serve->only)};
        return {};
      }
    }
    if (std::holds_alternative<SStmt::ExclusivePrefill>(stmts[0]) && !admit->only) {
      spec.serve = ast::Serve::ExclusivePrefill{};
      return {};
    }
  }
  if (device::exclusive_present(stmts))
    return err_at(at, std::string(kExclusivePrefillTakesBack));
  spec.schedule = ast::Schedule::Iteration{device::kernel(std::move(stmts))};
  return {};
}

}  // namespace checker
