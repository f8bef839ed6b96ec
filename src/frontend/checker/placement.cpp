// Pools placed on devices and engines: what a placement means as the parser
// reads it, and its registration, which the checks after parsing join with
// the engines (checks/link_engines.cpp).
#include <optional>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "diagnostic/diagnostic.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kWorkloadFilePoolOwn =
    "a workload file's pool is its own: `pool NAME { cap …; }`, on no device or engine, which are the "
    "deployment file's";
constexpr std::string_view kPoolDeviceEngineFamily =
    "a pool on a device or an engine is a family as its owner is: write no `[N]` (a family of engines "
    "is a queue family, `queue Q[N]`)";
// The two `{}` take the owner, then the pool, and `{0}` repeats the owner: pool `kv` on queue
// `q`'s engine is told to write `pool kv on q` in queue `q`.
constexpr std::string_view kQueueEngineAdmitsQueue =
    "`{}` is a queue's engine, which admits the queue's own pools: declare `pool {} "
    "on {0}` in queue `{0}`";
constexpr std::string_view kQueuePoolOwnDevice =
    "a queue's pool is on its own device or its engine: `{}` is not a device or the "
    "engine of queue `{}`; write `on DEVICE` for a `device` above, or `on {1}`";
constexpr std::string_view kNoCapacity = "{} has no capacity `{}`";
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

// `counted` says the pool was written with `[N]`. Lines past `paired->boundary` are the workload
// file's, and that refusal comes first: there no placement is right, with or without a count.
Parsed<void> Model::placeable(std::size_t name_at, bool counted) const {
  if (paired && tokens[name_at].line > paired->boundary)
    return err_at(name_at, std::string(kWorkloadFilePoolOwn));
  if (counted) return err_at(name_at, std::string(kPoolDeviceEngineFamily));
  return {};
}

// Resolves the owner as written, then asks `capacity_of` what the pool takes from it. `on.owner`
// is rewritten in place: inside queue `q`, `on gpu` leaves here as `q.gpu`, the full name that
// `place_pool` needs for its key.
Parsed<device::Taken> Model::placed_on(std::size_t name_at, std::string_view pool, device::On& on) const {
  if (const std::optional<QueueId> queue = reading.queue(); !queue) {
    // A queue's engine bears the queue's name, so an owner that is both a queue and an engine is
    // one that only the queue's own pools may use.
    if (queue_index(on.owner) && engine_named(on.owner))
      return err_at(on.at, base::fmt(kQueueEngineAdmitsQueue, on.owner, pool));
  } else {
    const std::string& own = queues[*queue].name;
    std::string inside = base::fmt("{}.{}", own, on.owner);
    // The queue's own device is tried before its engine. The two cannot both match, since
    // `queue_device` refuses a device named as its queue.
    if (device_named(inside)) {
      on.owner = std::move(inside);
    } else if (on.owner != own) {
      return err_at(on.at, base::fmt(kQueuePoolOwnDevice, on.owner, own));
    }
  }
  // This has to follow the rewriting above: `admitted_by` looks the device up, and compares it
  // with the engine's, by full name.
  if (on.via) TRY(admitted_by(on.at, *on.via, on.owner));
  return capacity_of(name_at, on.at, pool, on.owner);
}

// Checks `on ENGINE.DEVICE` in three steps: the device exists, the engine exists, and the engine
// runs on that very device. The last step indexes `engines`, so it needs the engine found first.
Parsed<void> Model::admitted_by(std::size_t at, std::string_view engine, std::string_view device) const {
  if (!device_named(device))
    return err_at(at, base::fmt(kNotADevice, shown(device)));
  const std::optional<EngineId> e = engine_named(engine);
  if (!e)
    return err_at(at, base::fmt(kNoEngineToPlaceOn, engine));
  if (engines[*e].device != device)
    return err_at(at, base::fmt(kRunsOnAnotherDevice, engine, shown(engines[*e].device), shown(device)));
  return {};
}

// Finds the capacity called `name` on the owner, a device first and then an engine, and returns it
// with the owner's count and family. A missing capacity is reported at the pool's name, an unknown
// owner at `at`.
Parsed<device::Taken> Model::capacity_of(std::size_t name_at, std::size_t at, std::string_view name,
                                         std::string_view owner) const {
  if (const std::optional<DeviceId> d = device_named(owner)) {
    const device::DeviceDecl& dev = devices[*d];
    const auto found = resources.find(std::pair(std::string(owner), std::string(name)));
    if (found != resources.end()) {
      // The index is used on `dev.caps` only once a time resource has been ruled out, as that is
      // no capacity.
      if (found->second.time)
        return err_at(name_at, base::fmt(kTimeResourceCapacityPool, name, shown(owner)));
      return device::Taken{dev.caps[found->second.index].expr, dev.count, dev.family};
    }
    // A device that an engine runs on gets its own help, to declare the pool on no device, instead
    // of the list of free capacities.
    if (!engines_on(owner).empty())
      return err_at(name_at, diagnostic::Coded{diagnostic::Code::PoolNoCapacity,
                                               base::fmt(kNoCapacity, shown(owner), name) +
                                                   base::fmt(kEngineDeviceHelp, name)});
    return err_at(name_at, device::no_capacity(shown(owner), device::free_caps(owner, dev.caps, placements), name));
  }
  if (const std::optional<EngineId> e = engine_named(owner)) {
    const device::EngineDecl& engine = engines[*e];
    // An engine is a family as the device it runs on is.
    device::Taken taken;
    if (const std::optional<DeviceId> d = device_named(engine.device)) {
      taken.count = devices[*d].count;
      taken.family = devices[*d].family;
    }
    for (const device::Capacity& c : engine.caps)
      if (c.name == name) {
        taken.cap = c.expr;
        return taken;
      }
    return err_at(name_at, device::no_capacity(base::fmt(kQuoted, owner),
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
  return err_at(at, base::fmt(kDeviceEnginePoolOne, owner,
                              near ? did_you_mean(*near) : std::string(kDeclareOwnerAbove)));
}

// `on.owner` must already be the full name from `placed_on`; otherwise `gpu` and `q.gpu` would
// make two keys for one device. `index` is the pool's own index, kept in the placement.
Parsed<void> Model::place_pool(std::size_t index, std::string name, device::On on) {
  // The key copies owner and name, because both are moved into the placement below.
  auto key = std::pair(on.owner, name);
  if (placed.contains(key))
    return err_at(on.at, base::fmt(kDeclaredPoolTwice, name, shown(on.owner)));
  // The size is read before the push, so it is the index of the new placement: the first pool
  // placed maps to 0.
  placed.emplace(std::move(key), placements.size());
  placements.push_back(device::PoolOn{std::move(name), std::move(on), index});
  return {};
}

}  // namespace checker
