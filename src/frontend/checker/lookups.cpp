/*
 * Answers the model's lookups by name and builds small pieces of messages. Lookups of defs and
 * stations first call `indexed_defs` or `indexed_stations`, which take in the records appended
 * since the last query and start over when a table has shrunk. Records already taken in are not
 * read again, so the indexes rely on names staying as they were. Where a name repeats, the first
 * record answers.
 */
#include "frontend/checker/lookups.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checker/model.h"
#include "frontend/checker/runs.h"

namespace checker {

namespace {

constexpr std::string_view kInOverride = "the `def` override `{}`: {}";
constexpr std::string_view kDidYouMean = "did you mean `{}`?";

}  // namespace

ParseError in_override(std::string_view name, ParseError inner) {
  inner.message = diagnostic::fmt(kInOverride, name, inner.message);
  inner.unknown.clear();  // the message is the override's now
  return inner;
}

lexer::Token splice_token(lexer::Tok::Kind kind, std::string_view text, std::size_t line, std::size_t col) {
  return lexer::Token{lexer::Tok{kind, {}, 0}, text, line, col};
}

std::string did_you_mean(std::string_view suggestion) { return base::fmt(kDidYouMean, suggestion); }

// A stage named `tool` counts whatever `given` is; a declaration of another kind counts only when
// it meets `given`.
const Declaration* Model::tool_declaration(const Declaration& given) const {
  for (const Declaration& d : declarations)
    if (d.name == "tool" && (d.kind == DeclKind::Stage || d.meets(given))) return &d;
  return nullptr;
}

const Model::DefIndex& Model::indexed_defs() const {
  DefIndex& index = def_index;
  // More seen than present means defs were removed, and stored ids could lie past the end: with 5
  // seen and 3 left, ids 3 and 4 name nothing.
  if (index.seen > defs.size()) index = DefIndex{};
  for (; index.seen < defs.size(); ++index.seen) {
    const DefId id(index.seen);
    const Def& d = defs[id];
    // `try_emplace` leaves an existing entry alone, which is what keeps the first def of a name.
    index.named[d.source].try_emplace(d.name, id);
    // A name directly before `(` counts as a use, whether or not a def of that name exists yet. It
    // is filed under the source of the def whose body holds it. Writing `k + 1 < size` rather than
    // subtracting from the size keeps an empty body from wrapping around.
    for (std::size_t k = 0; k + 1 < d.body.size(); ++k)
      if (d.body[k].tok.kind == lexer::Tok::Ident && d.body[k + 1].tok.kind == lexer::Tok::LParen)
        index.first_user[d.source].try_emplace(std::string(d.body[k].tok.name()), id);
  }
  return index;
}

std::optional<DefId> Model::def_named(std::string_view name, diagnostic::Source source) const {
  const base::NameMap<DefId>& named = indexed_defs().named[source];
  if (const auto found = named.find(name); found != named.end()) return found->second;
  return std::nullopt;
}

std::optional<DefId> Model::def_using(std::string_view name, diagnostic::Source source) const {
  const base::NameMap<DefId>& users = indexed_defs().first_user[source];
  if (const auto found = users.find(name); found != users.end()) return found->second;
  return std::nullopt;
}

std::vector<DefId> Model::defs_used(std::span<const lexer::Token> run) const {
  std::vector<DefId> used;
  for (std::size_t k = 0; k + 1 < run.size(); ++k)
    if (run[k].tok.kind == lexer::Tok::Ident && run[k + 1].tok.kind == lexer::Tok::LParen)
      if (std::optional<DefId> d = def_named(run[k].tok.name(), source_of(run[k])))
        used.push_back(*d);
  // `unique` drops only neighbours, so the sort must come first. Uses of defs 4, 1, 4 give 1, 4:
  // id order, not order of use.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

std::optional<std::size_t> Model::override_named(std::string_view name, diagnostic::Source source) const {
  for (std::size_t k = 0; k < overrides.size(); ++k)
    if (overrides[k].name == name && overrides[k].source == source) return k;
  return std::nullopt;
}

diagnostic::Source Model::source_at(std::size_t index) const { return source_of(tokens[index]); }

diagnostic::Source Model::source_of(const lexer::Token& token) const {
  return paired && token.line > paired->boundary ? diagnostic::Source::Workload : diagnostic::Source::Main;
}

const Model::StationIndex& Model::indexed_stations() const {
  StationIndex& index = station_index;
  // One shrunken table resets the counts of all three, and the loops below then refill everything
  // from place zero.
  if (index.queues_seen > queues.size() || index.devices_seen > devices.size() || index.engines_seen > engines.size())
    index = StationIndex{};
  for (; index.queues_seen < queues.size(); ++index.queues_seen) {
    const QueueId id(index.queues_seen);
    index.queues.try_emplace(queues[id].name, id);
  }
  for (; index.devices_seen < devices.size(); ++index.devices_seen) {
    const DeviceId id(index.devices_seen);
    index.devices.try_emplace(devices[id].name, id);
  }
  for (; index.engines_seen < engines.size(); ++index.engines_seen) {
    const EngineId id(index.engines_seen);
    index.engines.try_emplace(engines[id].name, id);
    // Engines are listed here even when their name repeats an earlier one, so `engines_on` can
    // return an engine that `engine_named` does not.
    index.on[engines[id].device].push_back(id);
  }
  return index;
}

namespace {
template <class I>
std::optional<I> find(const base::NameMap<I>& index, std::string_view name) {
  if (const auto found = index.find(name); found != index.end()) return found->second;
  return std::nullopt;
}
}  // namespace

std::optional<QueueId> Model::queue_index(std::string_view name) const {
  return find(indexed_stations().queues, name);
}

std::optional<DeviceId> Model::device_named(std::string_view name) const {
  return find(indexed_stations().devices, name);
}

std::optional<EngineId> Model::engine_named(std::string_view name) const {
  return find(indexed_stations().engines, name);
}

std::span<const EngineId> Model::engines_on(std::string_view device) const {
  const StationIndex& index = indexed_stations();
  // The span views the index's own list, which a later lookup may grow or rebuild once engines
  // have changed; copy it to keep it longer.
  if (const auto found = index.on.find(device); found != index.on.end()) return found->second;
  return {};
}

std::optional<ast::Ref> Model::foreign_pool(const queue::QueueDecl& q, const std::optional<std::string>& from,
                                             std::span<const ast::Ref> pools) const {
  for (const ast::Ref& r : pools) {
    const bool own = std::find(q.pools.begin(), q.pools.end(), r.name) != q.pools.end();
    // An empty `from` equals no name, so it exempts no pool.
    if (!own && r.name != from && !cache_of(r.name)) return r;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> Model::cache_of(std::string_view name) const {
  for (const queue::QueueDecl& q : queues) {
    // The check for no pools also guards the `front()` below. Only the first pool stands for the
    // cache: a queue `c` with pools `p` and `r` answers to `c` and `c.p`, not to `c.r`.
    if (q.pools.empty() || std::find(q.roles.begin(), q.roles.end(), "l2") == q.roles.end()) continue;
    std::string pool = base::fmt("{}.{}", q.name, q.pools.front());
    if (name == q.name || name == pool) return std::pair{q.name, std::move(pool)};
  }
  return std::nullopt;
}

}  // namespace checker
