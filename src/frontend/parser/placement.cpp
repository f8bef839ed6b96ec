// Pools placed on devices and engines: the checks made while a pool is read
// and the registration of its placement, which the checks after parsing join
// with the engines (checks/link_engines.cpp).
#include <optional>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "diagnostic/diagnostic.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

namespace device = checker::device;
using checker::did_you_mean;

namespace {

constexpr std::string_view kNoCapacity = "{} has no capacity `{}`";
// One argument fills both placeholders: `{}` takes the pool's name and `{0}` repeats it inside the
// example declaration.
constexpr std::string_view kEngineDeviceHelp =
    "\nhelp: the device an engine runs on holds one pool, its KV: declare `{}` "
    "on no device, above the engine (`pool {0} { cap …; }`)";
constexpr std::string_view kQuoted = "`{}`";
constexpr std::string_view kDeclareOwnerAbove = "declare the device or the engine above the pool";
constexpr std::string_view kNotADevice =
    "{} is not a device: `on ENGINE.DEVICE` is the device the engine runs on";
constexpr std::string_view kNoEngineToPlaceOn =
    "no engine `{}`: `on ENGINE.DEVICE` names the engine that admits the pool's queue, "
    "declared above the pool";
constexpr std::string_view kRunsOnAnotherDevice =
    "`{}` runs on {}, not {}: `on ENGINE.DEVICE` is the device the engine runs on";
constexpr std::string_view kTimeResourceCapacityPool =
    "`{}` is a time resource of {}, not a capacity: no pool holds it";
constexpr std::string_view kDeviceEnginePoolOne =
    "no device or engine `{}`: a pool is on one declared before it\nhelp: {}";
constexpr std::string_view kDeclaredPoolTwice = "`{}` of {} is declared as a pool twice";

}  // namespace

using device::shown;

// Checks `on ENGINE.DEVICE` in the order device, engine, then the pair, so a wrong name is
// reported as itself and not as a mismatch. The order also matters for the code: the last test
// indexes `model.engines` with the id that the second one found.
Parsed<void> Parser::check_admitted_by(std::size_t at, std::string_view engine, std::string_view device) {
  if (!model.device_named(device))
    return model.err_at(at, base::fmt(kNotADevice, shown(device)));
  const std::optional<checker::EngineId> e = model.engine_named(engine);
  if (!e)
    return model.err_at(at, base::fmt(kNoEngineToPlaceOn, engine));
  if (model.engines[*e].device != device)
    return model.err_at(at, base::fmt(kRunsOnAnotherDevice, engine, shown(model.engines[*e].device), shown(device)));
  return {};
}

// Finds the capacity called `name` on `owner`, which is tried as a device first and as an engine
// second. What comes back also carries the owner's count and family. Two positions are passed
// because the errors differ in place: a missing capacity is reported at the pool's name, an
// unknown owner at the name after `on`.
Parsed<device::Taken> Parser::capacity_of(std::size_t name_at, std::size_t at, std::string_view name,
                                          std::string_view owner) {
  if (const std::optional<checker::DeviceId> d = model.device_named(owner)) {
    const device::DeviceDecl& dev = model.devices[*d];
    // Time resources and capacities share this map, keyed by owner and name. The entry's `index`
    // is used on `dev.caps` only after `time` has been ruled out.
    const auto found = model.resources.find(std::pair(std::string(owner), std::string(name)));
    if (found != model.resources.end()) {
      if (found->second.time)
        return model.err_at(name_at, base::fmt(kTimeResourceCapacityPool, name, shown(owner)));
      return device::Taken{dev.caps[found->second.index].expr, dev.count, dev.family};
    }
    // A device that runs an engine gets its own coded error with the help on where to declare the
    // pool. Other devices get the error built from their free capacities.
    if (!model.engines_on(owner).empty())
      return model.err_at(name_at, diagnostic::Coded{diagnostic::Code::PoolNoCapacity,
                                               base::fmt(kNoCapacity, shown(owner), name) +
                                                   base::fmt(kEngineDeviceHelp, name)});
    return model.err_at(name_at,
                        device::no_capacity(shown(owner), device::free_caps(owner, dev.caps, model.placements), name));
  }
  if (const std::optional<checker::EngineId> e = model.engine_named(owner)) {
    const device::EngineDecl& engine = model.engines[*e];
    // An engine is a family as the device it runs on is.
    device::Taken taken;
    // An engine's capacities have no count of their own, so the device supplies it: on a device of
    // 4 members the pool gets count 4. If no device has that name, `taken` keeps its initial count
    // and family.
    if (const std::optional<checker::DeviceId> d = model.device_named(engine.device)) {
      taken.count = model.devices[*d].count;
      taken.family = model.devices[*d].family;
    }
    for (const device::Capacity& c : engine.caps)
      if (c.name == name) {
        taken.cap = c.expr;
        return taken;
      }
    return model.err_at(name_at, device::no_capacity(base::fmt(kQuoted, owner),
                                               device::free_caps(owner, engine.caps, model.placements), name));
  }
  // Members of queues are not proposed: a pool outside the queue cannot be on
  // them.
  std::vector<std::string> candidates;
  for (const device::DeviceDecl& d : model.devices)
    if (d.name.find('.') == std::string::npos) candidates.push_back(d.name);
  for (const device::EngineDecl& e : model.engines)
    if (e.name.find('.') == std::string::npos) candidates.push_back(e.name);
  // Without a close enough name the help falls back to the general advice on declaring the owner
  // first.
  const std::optional<std::string> near = diagnostic::suggestion(owner, candidates);
  return model.err_at(at, base::fmt(kDeviceEnginePoolOne, owner,
                              near ? did_you_mean(*near) : std::string(kDeclareOwnerAbove)));
}

// Records that pool `index` sits on `on.owner` under `name`. The key leaves out `on.via`, so a
// pool placed through an engine and one placed directly on the same device under the same name
// count as duplicates.
Parsed<void> Parser::pool_on(std::size_t index, std::string name, device::On on) {
  // The key copies both strings, since `name` and `on` are moved into the placement below.
  auto key = std::pair(on.owner, name);
  if (model.placed.contains(key))
    return model.err_at(on.at, base::fmt(kDeclaredPoolTwice, name, shown(on.owner)));
  // The map stores the position the placement is about to take, so this must run before the
  // push_back. With 3 placements recorded, the new key maps to 3.
  model.placed.emplace(std::move(key), model.placements.size());
  model.placements.push_back(device::PoolOn{std::move(name), std::move(on), index});
  return {};
}

}  // namespace parser
