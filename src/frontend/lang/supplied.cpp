/*
 * Keeps the table of names the language supplies, each with its context variable and the moments
 * at which it can be read, and answers questions from it. `supplied` finds a row by name,
 * `read_in` turns the row's moments into words, and `takes_supplied` joins the two into the
 * refusal of a declaration that reuses such a name, falling back to a few reserved words that have
 * no row. A second table maps retired names to their variables. The tables are constant; the one
 * index over them is built on the first lookup.
 */
#include "frontend/lang/supplied.h"

#include <array>

#include "base/format.h"
#include "base/name_map.h"

namespace lang {

namespace {

using ir::CtxVar;
using M = ir::Moment;

// The order inside each of these lists is the order in which `read_in` names the moments.
constexpr std::array<M, 1> kQueueKeys = {M::QueueKeys};
constexpr std::array<M, 1> kEvictKeys = {M::EvictKeys};
constexpr std::array<M, 1> kPsCapacity = {M::PsCapacity};
constexpr std::array<M, 3> kBatch = {M::EngineWorker, M::SchedulerBody, M::ClaimIteration};
constexpr std::array<M, 5> kRunning = {M::EngineCap, M::EngineWorker, M::ServeKeys,
                                       M::SchedulerBody, M::ClaimIteration};
constexpr std::array<M, 2> kAttention = {M::EngineWorker, M::ClaimIteration};
constexpr std::array<M, 2> kCandidate = {M::ServeKeys, M::PreemptKeys};
constexpr std::array<M, 1> kServeKeys = {M::ServeKeys};
constexpr std::array<M, 1> kPreemptKeys = {M::PreemptKeys};
constexpr std::array<M, 1> kIteration = {M::ClaimIteration};
constexpr std::array<M, 1> kScheduler = {M::SchedulerBody};
constexpr std::array<M, 2> kRequest = {M::EngineAdmission, M::RequestEnd};
constexpr std::array<M, 1> kAdmission = {M::EngineAdmission};
constexpr std::array<M, 1> kRequestEnd = {M::RequestEnd};

// The count is part of the type: a row too many does not compile, while a count set too high
// leaves blank rows at the end. Names are matched whole, dot included, so `preempted` and
// `request.preempted` are separate rows with different variables. `now` lists no moments because
// `read_in` treats it apart.
constexpr std::array<Supplied, 30> kRows = {{
    {"now", CtxVar::Now, {}},
    {"waited", CtxVar::Waited, kQueueKeys},
    {"size", CtxVar::Size, kEvictKeys},
    {"age", CtxVar::Age, kEvictKeys},
    {"last", CtxVar::Last, kEvictKeys},
    {"waiting", CtxVar::Queued, kEvictKeys},
    {"present", CtxVar::N, kPsCapacity},
    {"tokens", CtxVar::Ntok, kBatch},
    {"decoders", CtxVar::Ndec, kRunning},
    {"prefilled", CtxVar::Npre, kBatch},
    {"residents", CtxVar::Nres, kRunning},
    {"kv_decode", CtxVar::Kvb, kRunning},
    {"kv_prefill", CtxVar::Kvp, kRunning},
    {"attention", CtxVar::Attn, kAttention},
    {"decoding", CtxVar::Decoding, kCandidate},
    {"admission", CtxVar::Admission, kCandidate},
    {"remaining", CtxVar::Remaining, kServeKeys},
    {"position", CtxVar::Position, kPreemptKeys},
    {"demand", CtxVar::Demand, kIteration},
    {"served", CtxVar::Served, kIteration},
    {"arrived", CtxVar::Arrived, kIteration},
    {"admitted", CtxVar::Admitted, kScheduler},
    {"preempted", CtxVar::Preempted, kScheduler},
    {"request.input", CtxVar::Input, kRequest},
    {"request.output", CtxVar::Output, kRequest},
    {"request.known", CtxVar::Known, kRequest},
    {"request.hit", CtxVar::Hit, kAdmission},
    {"request.finished", CtxVar::Finished, kRequestEnd},
    {"request.loaded", CtxVar::Loaded, kAdmission},
    {"request.preempted", CtxVar::Requeued, kAdmission},
}};

struct Retired {
  std::string_view old_name;
  CtxVar var;
};
// None of these names has a row above, so `supplied` does not find them, but each variable does
// have one. That leads from an old name to the current one: `ntok` gives `Ntok`, whose row is
// `tokens`.
constexpr std::array<Retired, 9> kRetired = {{
    {"queued", CtxVar::Queued},
    {"n", CtxVar::N},
    {"ntok", CtxVar::Ntok},
    {"ndec", CtxVar::Ndec},
    {"npre", CtxVar::Npre},
    {"nres", CtxVar::Nres},
    {"kvb", CtxVar::Kvb},
    {"kvp", CtxVar::Kvp},
    {"attn", CtxVar::Attn},
}};

constexpr std::string_view kEverywhere = "every expression";
// Filled with the name, where it is read and what is being declared, in that order; `{0}` repeats
// the name.
constexpr std::string_view kTakes =
    "`{}` is a name the language supplies, read in {}; {} named `{0}` would make the one word "
    "mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language "
    "supplies)";

// Where the words that are no row are read: `inf` everywhere, the prefixes of
// an engine's values in an engine, `self` in a queue's entry.
std::optional<std::string> read_in_word(std::string_view name) {
  if (name == "inf") return std::string(kEverywhere);
  if (name == "running" || name == "waiting" || name == "request" || name == "batch")
    return base::fmt("an engine, as `{}.…`", name);
  if (name == "self") return std::string("a queue's entry, as its member's index");
  return std::nullopt;
}

}  // namespace

std::span<const Supplied> supplied_names() { return kRows; }

// A prefix alone is not found: `request.input` has a row, `request` has none and is left to
// `read_in_word`.
std::optional<Supplied> supplied(std::string_view name) {
  // The rows by name, indexed once: every attribute, `let` and name read is
  // asked about.
  static const base::NameMap<std::size_t> rows = [] {
    base::NameMap<std::size_t> out;
    for (std::size_t i = 0; i < kRows.size(); ++i) out.emplace(kRows[i].name, i);
    return out;
  }();
  const auto it = rows.find(name);
  if (it == rows.end()) return std::nullopt;
  return kRows[it->second];
}

std::string read_in(const Supplied& row) {
  // Tested by variable, since the empty list of moments would otherwise give an empty text.
  if (row.var == CtxVar::Now) return std::string(kEverywhere);
  std::string out;
  for (ir::Moment m : row.places) {
    // A row with three moments, such as `tokens`, reads "A, or B, or C"; a single moment stands
    // without a joiner.
    if (!out.empty()) out += ", or ";
    out += ir::display(m);
  }
  return out;
}

std::optional<std::string> takes_supplied(std::string_view name, std::string_view what) {
  // A row wins over a word: `waiting` is read in eviction keys, not as an
  // engine's prefix.
  std::optional<std::string> where;
  if (std::optional<Supplied> row = supplied(name))
    where = read_in(*row);
  else
    where = read_in_word(name);
  // A name that is neither a row nor a reserved word is free to use, and none means no objection.
  if (!where) return std::nullopt;
  return base::fmt(kTakes, name, *where, what);
}

std::optional<ir::CtxVar> retired_variable(std::string_view old_name) {
  for (const Retired& r : kRetired)
    if (r.old_name == old_name) return r.var;
  return std::nullopt;
}

}  // namespace lang
