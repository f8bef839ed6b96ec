// The IR's vocabulary: operators, run modes, sharing policies, statement
// sides, context variables, built-in functions, aggregates, distributions and
// the moments at which values are read, with the small operations that give
// them their text and their arithmetic.
//
// Every enumeration is an `enum class` whose enumerators stand in the IR's
// kind order (the IR JSON form and the kind numbers depend on it). Operations
// on an enumeration are free functions in namespace `ir`, named after the
// operation and overloaded on the enumeration (`name(Fun)`, `name(CtxVar)`,
// `arithmetic(Fun, …)`, `of(Agg, …)`); a lookup that makes a value from text
// is `from_name<E>`. `enum_size<E>` is the number of enumerators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ir {

template <class E>
inline constexpr std::size_t enum_size = 0;

enum class Side : std::uint8_t { Workload, Server };
template <>
inline constexpr std::size_t enum_size<Side> = 2;

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Pow, Lt, Le, Gt, Ge, Eq, Ne, And, Or };
template <>
inline constexpr std::size_t enum_size<BinOp> = 13;

enum class UnOp : std::uint8_t { Neg, Not };
template <>
inline constexpr std::size_t enum_size<UnOp> = 2;

enum class RunMode : std::uint8_t { Plain, Prefill, Decode };
template <>
inline constexpr std::size_t enum_size<RunMode> = 3;

enum class Share : std::uint8_t { MaxMin, Bottleneck };
template <>
inline constexpr std::size_t enum_size<Share> = 2;

// Context variables: values read from the run's state. The enumerators are
// the IR's names; `name` gives the language's spelling (`Queued` is `waiting`,
// `N` is `present`, …).
enum class CtxVar : std::uint8_t {
  Now,
  Waited,
  Size,
  Age,
  Last,
  Queued,
  N,
  Ntok,
  Ndec,
  Npre,
  Nres,
  Kvb,
  Kvp,
  Attn,
  Decoding,
  Admission,
  Remaining,
  Position,
  Admitted,
  Preempted,
  Demand,
  Served,
  Arrived,
  Input,
  Output,
  Known,
  Hit,
  Finished,
  Loaded,
  Requeued,
};
template <>
inline constexpr std::size_t enum_size<CtxVar> = 30;

// Built-in functions. `Min` to `Ln` are arithmetic and fold to constants;
// `Queue` to `EstWait` read the run's state.
enum class Fun : std::uint8_t {
  Min,
  Max,
  Abs,
  Floor,
  Ceil,
  Sqrt,
  Exp,
  Ln,
  Queue,
  Busy,
  Work,
  Used,
  Free,
  CachedIn,
  Allocated,
  Holders,
  Queued,
  Price,
  BudgetLeft,
  EstLambda,
  EstRho,
  EstWait,
};
template <>
inline constexpr std::size_t enum_size<Fun> = 22;

// Aggregates of an observation's samples (not the syntax tree's aggregate
// over an index).
enum class Agg : std::uint8_t { Total, Count, Largest, Smallest, PrefixTotal };
template <>
inline constexpr std::size_t enum_size<Agg> = 5;

enum class DistKind : std::uint8_t { Exp, Det, Uniform, Erlang, H2, Bernoulli };
template <>
inline constexpr std::size_t enum_size<DistKind> = 6;

// Where and when a value is read; validation states in these terms what may
// be read where.
enum class Moment : std::uint8_t {
  SessionStep,
  HoldHeader,
  QueueKeys,
  EvictKeys,
  PsCapacity,
  EngineCap,
  EngineWorker,
  ServeKeys,
  PreemptKeys,
  SchedulerBody,
  GaugeExpr,
  ClaimGiven,
  ClaimIteration,
  ClaimAtEnd,
  EngineAdmission,
  RequestEnd,
};
template <>
inline constexpr std::size_t enum_size<Moment> = 16;

// The printed symbol of an operator: "+", "<=", "&&", …; "-" and "!".
std::string_view symbol(BinOp op);
std::string_view symbol(UnOp op);

// The name a program writes: `budget_left`, `request.input`, `prefix_total`,
// `bernoulli`, …
std::string_view name(Fun fun);
std::string_view name(CtxVar var);
std::string_view name(Agg agg);
std::string_view name(DistKind kind);

// The value whose `name` equals the text exactly (case-sensitive); none for
// any other text.
template <class E>
std::optional<E> from_name(std::string_view text) {
  for (std::size_t i = 0; i < enum_size<E>; ++i)
    if (name(static_cast<E>(i)) == text) return static_cast<E>(i);
  return std::nullopt;
}

// The number of parameters a distribution takes.
std::size_t arity(DistKind kind);

// What a built-in function takes, argument by argument.
enum class Param : std::uint8_t { Number, Pool, Stage };
std::span<const Param> params(Fun fun);

// The value of an arithmetic built-in (`min` … `ln`) applied to exactly as
// many numbers as it takes; none for a state function or another count.
// `min` and `max` ignore a NaN operand and order -0 below +0.
std::optional<double> arithmetic(Fun fun, std::span<const double> args);

// The aggregate of samples in the order they were recorded.
double of(Agg agg, std::span<const double> samples);

// A moment's place text, its time text (when the value is read), and its
// display "{place}, {time}".
std::string_view place(Moment m);
std::string_view when(Moment m);
std::string display(Moment m);

}  // namespace ir
