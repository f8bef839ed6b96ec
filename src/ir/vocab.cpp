/*
 * Turns the IR's enumerators into text, parameter lists and numbers. The text functions cast an
 * enumerator to an index into a constant table, so the order of each table is tied to the order of
 * the enumeration in the header. `from_name` in the header inverts `name` by scanning the same
 * tables, so changing a string changes both what is printed and what is recognised. The arithmetic
 * half evaluates built-ins and aggregates, both going through the same NaN-ignoring minimum and
 * maximum. The tables are constants and no function keeps state, so calls may come in any order.
 */
#include "ir/vocab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/format.h"
#include "base/num.h"

namespace ir {

namespace {

template <class E, std::size_t N>
std::string_view lookup(const std::array<std::string_view, N>& table, E e) {
  // Catches a table whose length differs from the enumeration's, and an enumeration without an
  // `enum_size`, which counts as 0. It can't see swapped entries, nor a short initialiser list,
  // which leaves empty strings at the end.
  static_assert(N == enum_size<E>);
  return table[static_cast<std::size_t>(e)];
}

constexpr std::array<std::string_view, 13> kBinSymbols = {
    "+", "-", "*", "/", "^", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
constexpr std::array<std::string_view, 2> kUnSymbols = {"-", "!"};

constexpr std::array<std::string_view, 22> kFunNames = {
    "min",  "max",  "abs",      "floor",     "ceil",    "sqrt",  "exp",         "ln",
    "queue", "busy", "work",    "used",      "free",    "cachedin", "allocated", "holders",
    "queued", "price", "budget_left", "est_lambda", "est_rho", "est_wait"};

// Spellings differ from enumerators in places: `Queued` is "waiting" and `Requeued` is
// "request.preempted", while `Preempted` is plain "preempted". Entries must stay distinct, since
// `from_name` returns the first match.
constexpr std::array<std::string_view, 30> kCtxNames = {
    "now",       "waited",     "size",      "age",       "last",          "waiting",
    "present",   "tokens",     "decoders",  "prefilled", "residents",     "kv_decode",
    "kv_prefill", "attention", "decoding",  "admission", "remaining",     "position",
    "admitted",  "preempted",  "demand",    "served",    "arrived",       "request.input",
    "request.output", "request.known", "request.hit", "request.finished", "request.loaded",
    "request.preempted"};

constexpr std::array<std::string_view, 5> kAggNames = {"total", "count", "largest", "smallest",
                                                       "prefix_total"};

constexpr std::array<std::string_view, 6> kDistNames = {"exp",    "det", "uniform",
                                                        "erlang", "h2",  "bernoulli"};
// Parallel to `kDistNames`: "uniform" at index 2 takes 2 parameters, "bernoulli" at index 5 takes
// 1.
constexpr std::array<std::size_t, 6> kDistArity = {1, 1, 2, 2, 2, 1};

constexpr std::array<std::string_view, 16> kMomentPlaces = {
    "a session statement, a run or a hold's cache",
    "a hold's header",
    "a pool's queue keys",
    "an eviction key or spill clause",
    "a ps stage's capacity",
    "an engine's `tokens cap` or `each at most`",
    "an engine's `worker`",
    "an engine's `advance running by (…)` keys or an `only`",
    "a pool's preempt keys",
    "an engine's `scheduler`",
    "a gauge",
    "a claim's `given`",
    "a claim over iterations",
    "a claim `at end`",
    "an engine's `taking`, `reuse` or `prefix`",
    "an engine's `cache` or a connector's `save`",
};
constexpr std::array<std::string_view, 16> kMomentTimes = {
    "read when the session gets there",
    "read at admission",
    "read before selecting a waiting session",
    "read for one cache entry",
    "read for the stage's jobs",
    "read before the iteration is formed",
    "read after the iteration is formed",
    "read for each running session",
    "read for each candidate victim",
    "read as the iteration is formed",
    "read on the deployment's state with no session",
    "read on one session's attributes",
    "read when an iteration starts",
    "read when the run ends",
    "read when the scheduler admits the request",
    "read when the request gives its pools back",
};

// `params` returns spans over the arrays below, which stay valid because these have static
// storage.
constexpr Param kN = Param::Number, kP = Param::Pool, kS = Param::Stage;
constexpr std::array<Param, 2> kTwoNumbers = {kN, kN};
constexpr std::array<Param, 1> kOneNumber = {kN};
constexpr std::array<Param, 1> kOneStage = {kS};
constexpr std::array<Param, 1> kOnePool = {kP};
constexpr std::array<Param, 3> kPrice = {kS, kN, kN};

// IEEE minimumNumber / maximumNumber: a NaN operand is ignored, and -0 is
// below +0.
double min_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a < b) return a;
  if (b < a) return b;
  // Reached when the operands compare equal, which +0 and -0 do: for (+0, -0) the sign bit of `a`
  // is clear, so `b`, the -0, is returned.
  return std::signbit(a) ? a : b;
}
double max_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a > b) return a;
  if (b > a) return b;
  return std::signbit(a) ? b : a;
}

}  // namespace

