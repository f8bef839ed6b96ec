// What a queue declaration means as the parser reads it: its name and roles,
// each member in its place (its pools, its device, its engine or `serve`, its
// `nic`), a link's latency, and the whole queue against its roles once it
// closes. Each is refused here, at the token of the piece, or recorded in
// the queue's record.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/words.h"

namespace checker {

namespace {

constexpr std::string_view kServingWordQueueNeeds = "`{}` is a serving word; a queue needs another name";
constexpr std::string_view kDuplicateQueue = "duplicate queue `{}`";
constexpr std::string_view kEngineNamedWord =
    "`{}` is a word of the language, and a queue's engine is named after "
    "the queue: name the queue for what it models";
// Fills the second `{}` of `kEntryAnyRole` when the refused entry has a `from`; without one that
// place stays empty.
constexpr std::string_view kTakesNoFrom = ": `{}` takes no `from`";
constexpr std::string_view kUnknownRoleQueuePlays =
    "unknown role `{}`: a queue plays gateway, prefill, agg, decode, link or l2";
constexpr std::string_view kRoleTwice = "role `{}` twice";
constexpr std::string_view kGatewayOneQueueFamily = "a gateway is one queue, not a family: the requests enter it";
constexpr std::string_view kQueueDeclaresPoolsFirst =
    "queue `{}` declares its pools first, above its stage and entries";
constexpr std::string_view kQueueDeclaresServeAbove = "queue `{}` declares its `serve` above its entries";
constexpr std::string_view kQueueDeclaresDeviceAbove = "queue `{}` declares its device above its engine and entries";
constexpr std::string_view kNamesQueueEngineSo =
    "`{}` names queue `{}`'s engine, so `on {0}` would mean two things: a queue's "
    "device needs another name";
constexpr std::string_view kDeclaredTwiceQueue = "`{}` is declared twice in queue `{}`";
constexpr std::string_view kQueueHasOneStage = "queue `{}` has one stage: its engine or its `serve`";
constexpr std::string_view kDeviceQueueDeclareDevice =
    "no device `{}` in queue `{}`: declare `device {0} { … }` above the engine";
constexpr std::string_view kPoolQueueQueuePool =
    "`pool {0}[…]` in queue `{1}`: a queue's pool is the member's, one per member of "
    "`{1}`; write `pool {0}`";
constexpr std::string_view kDuplicatePoolQueue = "duplicate pool `{}` in queue `{}`";
constexpr std::string_view kServeTwiceQueueOne = "`serve` twice: queue `{}` is one stage";
constexpr std::string_view kLatencyNumberConstantOver =
    "`latency` is a number or a constant over `let`s: a link's fixed wait, the same for every transfer";
constexpr std::string_view kNicTwiceQueueHas = "`nic` twice: queue `{}` has one NIC";
constexpr std::string_view kQueueDeclaresNicAbove = "queue `{}` declares its `nic` above its entries";
constexpr std::string_view kQueueHasTransferEntry =
    "queue `{}` has a `transfer` entry and a `latency`: a called link's time is its "
    "entry's; write the latency in the entry body";
constexpr std::string_view kEntryAnyRole = "`{}` is not an entry of any role{}";
// `{1}` repeats the role and the third `{}` is the queue: a decode entry in queue `q` without that
// role is told to declare `queue q : decode`.
constexpr std::string_view kRoleEntryDeclareQueue = "{} is the `{}` role's entry; declare `queue {} : {1}`";
constexpr std::string_view kQueuePlaysL2One =
    "queue `{}` plays `l2`: it is one pool and a `serve`, the KV it holds and the "
    "bandwidth it copies at, with no engine, `nic`, entry or other role";
constexpr std::string_view kQueuePlaysL2Family =
    "queue `{}` plays `l2` and is a family: an L2 is one queue; write its capacity "
    "and bandwidth as the pool's and the `serve`'s";
constexpr std::string_view kQueuePlaysHasEntry = "queue `{}` plays `{}` and has no {} entry";
constexpr std::string_view kQueuePlaysHasNeither =
    "queue `{}` plays `{}` and has neither a `serve` nor a `{}` entry: nothing says "
    "what a {2} over it costs";

}  // namespace

// Role names, `tool` and `transfer` are refused as queue names. The duplicate check runs before
// `declare` so that a second queue of the same name gets its own message. The name enters the
// outermost scope, not a queue's.
Parsed<void> Model::declare_queue(std::size_t at, std::string_view name) {
  if (name == "tool" || name == "transfer" || queue::RoleSig::named(name))
    return err_at(at, base::fmt(kServingWordQueueNeeds, name));
  if (queue_index(name)) return err_at(at, base::fmt(kDuplicateQueue, name));
  return declare(Scope{}, at, std::string(name), DeclKind::Queue);
}

// `roles` holds the roles read before this one, so it must not contain `role` yet. Passing here is
// what lets `close_queue` look each role up without a null check.
Parsed<void> Model::queue_role(std::size_t at, std::span<const std::string> roles, std::string_view role) const {
  if (!queue::RoleSig::named(role)) return unknown_at(at, base::fmt(kUnknownRoleQueuePlays, role), role);
  if (in_list(roles, role)) return err_at(at, base::fmt(kRoleTwice, role));
  return {};
}

Parsed<QueueId> Model::open_queue(queue::QueueDecl q) {
  if (q.family && in_list(q.roles, "gateway")) return err_at(q.at, std::string(kGatewayOneQueueFamily));
  // The id is taken before the push, so it names the record about to be added.
  const QueueId id = queues.next_id();
  queues.push_back(std::move(q));
  return id;
}

// Keeps the order of a queue's members by what its record holds so far: `has_stage`, `has_nic` and
// `entries`. It changes nothing itself; `engine_staged` and `queue_stage` set the flags, so they
// have to run before the next member is checked.
Parsed<void> Model::queue_member(QueueId index, std::size_t at, QueueMember member) const {
  const queue::QueueDecl& q = queues[index];
  switch (member) {
    case QueueMember::Pool:
    case QueueMember::PlacedPool:
      // A pool placed on the queue's device or engine may follow them.
      if (!q.entries.empty() || (q.has_stage && member == QueueMember::Pool))
        return err_at(at, base::fmt(kQueueDeclaresPoolsFirst, q.name));
      return {};
    case QueueMember::Device:
      if (q.has_stage || !q.entries.empty()) return err_at(at, base::fmt(kQueueDeclaresDeviceAbove, q.name));
      return {};
    case QueueMember::Engine:
      if (q.has_stage) return err_at(at, base::fmt(kQueueHasOneStage, q.name));
      // The engine is named after the queue.
      if (lang::is_reserved_word(q.name))
        return err_at(q.at + 1,
                      diagnostic::Coded{diagnostic::Code::ReservedWord, base::fmt(kEngineNamedWord, q.name)});
      return {};
    case QueueMember::Serve:
      if (!q.entries.empty()) return err_at(at, base::fmt(kQueueDeclaresServeAbove, q.name));
      if (q.has_stage) return err_at(at, base::fmt(kServeTwiceQueueOne, q.name));
      return {};
    case QueueMember::Nic:
      if (q.has_nic) return err_at(at, base::fmt(kNicTwiceQueueHas, q.name));
      if (!q.entries.empty()) return err_at(at, base::fmt(kQueueDeclaresNicAbove, q.name));
      return {};
  }
  return {};
}

// Enters the device's bare name in the queue's scope and returns its full name: `gpu` in queue `q`
// gives `q.gpu`, so two queues may each have a `gpu`.
Parsed<std::string> Model::queue_device(QueueId index, std::size_t at, std::string_view name) {
  const std::string& queue_name = queues[index].name;
  if (lang::is_reserved(name)) return err_at(at, lang::reserved_message(name));
  TRY(declare(Scope{Scope::Kind::Queue, queue_name}, at, std::string(name), DeclKind::Device));
  // `placed_on` tries `q.q` before the engine `q`, so a device of this name would hide the engine
  // from `on q`.
  if (name == queue_name) return err_at(at, base::fmt(kNamesQueueEngineSo, name, queue_name));
  std::string qualified = base::fmt("{}.{}", queue_name, name);
  if (device_named(qualified)) return err_at(at, base::fmt(kDeclaredTwiceQueue, name, queue_name));
  return qualified;
}

// Looks only among the queue's own devices: a `gpu` declared outside queue `q` is not found, as
// the name sought is `q.gpu`.
Parsed<DeviceId> Model::queue_engine_device(QueueId index, std::size_t at, std::string_view device) const {
  const std::string& queue_name = queues[index].name;
  const std::optional<DeviceId> d = device_named(base::fmt("{}.{}", queue_name, device));
  if (!d) return err_at(at, base::fmt(kDeviceQueueDeclareDevice, device, queue_name));
  return *d;
}

// Checks a queue's pool, lists it in the queue's record and completes `read`: a placed pool is
// registered with its owner, another takes the queue's count. In both cases the pool leaves with
// its full name, such as `q.kv`.
Parsed<void> Model::queue_pool(QueueId index, std::size_t name_at, std::size_t end_at, device::PlacedPool& read,
                               std::size_t pool) {
  queue::QueueDecl& q = queues[index];
  // A copy, since `read.pool.name` is overwritten at the end while the bare name is still needed
  // until then.
  const std::string plain = read.pool.name;
  if (!read.on && read.pool.family) return err_at(name_at, base::fmt(kPoolQueueQueuePool, plain, q.name));
  // Bare names are compared, whatever the pool is on: `kv` on a device and `kv` on the engine of
  // the same queue clash, as both would become `q.kv`.
  if (in_list(q.pools, plain))
    return err_at(read.on ? end_at : name_at, base::fmt(kDuplicatePoolQueue, plain, q.name));
  q.pools.push_back(plain);
  if (!read.on) {
    // One per member of the queue, as its device is.
    read.pool.count = q.members;
    read.pool.family = q.family;
  } else {
    // Registered under the bare name, which is the name of the owner's capacity. Only the contents
    // of `read.on` are moved out: the optional stays engaged, so it still tells a placed pool from
    // another.
    TRY(place_pool(pool, plain, std::move(*read.on)));
  }
  read.pool.name = base::fmt("{}.{}", q.name, plain);
  return {};
}

// Folds the latency to a number now and keeps it as a constant of the queue. For a latency of 2 in
// queue `net`, `net.latency.time` is added with the value 2, the queue's latency becomes a
// variable of that name, and the name is returned.
Parsed<std::string> Model::link_latency(QueueId index, std::size_t at, const ast::Expr& latency) {
  base::Result<std::optional<double>, lang::LinkError> value = const_or_clash(folded, latency);
  // The result has three cases: an error from folding, no value because the expression is not
  // constant, and a number. Both layers must be tested before `**value`.
  if (!value) return err_at(at, value.error());
  if (!*value) return err_at(at, std::string(kLatencyNumberConstantOver));
  std::string constant = base::fmt("{}.latency.time", queues[index].name);
  folded.add(LetValue{constant, **value});
  queues[index].latency = ast::Expr::Var{constant};
  return constant;
}

// Sets the same flag as a `serve` does, so a second stage of either kind is refused, but adds
// nothing to `stage_names`.
void Model::engine_staged(QueueId index) { queues[index].has_stage = true; }

// Records a `serve` or a `nic` and returns its stage name, `q` or `q.nic`. A `nic` leaves
// `has_stage` alone, so a queue can have both.
std::string Model::queue_stage(QueueId index, bool nic) {
  queue::QueueDecl& q = queues[index];
  std::string stage = q.name;
  if (nic) {
    q.has_nic = true;
    stage = base::fmt("{}.nic", q.name);
  } else {
    q.has_stage = true;
  }
  stage_names.push_back(stage);
  return stage;
}

// Runs once all members are recorded and checks both ways: each entry must belong to a role the
// queue declares, then each declared role must have what it needs.
Parsed<void> Model::close_queue(QueueId index) const {
  const queue::QueueDecl& q = queues[index];
  if (q.latency && q.entry("transfer", false)) return err_at(q.at, base::fmt(kQueueHasTransferEntry, q.name));
  for (const queue::Entry& e : q.entries) {
    // The role depends on the verb and on whether there is a `from`, so a known verb with the
    // wrong form finds none and is refused.
    const queue::RoleSig* role = queue::role_of_verb(e.verb, e.from.has_value());
    if (!role)
      return err_at(e.at, base::fmt(kEntryAnyRole, e.verb, e.from ? base::fmt(kTakesNoFrom, e.verb) : ""));
    if (!in_list(q.roles, role->role))
      return err_at(e.at, base::fmt(kRoleEntryDeclareQueue, role->entry(), role->role, q.name));
  }
  for (const std::string& name : q.roles) {
    const queue::RoleSig& role = *queue::RoleSig::named(name);
    // A role without a verb has no entry to look for, so the shape of the queue is checked
    // instead. Entries need no test here: the loop above has refused those whose role is not
    // declared.
    if (role.verb.empty()) {
      const bool cache = q.roles.size() == 1 && !q.has_nic && q.pools.size() == 1 && q.has_stage;
      if (!cache) return err_at(q.at, base::fmt(kQueuePlaysL2One, q.name));
      if (q.family) return err_at(q.at, base::fmt(kQueuePlaysL2Family, q.name));
      continue;
    }
    // An entry of the role's own form settles it. Without one, a role with no `to` is refused at
    // once, while a role with a `to` still passes if the queue has a stage.
    if (q.entry(role.verb, role.from)) continue;
    if (!role.to) return err_at(q.at, base::fmt(kQueuePlaysHasEntry, q.name, role.role, role.entry()));
    if (!q.has_stage) return err_at(q.at, base::fmt(kQueuePlaysHasNeither, q.name, role.role, role.verb));
  }
  return {};
}

}  // namespace checker
