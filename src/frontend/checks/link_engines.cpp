// Engines, devices and placed pools joined once the whole program is read:
// who admits each placed pool, which pool is each engine's KV memory, every
// capacity held by a pool, and each engine's `waiting.count` written out.
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "diagnostic/diagnostic.h"
#include "frontend/checks/checks.h"
#include "frontend/checker/lookups.h"

namespace checks {

namespace {

constexpr std::string_view kTwoEnginesWhoAdmits = "two engines on `{}`: who admits its pools would be ambiguous";
constexpr std::string_view kPoolDeclareNothingCan = "`{}` of {} is no pool: declare {}, or nothing can hold it";
constexpr std::string_view kFamilyWaitingCountWould =
    "`{}` is a family, and its `waiting.count` would read every member's queues, "
    "which no member's engine may: count a member's own with `queued(…)` where it "
    "has an index";
constexpr std::string_view kDeviceTwoPools =
    "`{}` and `{}` are both on `{}`: which is `{}`'s KV would be "
    "a choice the program did not make";
constexpr std::string_view kDeviceTwoPoolsHelp =
    "\nhelp: the device an engine runs on holds one pool, its KV: keep `{}` or "
    "`{}` there, and declare the other on no device, above the engine (`pool "
    "NAME { cap …; }`)";

}  // namespace

using namespace checker;

namespace {

using device::shown;

// The clauses of the engine `e`, whose declaration made its stage a step.
ast::StepSpec& step_of(ast::Program& program, const device::EngineDecl& e) {
  if (e.stage >= program.stages.size()) base::unreachable("an engine's stage is in the program");
  auto* step = std::get_if<ast::StageKind::Step>(&program.stages[e.stage].kind);
  if (!step) base::unreachable("an engine is a step stage");
  return *step->spec;
}

}  // namespace

Parsed<void> Checks::link_engines() {
  TRY(place_pools());
  TRY(check_capacities_held());
  return write_waiting();
}

// Who admits each placed pool, and which pool is each engine's KV memory.
Parsed<void> Checks::place_pools() {
  for (const device::PoolOn& p : placements) {
    if (p.index >= program.pools.size()) base::unreachable("a placed pool is in the program");
    ast::PoolDecl& pool = program.pools[p.index];
    const device::On& on = p.on;
    if (engine_named(on.owner)) {
      pool.admit_via = ast::Ref{span_at(on.at), on.owner, std::nullopt};
      continue;
    }
    const std::span<const checker::EngineId> running = engines_on(on.owner);
    if (running.size() > 1)
      return err_at(engines[running[1]].at, base::fmt(kTwoEnginesWhoAdmits, on.owner));
    // On a device no engine runs on, a pool is admitted as soon as it fits.
    if (running.empty()) continue;
    const device::EngineDecl& e = engines[running[0]];
    ast::StepSpec& spec = step_of(program, e);
    if (spec.memory)
      return err_at(on.at, diagnostic::Coded{diagnostic::Code::DeviceTwoPools,
                                             base::fmt(kDeviceTwoPools, spec.memory->name, pool.name, on.owner,
                                                       e.name) +
                                                 base::fmt(kDeviceTwoPoolsHelp, spec.memory->name, pool.name)});
    spec.memory = ast::Ref{pool.span, pool.name, std::nullopt};
    if (on.via) pool.admit_via = ast::Ref{span_at(on.at), *on.via, std::nullopt};
  }
  return {};
}

// Every capacity of a device or an engine is some pool's.
Parsed<void> Checks::check_capacities_held() const {
  const auto held = [&](std::string_view owner, const std::vector<device::Capacity>& caps) -> Parsed<void> {
    for (const device::Capacity& c : caps)
      if (!placed.contains(std::pair(std::string(owner), c.name)))
        return err_at(c.at, base::fmt(kPoolDeclareNothingCan, c.name,
                                      shown(owner), device::pool_on_as_written(c.name, owner)));
    return {};
  };
  for (const device::DeviceDecl& d : devices)
    TRY(held(d.name, d.caps));
  for (const device::EngineDecl& e : engines)
    TRY(held(e.name, e.caps));
  return {};
}

// Each engine's `waiting.count` becomes the sum of `queued` over the pools it
// admits. The sum is written wherever the name is read, so each copy is
// charged to the copy budget and held to the nesting limit, at the engine's
// declaration.
Parsed<void> Checks::write_waiting() {
  for (const device::EngineDecl& e : engines) {
    ast::StepSpec& spec = step_of(program, e);
    if (!device::step_reads(spec, "waiting.count")) continue;
    if (program.stages[e.stage].family)
      return err_at(e.at, base::fmt(kFamilyWaitingCountWould, e.name));
    // The sum over n members reaches n levels, so past the limit every place
    // that reads it is too deep; it is not written out then.
    std::size_t members = 0;
    for (const ast::PoolDecl& p : program.pools)
      if (p.admit_via && p.admit_via->name == e.name) members += p.family ? p.count : 1;
    if (members > kMaxDepth) return too_deep(e.at);
    Bound sum;
    sum.add(ast::NamedExpr{"waiting.count", device::waiting_sum(device::admitted(program.pools, e.name))}, e.at);
    std::optional<ParseError> failed;
    device::substitute_step(spec, [&](ast::Expr& x, std::size_t level) {
      Parsed<void> written = substitute_in(x, level, sum, e.at);
      if (!written) failed = std::move(written).take_error();
      return !failed;
    });
    if (failed) return *failed;
  }
  return {};
}

}  // namespace checks
