// Pools placed on devices and engines: the checks made while a pool is read,
// the registration of its placement, and `link_engines`, which joins engines,
// devices and placed pools once the whole program is read.
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "diagnostic/diagnostic.h"
#include "frontend/parser.h"
#include "frontend/parser/lookups.h"

namespace parser {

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

Parsed<void> Parser::check_admitted_by(std::size_t at, std::string_view engine, std::string_view device) {
  if (!device_named(device))
    return err_at(at, base::fmt("{} is not a device: `on ENGINE.DEVICE` is the device the engine runs on",
                                shown(device)));
  const std::optional<std::size_t> e = engine_named(engine);
  if (!e)
    return err_at(at, base::fmt("no engine `{}`: `on ENGINE.DEVICE` names the engine that admits the pool's queue, "
                                "declared above the pool",
                                engine));
  if (engines[*e].device != device)
    return err_at(at, base::fmt("`{}` runs on {}, not {}: `on ENGINE.DEVICE` is the device the engine runs on", engine,
                                shown(engines[*e].device), shown(device)));
  return {};
}

Parsed<device::Taken> Parser::capacity_of(std::size_t name_at, std::size_t at, std::string_view name,
                                          std::string_view owner) {
  if (const std::optional<std::size_t> d = device_named(owner)) {
    const device::DeviceDecl& dev = devices[*d];
    const auto found = resources.find(std::pair(std::string(owner), std::string(name)));
    if (found != resources.end()) {
      if (found->second.time)
        return err_at(name_at, base::fmt("`{}` is a time resource of {}, not a capacity: no pool holds it", name,
                                         shown(owner)));
      return device::Taken{dev.caps[found->second.index].expr, dev.count, dev.family};
    }
    if (!device::engines_on(engines, owner).empty())
      return err_at(name_at, diagnostic::message(diagnostic::Code::PoolNoCapacity,
                                                 base::fmt("{} has no capacity `{}`", shown(owner), name)) +
                                 base::fmt("\nhelp: the device an engine runs on holds one pool, its KV: declare `{}` "
                                           "on no device, above the engine (`pool {0} { cap …; }`)",
                                           name));
    return err_at(name_at, device::no_capacity(shown(owner), device::free_caps(owner, dev.caps, placements), name));
  }
  if (const std::optional<std::size_t> e = engine_named(owner)) {
    const device::EngineDecl& engine = engines[*e];
    // An engine is a family as the device it runs on is.
    device::Taken taken;
    if (const std::optional<std::size_t> d = device_named(engine.device)) {
      taken.count = devices[*d].count;
      taken.family = devices[*d].family;
    }
    for (const device::Capacity& c : engine.caps)
      if (c.name == name) {
        taken.cap = c.expr;
        return taken;
      }
    return err_at(name_at, device::no_capacity(base::fmt("`{}`", owner),
                                               device::free_caps(owner, engine.caps, placements), name));
  }
  // Members of queues are not proposed: a pool outside the queue cannot be on
  // them.
  std::vector<std::string> candidates;
  for (const device::DeviceDecl& d : devices)
    if (d.name.find('.') == std::string::npos) candidates.push_back(d.name);
  for (const device::EngineDecl& e : engines)
    if (e.name.find('.') == std::string::npos) candidates.push_back(e.name);
  const std::optional<std::string> near = diagnostic::suggestion(owner, candidates);
  return err_at(at, base::fmt("no device or engine `{}`: a pool is on one declared before it\nhelp: {}", owner,
                              near ? did_you_mean(*near) : "declare the device or the engine above the pool"));
}

Parsed<void> Parser::pool_on(std::size_t index, std::string name, device::On on) {
  auto key = std::pair(on.owner, name);
  if (placed.contains(key))
    return err_at(on.at, base::fmt("`{}` of {} is declared as a pool twice", name, shown(on.owner)));
  placed.emplace(std::move(key), placements.size());
  placements.push_back(device::PoolOn{std::move(name), std::move(on), index});
  return {};
}

Parsed<void> Parser::link_engines() {
  TRY(place_pools());
  TRY(check_capacities_held());
  return write_waiting();
}

// Who admits each placed pool, and which pool is each engine's KV memory.
Parsed<void> Parser::place_pools() {
  for (const device::PoolOn& p : placements) {
    if (p.index >= program.pools.size()) base::unreachable("a placed pool is in the program");
    ast::PoolDecl& pool = program.pools[p.index];
    const device::On& on = p.on;
    if (engine_named(on.owner)) {
      pool.admit_via = ast::Ref{span_at(on.at), on.owner, std::nullopt};
      continue;
    }
    const std::vector<std::size_t> running = device::engines_on(engines, on.owner);
    if (running.size() > 1)
      return err_at(engines[running[1]].at,
                    base::fmt("two engines on `{}`: who admits its pools would be ambiguous", on.owner));
    // On a device no engine runs on, a pool is admitted as soon as it fits.
    if (running.empty()) continue;
    const device::EngineDecl& e = engines[running[0]];
    ast::StepSpec& spec = step_of(program, e);
    if (spec.memory)
      return err_at(on.at, diagnostic::message(diagnostic::Code::DeviceTwoPools,
                                               base::fmt("`{}` and `{}` are both on `{}`: which is `{}`'s KV would be "
                                                         "a choice the program did not make",
                                                         spec.memory->name, pool.name, on.owner, e.name)) +
                               base::fmt("\nhelp: the device an engine runs on holds one pool, its KV: keep `{}` or "
                                         "`{}` there, and declare the other on no device, above the engine (`pool "
                                         "NAME { cap …; }`)",
                                         spec.memory->name, pool.name));
    spec.memory = ast::Ref{pool.span, pool.name, std::nullopt};
    if (on.via) pool.admit_via = ast::Ref{span_at(on.at), *on.via, std::nullopt};
  }
  return {};
}

// Every capacity of a device or an engine is some pool's.
Parsed<void> Parser::check_capacities_held() const {
  const auto held = [&](std::string_view owner, const std::vector<device::Capacity>& caps) -> Parsed<void> {
    for (const device::Capacity& c : caps)
      if (!placed.contains(std::pair(std::string(owner), c.name)))
        return err_at(c.at, base::fmt("`{}` of {} is no pool: declare {}, or nothing can hold it", c.name,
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
Parsed<void> Parser::write_waiting() {
  for (const device::EngineDecl& e : engines) {
    ast::StepSpec& spec = step_of(program, e);
    if (!device::step_reads(spec, "waiting.count")) continue;
    if (program.stages[e.stage].family)
      return err_at(e.at, base::fmt("`{}` is a family, and its `waiting.count` would read every member's queues, "
                                    "which no member's engine may: count a member's own with `queued(…)` where it "
                                    "has an index",
                                    e.name));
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

}  // namespace parser
