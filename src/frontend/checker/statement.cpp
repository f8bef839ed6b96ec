// What a statement means, as the parser hands over each piece it read: a
// `kvt.` statement, a `Cost` record's fields and the record against one of
// its name read before, the stage a `run (…)` of an entry runs on, a
// queue's member read as a statement, the queue a call takes from, and a
// queue's pool named outside its entries.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kKvtEngineConnectorNow =
    "`kvt.{}` is an engine's connector now: `connector C { per_token (r); load (n); save "
    "(n); }` in the engine, which loads at a request's admission and saves at its end "
    "(docs/design/scheduler-worker.md)";
constexpr std::string_view kStdKvtHasStatement =
    "std/kvt has no statement `{}`; it declares `kvt.nixl_pull (…);` and `kvt.nixl_push "
    "(…);`";
constexpr std::string_view kCostFieldNamesResource = "a Cost field names a resource family without a member index";
constexpr std::string_view kCostRepeatsResource = "Cost `{}` repeats resource `{}`";
constexpr std::string_view kCostRecordMustName = "a Cost record must name at least one resource";
constexpr std::string_view kCostRedeclaredDifferentResource =
    "Cost `{}` is redeclared with different resource fields or order";
constexpr std::string_view kRunNamesStageRun = "`run` names a stage: `run STAGE (X)`";
constexpr std::string_view kRunQueueHasServe = "`run (…)` in queue `{}`, which has no `serve`";
constexpr std::string_view kMemberAsStatement = "`{}[…]` as a statement: a queue's entry is `{0}[i].verb (…)`";
constexpr std::string_view kFromCallTakesFrom = "`from {}`: a call takes from a queue, `from {}[…]`";

// The plain placeholders take word, name, part and queue in that order, and {3} repeats the queue,
// so the arguments in own_pool must keep this order.
constexpr std::string_view kPoolQueueOnlyEntries =
    "`{} {}`: `{}` is a pool of queue `{}`, and only `{3}`'s entries hold it; call one "
    "(`{3}.verb (…)`)";

}  // namespace

// Both paths refuse the word, so this returns a ParseError outright; the word decides only which
// message is given.
ParseError Model::kvt_statement(std::size_t at, std::string_view word) const {
  // Copy relations are declarations of `fn main()`, not statements.
  if (word == "l2_store" || word == "l2_load") return err_at(at, base::fmt(kKvtEngineConnectorNow, word));
  return err_at(at, base::fmt(kStdKvtHasStatement, word));
}

// Checks one field against those already read for the same record and stores nothing itself. The
// index is tested first, so an indexed resource gets that message even when its name is also a
// repeat.
Parsed<void> Model::cost_field(std::size_t at, std::string_view record, std::span<const std::string> fields,
                               const ast::Ref& resource) const {
  if (resource.index) return err_at(at, std::string(kCostFieldNamesResource));
  if (std::find(fields.begin(), fields.end(), resource.name) != fields.end())
    return err_at(at, base::fmt(kCostRepeatsResource, record, resource.name));
  return {};
}

// The first record of a name fixes its fields, and a later one must list the same resources in the
// same order: after fields x, y, a record with y, x is refused. In an entry of queue Q the record
// C is kept as `Q.C`, so records of that name in two queues do not clash.
Parsed<void> Model::cost_record(std::size_t at, std::string_view name, const std::vector<std::string>& fields) {
  if (fields.empty()) return err_at(at, std::string(kCostRecordMustName));
  const std::optional<std::string> scope = cost_scope();
  const std::string key = scope ? base::fmt("{}.{}", *scope, name) : std::string(name);
  // try_emplace leaves a known record as it was, so known->second is still the first list when the
  // two are compared.
  const auto [known, entered] = costs.try_emplace(key, fields);
  if (!entered && known->second != fields) return err_at(at, base::fmt(kCostRedeclaredDifferentResource, name));
  return {};
}

std::optional<std::string> Model::cost_scope() const {
  const std::optional<EntryContext>& entry = reading.entry();
  // A record read outside an entry, or in one with route set, is kept under its plain name.
  if (!entry || entry->route) return std::nullopt;
  // An index past the end would be a broken invariant of the checker and not a mistake in the
  // program being read, so it panics instead of returning an error.
  if (entry->queue.value() >= queues.size()) base::unreachable("an entry's queue is declared");
  return queues[entry->queue].name;
}

// Only a queue with has_stage set gives a stage, and that stage goes by the queue's own name,
// which is why q.name is returned.
Parsed<std::string> Model::own_stage(std::size_t at) const {
  const std::optional<EntryContext>& entry = reading.entry();
  if (!entry) return err_at(at, std::string(kRunNamesStageRun));
  if (entry->queue.value() >= queues.size()) base::unreachable("an entry's queue is declared");
  const queue::QueueDecl& q = queues[entry->queue];
  if (!q.has_stage) return err_at(at, base::fmt(kRunQueueHasServe, q.name));
  return q.name;
}

ParseError Model::member_statement(std::size_t at, std::string_view queue) const {
  return err_at(at, base::fmt(kMemberAsStatement, queue));
}

// Refuses a name only when queue_part resolves it to a part of a queue, and the message then
// offers the queue in its place. Other names pass through without being checked here.
Parsed<void> Model::call_source(std::size_t at, std::string_view from) const {
  if (const std::optional<QueuePart> of = queue_part(from))
    return err_at(at, base::fmt(kFromCallTakesFrom, from, of->queue));
  return {};
}

// Passes a name that is no queue's pool, and a queue's pool inside an entry of that same queue.
// Being in an entry of another queue is not enough, because in_entry_of is asked about the pool's
// own queue.
Parsed<void> Model::own_pool(std::size_t at, std::string_view word, std::string_view name) const {
  const std::optional<QueuePart> of = queue_part(name);
  if (!of || in_entry_of(of->queue)) return {};
  return err_at(at, base::fmt(kPoolQueueOnlyEntries, word, name, of->part, of->queue));
}

}  // namespace checker
