/*
 * Translates a context variable into the spelling that applies inside a given engine clause, by
 * scanning a fixed table. The variable is first turned into its plain name, then the first row
 * matching both that name and the clause decides. When no row matches, the plain name comes back,
 * so a lookup cannot fail.
 */
#include "ir/spelling.h"

namespace ir {

namespace {

using Clauses = std::span<const std::string_view>;

// The table's rows hold spans into these lists, so the lists need static storage, and their text
// must equal the clause names that callers pass.
constexpr std::array<std::string_view, 5> kRunning = {"tokens cap", "each at most", "only", "by",
                                                      "scheduler"};
constexpr std::array<std::string_view, 1> kScheduler = {"scheduler"};
constexpr std::array<std::string_view, 2> kBatch = {"scheduler", "worker"};
constexpr std::array<std::string_view, 1> kWorker = {"worker"};
constexpr std::array<std::string_view, 2> kTakingCache = {"taking", "cache"};
constexpr std::array<std::string_view, 1> kTaking = {"taking"};
constexpr std::array<std::string_view, 1> kCache = {"cache"};

// `decoders` appears twice with disjoint clause lists: "tokens cap" gives `running.decoding`,
// "worker" gives `batch.decoding`.
constexpr std::array<EngineSpelling, 20> kRows = {{
    {"residents", "running.count", Clauses(kRunning)},
    {"decoders", "running.decoding", Clauses(kRunning)},
    {"kv_decode", "running.kv_decode", Clauses(kRunning)},
    {"kv_prefill", "running.kv_prefill", Clauses(kRunning)},
    {"preempted", "running.preempted", Clauses(kScheduler)},
    {"waiting.count", "waiting.count", Clauses(kRunning)},
    {"admitted", "waiting.admitted", Clauses(kScheduler)},
    {"tokens", "batch.tokens", Clauses(kBatch)},
    {"prefilled", "batch.prefilled", Clauses(kBatch)},
    {"decoders", "batch.decoding", Clauses(kWorker)},
    {"kv_decode", "batch.kv_decode", Clauses(kWorker)},
    {"kv_prefill", "batch.kv_prefill", Clauses(kWorker)},
    {"attention", "batch.attention", Clauses(kWorker)},
    {"request.input", "request.input", Clauses(kTakingCache)},
    {"request.output", "request.output", Clauses(kTakingCache)},
    {"request.known", "request.known", Clauses(kTakingCache)},
    {"request.hit", "request.hit", Clauses(kTaking)},
    {"request.finished", "request.finished", Clauses(kCache)},
    {"request.loaded", "request.loaded", Clauses(kTaking)},
    {"request.preempted", "request.preempted", Clauses(kTaking)},
}};

}  // namespace

std::span<const EngineSpelling> engine_spellings() { return kRows; }

std::string_view engine_name(CtxVar var, std::string_view clause) {
  const std::string_view plain = name(var);
  for (const EngineSpelling& row : kRows) {
    if (row.plain != plain) continue;
    // A clause that fails here does not end the search, since a later row may repeat the plain
    // name.
    for (std::string_view c : row.clauses)
      if (c == clause) return row.engine;
  }
  return plain;
}

// Has the signature of `CtxNaming`, so it can be handed to `Program::write_expr`.
std::string_view tokens_cap_name(CtxVar var) { return engine_name(var, "tokens cap"); }

}  // namespace ir
