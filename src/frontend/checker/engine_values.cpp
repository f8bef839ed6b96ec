// What the names an engine reads and the requests made to it mean where the
// cursor reads: an engine value is read only in the engine's clauses, each
// by the one spelling the clause reads; a request is made by the server, or
// by a queue's own entries to the queue's engine.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/supplied.h"
#include "ir/spelling.h"

namespace checker {

namespace {

constexpr std::string_view kValueEngineReadTokens =
    "`{}.…` is a value of an engine, read in its `tokens cap`, `worker` and `scheduler`";
constexpr std::string_view kMemberHas = "`{}`: `{}` has `{}`";
constexpr std::string_view kEngineHereOneValue = "in an engine, `{}` is `{}` here: one value, one name";
constexpr std::string_view kIsAnd = "`{}` is `{}`, and {}";
constexpr std::string_view kRequestQueueEngineEntries =
    "`{} (…)` is a request to queue `{0}`'s engine, which its entries make: call one of "
    "them (`{0}.VERB (…);`)";
constexpr std::string_view kRequestEngineServerMakes = "`{} (…)` is a request to engine `{0}`, which a `server` makes";

bool read_in(const ir::EngineSpelling& row, std::string_view clause) {
  return std::find(row.clauses.begin(), row.clauses.end(), clause) != row.clauses.end();
}

}  // namespace

Parsed<void> Model::engine_list(std::size_t at, std::string_view list) const {
  if (!reading.clause()) return err_at(at, base::fmt(kValueEngineReadTokens, list));
  return {};
}

Parsed<ast::Expr> Model::engine_value(std::size_t at, std::size_t field_at, std::string_view list,
                                      std::string_view field) const {
  const std::optional<std::string_view> clause = reading.clause();
  if (!clause) return err_at(at, base::fmt(kValueEngineReadTokens, list));
  const std::string spelling = base::fmt("{}.{}", list, field);
  const auto rows = ir::engine_spellings();
  const auto row =
      std::find_if(rows.begin(), rows.end(), [&](const ir::EngineSpelling& r) { return r.engine == spelling; });
  if (row == rows.end()) {
    std::string listed;
    for (std::string_view m : device::members(list)) {
      if (!listed.empty()) listed += "`, `";
      listed += m;
    }
    return err_at(field_at, base::fmt(kMemberHas, spelling, list, listed));
  }
  if (!read_in(*row, *clause)) return err_at(at, device::not_read_in(spelling, *clause));
  return ast::Expr{ast::Expr::Located{span_at(at), ast::Expr{ast::Expr::Var{std::string(row->plain)}}}};
}

Parsed<void> Model::plain_in_engine(std::size_t at, std::string_view word) const {
  // A definition, and a device's time resource inside a worker, is the
  // program's own name.
  const std::optional<std::string_view> clause = reading.clause();
  if (!clause || def_named(word, source_at(at))) return {};
  std::string_view now = word;
  if (const std::optional<ir::CtxVar> var = lang::retired_variable(word)) now = ir::name(*var);
  const ir::EngineSpelling* first = nullptr;
  for (const ir::EngineSpelling& row : ir::engine_spellings()) {
    if (row.plain != now) continue;
    if (read_in(row, *clause)) return err_at(at, base::fmt(kEngineHereOneValue, word, row.engine));
    if (!first) first = &row;
  }
  if (!first) return {};
  return err_at(at, base::fmt(kIsAnd, word, first->engine, device::not_read_in(first->engine, *clause)));
}

Parsed<void> Model::request_to(std::size_t at, std::string_view engine) const {
  // A queue's entries call their own engine, which bears the queue's name.
  if (in_entry_of(engine)) return {};
  if (holds(queues, engine)) return err_at(at, base::fmt(kRequestQueueEngineEntries, engine));
  if (reading.side() != Side::Server || reading.entry()) return err_at(at, base::fmt(kRequestEngineServerMakes, engine));
  return {};
}

bool Model::in_entry_of(std::string_view queue) const {
  const std::optional<EntryContext>& entry = reading.entry();
  return entry && entry->queue.value() < queues.size() && queues[entry->queue].name == queue;
}

}  // namespace checker
