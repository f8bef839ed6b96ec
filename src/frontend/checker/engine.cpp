// What an engine's body means as the parser hands over each clause it read:
// the one engine a device runs, a clause the body holds once, the clauses it
// needs, a budget's range, its capacities' names, and what its connector
// connects to with the clauses that fit it; and the engine's record, with
// its stage, once its body is read whole.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/words.h"

namespace checker {

namespace {

constexpr std::string_view kAlreadyRunsOneDevice =
    "`{}` already runs on `{}`: one device runs one engine, which admits its pools";
constexpr std::string_view kEngineNeedsClause = "engine `{}` needs {}";
constexpr std::string_view kSchedulerTwiceEngineHas = "`scheduler` twice: an engine has one scheduler";
constexpr std::string_view kTokensCapTwiceIteration = "`tokens cap` twice: an iteration has one budget";
constexpr std::string_view kTokensCapBelowIteration = "`tokens cap` at or below 0: no iteration could compute a token";
constexpr std::string_view kWorkerTwiceEngineHas = "`worker` twice: an engine has one worker";
constexpr std::string_view kForwardTwiceBatchTakes = "`forward` twice: a batch takes one forward";
constexpr std::string_view kWorkerNeedsForwardT = "a worker needs `forward (T);`: how long a batch takes";
constexpr std::string_view kConnectorTwiceEngineHas = "`connector` twice: an engine has one KV connector";
constexpr std::string_view kConnectorQueuePlaysL2 =
    "`connector {}`: `{0}` is not a queue that plays `l2` declared above, nor a queue "
    "a queue's engine reads KV from";
constexpr std::string_view kConnectorReadsKVQueue =
    "`connector {}` reads the KV queue `{0}` leased, over the NICs `kvt.nixl_pull` "
    "or `kvt.nixl_push` declares: it takes `load (n);` alone";
constexpr std::string_view kConnectorNeedsPerToken =
    "a connector needs `per_token (r);`: the time a token's copy takes";
constexpr std::string_view kConnectorNeedsLoadN = "a connector needs `load (n);`, `save (n);` or both";
constexpr std::string_view kConnectorClauseTwice = "a connector's clause twice";
constexpr std::string_view kPerTokenReadCopy =
    "`per_token` is read as a copy starts, where `{}` would be the L2 entry's, "
    "not the request's";
// `{0}` repeats an argument by position without using up the next one, so the plain `{}` take
// name, count and queue in turn.
constexpr std::string_view kQueueEngineEntryQueue =
    "`{}[{}]` in queue `{}`'s engine: an entry of the queue names its own pool "
    "without an index, so no entry could pick a member; a queue's engine admits "
    "one `{0}`, written `{0} cap c;`";
// The fourth plain `{}` stands in `queue Q[{}]` and needs an argument of its own, although `{1}`
// already repeats the count. That is why `capacity_count` passes the count twice.
constexpr std::string_view kEngineEngineAdmitsThrough =
    "`{}[{}]` in engine `{}`: an engine admits through its request's `taking`, which "
    "names one `{0}`; write `{0} cap c;`, or a queue family `queue Q[{}]` for {1} "
    "engines";
constexpr std::string_view kCapacityTwice = "`{}` is a capacity of `{}` twice";
constexpr std::string_view kNeedsTokensCap =
    "`tokens cap B;`: the tokens one iteration computes (`tokens cap inf;` for none)";
constexpr std::string_view kNeedsScheduler = "`scheduler { … }`: what each iteration does";
constexpr std::string_view kNeedsWorker = "`worker { forward (T); }`: how long a batch takes";

// The switch has no default and names each clause it handles. A value without a case falls through
// to the panic below, so a new clause needs its message here.
std::string_view twice(EngineClause clause) {
  switch (clause) {
    case EngineClause::TokensCap: return kTokensCapTwiceIteration;
    case EngineClause::Scheduler: return kSchedulerTwiceEngineHas;
    case EngineClause::Worker: return kWorkerTwiceEngineHas;
    case EngineClause::Forward: return kForwardTwiceBatchTakes;
    case EngineClause::Connector: return kConnectorTwiceEngineHas;
    case EngineClause::ConnectorClause: return kConnectorClauseTwice;
  }
  base::unreachable("an engine clause");
}

}  // namespace

Parsed<void> Model::engine_on(std::size_t at, DeviceId device) const {
  // An id outside `devices` is a broken caller and not an error in the program, so it panics
  // instead of giving a diagnostic.
  if (device.value() >= devices.size()) base::unreachable("an engine runs on a declared device");
  // This rule keeps a device to one engine, so the front of the list is the engine to name. It
  // must be asked before `enter_engine` records the new engine.
  if (const std::span<const EngineId> running = engines_on(devices[device].name); !running.empty())
    return err_at(at, base::fmt(kAlreadyRunsOneDevice, engines[running.front()].name, devices[device].name));
  return {};
}

// Keeps no count itself: `read` is the caller's word that the clause was already met in this body.
Parsed<void> Model::clause_once(std::size_t at, EngineClause clause, bool read) const {
  if (read) return err_at(at, std::string(twice(clause)));
  return {};
}

Parsed<void> Model::tokens_cap(std::size_t at, const ast::Expr& budget) const {
  // Only a budget with a constant value can be judged here. `0` and `-1` are refused and `inf` is
  // above 0, while an expression without a constant value passes unjudged.
  if (const std::optional<double> value = const_value(budget); value && *value <= 0)
    return err_at(at, std::string(kTokensCapBelowIteration));
  return {};
}

Parsed<void> Model::worker_forward(std::size_t at, bool forwards) const {
  if (!forwards) return err_at(at, std::string(kWorkerNeedsForwardT));
  return {};
}

// Reports the first clause that is lacking, in the order budget, scheduler, worker. An engine that
// lacks all three is told about its budget alone.
Parsed<void> Model::engine_complete(std::size_t at, std::string_view name, EngineRead read) const {
  const auto needs = [&](std::string_view what) { return err_at(at, base::fmt(kEngineNeedsClause, name, what)); };
  if (!read.budget) return needs(kNeedsTokensCap);
  if (!read.scheduler) return needs(kNeedsScheduler);
  if (!read.worker) return needs(kNeedsWorker);
  return {};
}

Parsed<void> Model::enter_engine(std::size_t at, std::string_view name, DeviceId device,
                                  std::vector<device::Capacity> caps, ast::StepSpec& spec, std::size_t stage) {
  const device::DeviceDecl& d = devices[device];
  // The list owns copies of the names, so it stays usable for the renaming below and does not
  // depend on `caps`, which is moved into the record at the end.
  const std::vector<std::string> capacities = device::capacity_names(caps, d.caps);
  // This is the one step that can fail, and it comes before `spec`, `stage_names` and `engines`
  // are touched, so a refused request leaves those three as they were.
  ASSIGN_OR_RETURN(ast::RequestSpec request, engine_request(name, capacities));
  // A queue's engine runs on the queue's device, whose capacities are the
  // queue's members: its request names them as the program does.
  if (const std::optional<QueuePart> of = queue_part(d.name)) {
    // On device `Q.d`, a reference to capacity `kv` becomes `Q.kv`. References to names outside
    // `capacities` keep their spelling.
    device::qualify_request(request, [&](ast::Ref& r) {
      if (in_list(capacities, r.name)) r.name = base::fmt("{}.{}", of->queue, r.name);
    });
  }
  spec.request = std::move(request);
  // The stage's name and the engine's record are added together, with nothing between them that
  // returns early. The stage index is the caller's and has to match this entry's place.
  stage_names.emplace_back(name);
  engines.push_back(
      device::EngineDecl{std::string(name), d.name, std::move(caps), at, stage, spec.connector.has_value(), true});
  return {};
}

Parsed<void> Model::capacity_name(std::size_t at, std::string_view name) const {
  if (lang::is_reserved(name)) return err_at(at, lang::reserved_message(name));
  return {};
}

// Returns an error and not a `Parsed`, because both paths refuse: the caller asks only once it has
// decided that a count may not stand here.
ParseError Model::capacity_count(std::size_t at, std::string_view engine, DeviceId device, std::string_view name,
                                 std::size_t count) const {
  // A queue's engine runs on the queue's device, named `Q.d`.
  if (const std::optional<QueuePart> of = queue_part(devices[device].name))
    return err_at(at, base::fmt(kQueueEngineEntryQueue, name, count, of->queue));
  // For `kv[4]` in engine `e`, the message suggests `kv cap c;` or a family `queue Q[4]` for 4
  // engines.
  return err_at(at, base::fmt(kEngineEngineAdmitsThrough, name, count, engine, count));
}

// `caps` must hold the capacities read before this one, so the check comes before the new one is
// appended.
Parsed<void> Model::capacity_once(std::size_t at, std::string_view engine, std::span<const device::Capacity> caps,
                                  std::string_view name) const {
  if (holds(caps, name)) return err_at(at, base::fmt(kCapacityTwice, name, engine));
  return {};
}

Parsed<ast::ConnectorKind> Model::connector_kind(std::size_t at, std::string_view name) const {
  // The cache lookup goes first, so a name that has a cache pair becomes `L2` even if it is also a
  // queue. The empty expression at the end holds the place of the copy time until
  // `connector_complete` fills it in.
  if (const std::optional<std::pair<std::string, std::string>> cache = cache_of(name))
    return ast::ConnectorKind{ast::ConnectorKind::L2{ast::Ref{span_at(at), cache->first, std::nullopt},
                                                     ast::Ref{span_at(at), cache->second, std::nullopt}, ast::Expr{}}};
  // Which queue's lease it reads, and over which relation, the closing pass
  // that reads the relations fills in.
  if (holds(queues, name)) return ast::ConnectorKind{ast::ConnectorKind::KvQueue{}};
  return err_at(at, base::fmt(kConnectorQueuePlaysL2, name));
}

Parsed<void> Model::per_token(std::size_t at, const ast::Expr& value) const {
  // `reads_name` searches the whole expression, so `2 * (1 + cached)` is refused just like a bare
  // `cached`. If both names occur, `cached` is the one reported.
  for (std::string_view name : {"cached", "computed"})
    if (device::reads_name(value, name)) return err_at(at, base::fmt(kPerTokenReadCopy, name));
  return {};
}

// Called once the connector's clauses are read, to check that they fit its kind. `rate` comes
// apart from `c` because only the `L2` kind has a field for it.
Parsed<void> Model::connector_complete(std::size_t at, ast::ConnectorSpec& c,
                                       std::optional<ast::Expr> rate) const {
  auto* l2 = std::get_if<ast::ConnectorKind::L2>(&c.kind);
  if (!l2) {
    // Without an L2 there has to be a `load` and nothing else: a missing `load`, a given rate or a
    // `save` each lead to the same message.
    if (!c.load || rate || c.save) return err_at(at, base::fmt(kConnectorReadsKVQueue, c.name));
    return {};
  }
  if (!rate) return err_at(at, std::string(kConnectorNeedsPerToken));
  if (!c.load && !c.save) return err_at(at, std::string(kConnectorNeedsLoadN));
  // Writes through the pointer into `c.kind`, replacing the empty expression left by
  // `connector_kind`. It comes after both refusals, so a refused connector is left unchanged.
  l2->per_token = std::move(*rate);
  return {};
}

}  // namespace checker