std::string_view symbol(BinOp op) { return lookup(kBinSymbols, op); }
std::string_view symbol(UnOp op) { return lookup(kUnSymbols, op); }
std::string_view name(Fun fun) { return lookup(kFunNames, fun); }
std::string_view name(CtxVar var) { return lookup(kCtxNames, var); }
std::string_view name(Agg agg) { return lookup(kAggNames, agg); }
std::string_view name(DistKind kind) { return lookup(kDistNames, kind); }
std::size_t arity(DistKind kind) { return kDistArity[static_cast<std::size_t>(kind)]; }

// The switch has no default, so a compiler can warn when a new enumerator lacks a case. The empty
// span at the end is only for values outside the enumeration.
std::span<const Param> params(Fun fun) {
  switch (fun) {
    case Fun::Min:
    case Fun::Max:
      return kTwoNumbers;
    case Fun::Abs:
    case Fun::Floor:
    case Fun::Ceil:
    case Fun::Sqrt:
    case Fun::Exp:
    case Fun::Ln:
      return kOneNumber;
    case Fun::Used:
    case Fun::Free:
    case Fun::CachedIn:
    case Fun::Allocated:
    case Fun::Holders:
    case Fun::Queued:
      return kOnePool;
    case Fun::Price:
      return kPrice;
    case Fun::Queue:
    case Fun::Busy:
    case Fun::Work:
    case Fun::BudgetLeft:
    case Fun::EstLambda:
    case Fun::EstRho:
    case Fun::EstWait:
      return kOneStage;
  }
  return {};
}

// Two-argument functions are settled first, so one size test can then guard the read of `a[0]` for
// the rest. A state function given one number falls to the second default and yields none. Domain
// errors are still values: `sqrt` of -1 gives NaN, `ln` of 0 gives minus infinity.
std::optional<double> arithmetic(Fun fun, std::span<const double> a) {
  switch (fun) {
    case Fun::Min:
      if (a.size() == 2) return min_num(a[0], a[1]);
      return std::nullopt;
    case Fun::Max:
      if (a.size() == 2) return max_num(a[0], a[1]);
      return std::nullopt;
    default:
      break;
  }
  if (a.size() != 1) return std::nullopt;
  double x = a[0];
  switch (fun) {
    case Fun::Abs:
      return std::fabs(x);
    case Fun::Floor:
      return std::floor(x);
    case Fun::Ceil:
      return std::ceil(x);
    case Fun::Sqrt:
      return std::sqrt(x);
    case Fun::Exp:
      return std::exp(x);
    case Fun::Ln:
      return std::log(x);
    default:
      return std::nullopt;
  }
}

double of(Agg agg, std::span<const double> s) {
  switch (agg) {
    case Agg::Total: {
      // -0.0 is the exact identity of addition: starting from +0.0 would turn a sum of only -0
      // samples into +0. An empty span therefore totals -0.0, which compares equal to 0.
      double sum = -0.0;
      for (double x : s) sum += x;
      return sum;
    }
    case Agg::Count:
      return static_cast<double>(s.size());
    case Agg::Largest:
    case Agg::Smallest: {
      if (s.empty()) return 0;
      // Seeding with the first sample, not 0, keeps the largest of all-negative samples right. A
      // NaN seed is replaced by the next number, so the result is NaN only if every sample is.
      double acc = s[0];
      for (std::size_t i = 1; i < s.size(); ++i)
        acc = agg == Agg::Largest ? max_num(acc, s[i]) : min_num(acc, s[i]);
      return acc;
    }
    case Agg::PrefixTotal: {
      // The sum of all prefix sums of the ascending order: each sample counts
      // once for itself and once for every sample after it.
      std::vector<double> sorted(s.begin(), s.end());
      // Sorts a copy, as the samples are read-only. Plain `<` would not do as the comparator: with
      // a NaN present it is no strict weak ordering, which the sort requires.
      std::stable_sort(sorted.begin(), sorted.end(), base::total_less);
      double sum = -0.0;
      const std::size_t n = sorted.size();
      // Samples 3, 1, 2 sort to 1, 2, 3 and give 1·3 + 2·2 + 3·1 = 10, the same as the prefix sums
      // 1 + 3 + 6.
      for (std::size_t i = 0; i < n; ++i) sum += sorted[i] * static_cast<double>(n - i);
      return sum;
    }
  }
  return 0;
}

std::string_view place(Moment m) { return lookup(kMomentPlaces, m); }
std::string_view when(Moment m) { return lookup(kMomentTimes, m); }
// `Moment::HoldHeader` displays as "a hold's header, read at admission", so the entries of both
// tables must read well when joined by a comma.
std::string display(Moment m) { return base::fmt("{}, {}", place(m), when(m)); }

}  // namespace ir
