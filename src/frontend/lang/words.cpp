/*
 * Answers exact-text questions about words from constant tables. Plain reserved words are looked
 * up by binary search in a sorted array, while function names and the wider set of refused names
 * are sets built on first use, the second starting as a copy of the first. Retired words have a
 * table of their own, which none of the other lookups consult.
 */
#include "frontend/lang/words.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/format.h"
#include "base/name_map.h"
#include "diagnostic/diagnostic.h"
#include "ir/vocab.h"

namespace lang {

namespace {

// In ASCII order.
constexpr std::array<std::string_view, 122> kReserved = {
    "Cost",      "Size",      "admission", "admit",     "advance",   "arrivals",  "arrive",
    "at",        "batch",     "bernoulli", "block",     "budget",    "by",        "cache",
    "cap",       "choose",    "chunk",     "claim",     "closed",    "connector", "cost",
    "decode",    "def",       "delay",     "device",    "drop",      "each",      "else",
    "end",       "engine",    "every",     "evict",     "exclusive", "execute",   "fifo",
    "first",     "fits",      "fn",        "fork",      "forward",   "from",      "gauge",
    "given",     "granule",   "grow",      "growing",   "head",      "held",      "hidden",
    "hold",      "horizon",   "if",        "in",        "init",      "iteration", "join",
    "latency",   "lease",     "leases",    "let",       "lifo",      "link",      "load",
    "loop",      "lru",       "mark",      "memory",    "most",      "nic",       "none",
    "observe",   "of",        "on",        "only",      "ordered",   "per_token", "poisson",
    "pool",      "preempt",   "prefill",   "prefix",    "ps",        "queue",     "release",
    "renewal",   "reply",     "request",   "requeue",   "reserve",   "reuse",     "run",
    "save",      "schedule",  "scheduler", "seed",      "send",      "serve",     "server",
    "session",   "set",       "shrink",    "some",      "spill",     "stage",     "state",
    "step",      "sum",       "suspend",   "tail",      "taking",    "to",        "tool",
    "trace",     "transfer",  "turn",      "use",       "via",       "warmup",    "when",
    "while",     "worker",    "workload",
};
// The binary search in `is_reserved_word` relies on this order, in which capitals come before
// lowercase letters. A declared size larger than the list also fails here, since the empty entries
// left at the end would sort before `workload`.
static_assert(std::is_sorted(kReserved.begin(), kReserved.end()));

// Beyond the built-ins of ir::Fun.
constexpr std::array<std::string_view, 7> kMoreFunctions = {
    "cost", "total", "count", "largest", "smallest", "blocksize", "prefix_total",
};

// Being retired is independent of being reserved: `admit` is also in `kReserved`, while `keep` is
// not.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRetired = {{
    {"enter", "`enter` is now `hold`: `hold P (u) … at admission (x = e) { … } cache (ℓ);`"},
    {"admit",
     "`admit if … fit where x = e { … } keep (ℓ)` is now `hold … at admission (x = e) { … } "
     "cache (ℓ)`"},
    {"keep", "`keep` is now `cache`"},
    {"where", "`where x = e` is now `at admission (x = e)`"},
    {"fit", "`fit` is gone: the pools of a `hold` are the condition"},
    {"branch", "`branch (e)` is now `if (e)`, and `branch with (p)` is `if (~bernoulli(p))`"},
}};

// Counts through the enum's values from 0, so E must be numbered without gaps and `ir::enum_size`
// must cover it.
template <class E>
void insert_names(base::NameSet& into) {
  for (std::size_t i = 0; i < ir::enum_size<E>; ++i) into.emplace(ir::name(static_cast<E>(i)));
}

// The function names, and every name `is_reserved` refuses, indexed once:
// the parser asks of every name it declares or reads.
const base::NameSet& functions() {
  static const base::NameSet names = [] {
    base::NameSet out;
    insert_names<ir::Fun>(out);
    out.insert(kMoreFunctions.begin(), kMoreFunctions.end());
    return out;
  }();
  return names;
}

const base::NameSet& reserved() {
  static const base::NameSet names = [] {
    // Starting from the function names makes whatever `is_function` accepts reserved too.
    base::NameSet out = functions();
    out.insert(kReserved.begin(), kReserved.end());
    insert_names<ir::DistKind>(out);
    return out;
  }();
  return names;
}

}  // namespace

bool is_function(std::string_view name) { return functions().contains(name); }

// Narrower than `is_reserved`: `total` is absent from `kReserved`, so this gives false where
// `is_reserved` gives true; `cost` is in both lists and passes both.
bool is_reserved_word(std::string_view name) { return std::binary_search(kReserved.begin(), kReserved.end(), name); }

bool is_reserved(std::string_view name) { return reserved().contains(name); }

// `more` is appended with no separator, so it must bring its own leading space or punctuation.
// Whether `name` is in fact reserved is left to the caller.
diagnostic::Coded reserved_message(std::string_view name, std::string_view more) {
  return diagnostic::Coded{diagnostic::Code::ReservedWord, base::fmt("`{}` is a word of the language{}", name, more)};
}

// A linear scan is enough for six rows. The view returned points at a string literal, so it stays
// valid for the whole run.
std::optional<std::string_view> retired(std::string_view word) {
  for (const auto& [w, message] : kRetired)
    if (w == word) return message;
  return std::nullopt;
}

}  // namespace lang
