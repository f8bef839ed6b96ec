// The syntax tree: what the parser hands to the linker. A plain owned tree:
// every node owns its children (boxed children copy deeply and compare by
// their pointees, as in the IR), nothing is shared. Unlike the IR it keeps
// names as text and the parser's source positions, and some statement kinds
// live only until parsing ends (`Server`, `Call`, `Mark`).
//
// Tagged unions follow the IR's convention: a struct derived from
// `std::variant`, its alternatives in their fixed order (static assertions at
// the end keep it so) and reached by name (`Expr::Over`, `Stmt::Hold`).
// Operations are free functions in `ast`.
//
// The operations recurse over the tree's depth, as the IR's do; the parser
// bounds the nesting it builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "diagnostic/diagnostic.h"
#include "base/node_pool.h"
#include "ir/box.h"
#include "ir/expr.h"
#include "ir/vocab.h"

namespace ast {

// The aggregate of an `Over` (not the IR's aggregate of samples).
enum class Agg : std::uint8_t { Max, Min, Sum };

// The value a name denotes, exactly as written: "max", "min", "sum" for Agg;
// none for any other text.
template <class E>
std::optional<E> from_name(std::string_view text);
template <>
std::optional<Agg> from_name<Agg>(std::string_view text);
// "max", "min" or "sum".
std::string_view name(Agg agg);

// The written type of a typed declaration; `name` gives "Size" or "Cost".
enum class DeclaredType : std::uint8_t { Size, Cost };
std::string_view name(DeclaredType type);

struct Expr;
struct Arg;

namespace expr {
// The inner expression was written at `span`; the parser wraps primaries in
// it so that messages can point at them.
struct Located {
  diagnostic::Span span;
  ir::Box<Expr> inner;
  bool operator==(const Located&) const = default;
};
struct Num {
  double value = 0;
  bool operator==(const Num&) const = default;
};
// A plain name: an attribute, a `let` constant, a parameter, a register or a
// name the language supplies.
struct Var {
  std::string name;
  // The source the name is written in, among whose `let`s it is looked up.
  diagnostic::Source source = diagnostic::Source::Main;
  bool operator==(const Var&) const = default;
};
// A draw `~dist(args)`.
struct Sample {
  std::string dist;
  std::vector<Expr> args;
  bool operator==(const Sample&) const = default;
};
// A call of a built-in function or of `cost`, `total`, `count`, `largest`,
// `smallest`, `blocksize`, `prefix_total`.
struct Call {
  std::string name;
  std::vector<Arg> args;
  bool operator==(const Call&) const = default;
};
struct Unary {
  ir::UnOp op = ir::UnOp::Neg;
  ir::Box<Expr> operand;
  bool operator==(const Unary&) const = default;
};
struct Binary {
  ir::BinOp op = ir::BinOp::Add;
  ir::Box<Expr> left;
  ir::Box<Expr> right;
  bool operator==(const Binary&) const = default;
};
// `test ? then : otherwise`
struct Cond {
  ir::Box<Expr> test;
  ir::Box<Expr> then;
  ir::Box<Expr> otherwise;
  bool operator==(const Cond&) const = default;
};
// An aggregate written out over `index` from 0 to count - 1.
struct Over {
  Agg agg = Agg::Max;
  // The source the index is written in: it may share a name with the other
  // file's `let`, never with its own. Beside `agg`, so that a node keeps
  // its size.
  diagnostic::Source source = diagnostic::Source::Main;
  std::string index;
  ir::Box<Expr> count;
  ir::Box<Expr> body;
  bool operator==(const Over&) const = default;
};
// An expression from a `def` use, with the arguments of the use that the
// definition's body never reads, kept so that the linker still checks them.
struct Unread {
  std::vector<Arg> args;
  ir::Box<Expr> inner;
  bool operator==(const Unread&) const = default;
};
}  // namespace expr

// An expression. A default expression is the number 0. Equality is plain
// structural equality, spans included (0 equals -0, NaN equals nothing);
// `same_syntax` is the comparison that ignores positions. The special members
// are defined below `Arg`: a call holds its arguments, and `Arg` holds
// expressions, so they need `Arg` complete.
struct Expr : std::variant<expr::Located, expr::Num, expr::Var, expr::Sample, expr::Call,
                           expr::Unary, expr::Binary, expr::Cond, expr::Over, expr::Unread> {
  using Base = std::variant<expr::Located, expr::Num, expr::Var, expr::Sample, expr::Call,
                            expr::Unary, expr::Binary, expr::Cond, expr::Over, expr::Unread>;
  using Located = expr::Located;
  using Num = expr::Num;
  using Var = expr::Var;
  using Sample = expr::Sample;
  using Call = expr::Call;
  using Unary = expr::Unary;
  using Binary = expr::Binary;
  using Cond = expr::Cond;
  using Over = expr::Over;
  using Unread = expr::Unread;
  using Base::Base;
  Expr();
  Expr(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(const Expr&);
  Expr& operator=(Expr&&) noexcept;
  ~Expr();
  // A boxed node comes from the node pool (`node_pool.h`).
  static void* operator new(std::size_t size) { return node_pool::take(size, node_pool::Arena::syntax); }
  static void operator delete(void* node, std::size_t size) noexcept {
    node_pool::give(node, size, node_pool::Arena::syntax);
  }

  bool operator==(const Expr&) const = default;
};

// A named pool, stage, queue or resource family; `index` selects a member of
// an array. The parser always sets the span of the name.
struct Ref {
  std::optional<diagnostic::Span> span;
  std::string name;
  std::optional<Expr> index;
  diagnostic::Source source = diagnostic::Source::Main;  // as a `Var`'s
  bool operator==(const Ref&) const = default;
};

// A call argument: written as a plain name (with or without an index) it is a
// `Ref`, anything else an `Expr`; the alternatives are those two types.
struct Arg : std::variant<Ref, Expr> {
  using Base = std::variant<Ref, Expr>;
  using Base::Base;

  bool operator==(const Arg&) const = default;
};

inline Expr::Expr() : Base(std::in_place_type<Num>) {}
inline Expr::Expr(const Expr&) = default;
inline Expr::Expr(Expr&&) noexcept = default;
inline Expr& Expr::operator=(const Expr&) = default;
inline Expr& Expr::operator=(Expr&&) noexcept = default;
inline Expr::~Expr() = default;
// Every node fits a slot of the node pool.
static_assert(sizeof(Expr) <= node_pool::kSlot);
// What the moves above promise.
static_assert(std::is_nothrow_move_constructible_v<Expr::Base> &&
              std::is_nothrow_move_assignable_v<Expr::Base>);

// A name with an expression: a substitution's binding, a `let` constant, a
// gauge, an engine register with its initial value.
struct NamedExpr {
  std::string name;
  Expr expr;
  // The source that declares it: a `let` is read by the names of its own
  // source.
  diagnostic::Source source = diagnostic::Source::Main;
  bool operator==(const NamedExpr&) const = default;
};

// What a hold or a request takes of one pool: (pool, amount, reserve).
struct Taking {
  Ref pool;
  Expr amount;
  std::optional<Expr> reserve;
  bool operator==(const Taking&) const = default;
};

// One pair of a prefix: (key, length).
struct Segment {
  Expr key;
  Expr length;
  bool operator==(const Segment&) const = default;
};

// A hold's lease: (pool, duration).
struct Lease {
  Ref pool;
  Expr duration;
  bool operator==(const Lease&) const = default;
};

// The pool a `transfer` fills: (pool, amount).
struct Fill {
  Ref pool;
  Expr amount;
  bool operator==(const Fill&) const = default;
};

struct Stmt;

namespace stmt {
// `open` opens a stretch of server-side statements; otherwise it closes the
// innermost open one.
struct Side {
  bool open = false;
  bool operator==(const Side&) const = default;
};
// A gateway queue's name opens the statements of one of its routes; none
// closes them.
struct Route {
  std::optional<std::string> gateway;
  bool operator==(const Route&) const = default;
};
// The written type of an attribute; a value given with it is a separate `Set`.
struct Declare {
  std::string name;
  DeclaredType type = DeclaredType::Size;
  bool operator==(const Declare&) const = default;
};
struct Turn {
  bool operator==(const Turn&) const = default;
};
// The place of the server's statements in a session, right after a `turn;`:
// the linker lowers them there as if they stood in its place.
struct Server {
  bool operator==(const Server&) const = default;
};
struct Set {
  std::string name;
  Expr value;
  bool operator==(const Set&) const = default;
};
struct Observe {
  std::string name;
  Expr value;
  bool operator==(const Observe&) const = default;
};
struct Hold {
  std::vector<Taking> pools;
  std::optional<Expr> reuse;
  std::vector<Stmt> body;
  std::optional<Expr> cache;
  std::optional<std::vector<Segment>> prefix;
  std::optional<Lease> lease;
  bool operator==(const Hold&) const = default;
};
struct Grow {
  Ref pool;
  Expr amount;
  bool operator==(const Grow&) const = default;
};
struct Shrink {
  Ref pool;
  Expr amount;
  bool operator==(const Shrink&) const = default;
};
struct Drop {
  Ref pool;
  bool operator==(const Drop&) const = default;
};
struct Release {
  Ref pool;
  bool operator==(const Release&) const = default;
};
struct Load {
  Ref pool;
  Expr amount;
  bool operator==(const Load&) const = default;
};
// Work on a stage, or on `stage` and `also` together as one run. `poster`
// says which of them (`stage` is 0, then `also` in order) posts the run; the
// expansion of queue entry calls sets it.
struct Run {
  Ref stage;
  ir::RunMode mode = ir::RunMode::Plain;
  Expr work;
  std::optional<Ref> growing;
  std::vector<Ref> also;
  std::optional<ir::Share> share;
  std::optional<Expr> latency;
  std::optional<std::size_t> poster;
  bool operator==(const Run&) const = default;
};
struct If {
  Expr test;
  std::vector<Stmt> then;
  std::vector<Stmt> otherwise;  // empty when not written
  bool operator==(const If&) const = default;
};
struct Loop {
  std::vector<Stmt> body;
  bool operator==(const Loop&) const = default;
};
struct While {
  Expr test;
  std::vector<Stmt> body;
  bool operator==(const While&) const = default;
};
// Choose a member: `name` receives the choice.
struct Choose {
  std::string name;
  Expr count;
  std::vector<Expr> key;
  bool operator==(const Choose&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
// A leg that runs beside the request.
struct Fork {
  std::vector<Stmt> body;
  bool operator==(const Fork&) const = default;
};
struct Join {
  bool operator==(const Join&) const = default;
};
// A queue entry call `Q[i].verb(args) from F to (pool, amount)`.
struct Call {
  Ref queue;
  std::string verb;
  std::vector<Expr> args;
  std::optional<Ref> from;
  std::optional<Fill> to;
  bool operator==(const Call&) const = default;
};
// A request to an engine: the stage, the input size, the output size.
struct Request {
  Ref stage;
  Expr input;
  Expr output;
  bool operator==(const Request&) const = default;
};
// `mark x;` in a queue entry.
struct Mark {
  std::string name;
  bool operator==(const Mark&) const = default;
};
// The arguments of a statement-level `def` use that the body never reads,
// kept for the linker's checks.
struct Unread {
  std::vector<Arg> args;
  bool operator==(const Unread&) const = default;
};
}  // namespace stmt

// The statements over pools and stages (`hold`, `grow`, `shrink`, `drop`,
// `release`, `load`, `run`, a queue entry call, a request) carry references
// with their indices, work and optional parts, several times the size of the
// common ones (`set`, `if`): a statement holds those kinds boxed, so that a
// list of statements is sized for the small kinds. Reach the alternatives
// through `ast::get_if`, `ast::get`, `ast::holds` and `ast::visit`, which see
// through the boxes; `std::get_if` and `std::visit` on a `Stmt` would not.
template <class T>
inline constexpr bool kBoxed =
    std::is_same_v<T, stmt::Hold> || std::is_same_v<T, stmt::Grow> || std::is_same_v<T, stmt::Shrink> ||
    std::is_same_v<T, stmt::Drop> || std::is_same_v<T, stmt::Release> || std::is_same_v<T, stmt::Load> ||
    std::is_same_v<T, stmt::Run> || std::is_same_v<T, stmt::Call> || std::is_same_v<T, stmt::Request>;
// How a statement holds the alternative `T`.
template <class T>
using Held = std::conditional_t<kBoxed<T>, ir::Box<T>, T>;

struct Stmt : std::variant<stmt::Side, stmt::Route, stmt::Declare, stmt::Turn, stmt::Server, stmt::Set,
                           stmt::Observe, Held<stmt::Hold>, Held<stmt::Grow>, Held<stmt::Shrink>,
                           Held<stmt::Drop>, Held<stmt::Release>, Held<stmt::Load>, Held<stmt::Run>, stmt::If,
                           stmt::Loop, stmt::While, stmt::Choose, stmt::End, stmt::Fork, stmt::Join,
                           Held<stmt::Call>, Held<stmt::Request>, stmt::Mark, stmt::Unread> {
  using Base = std::variant<stmt::Side, stmt::Route, stmt::Declare, stmt::Turn, stmt::Server, stmt::Set,
                            stmt::Observe, Held<stmt::Hold>, Held<stmt::Grow>, Held<stmt::Shrink>,
                            Held<stmt::Drop>, Held<stmt::Release>, Held<stmt::Load>, Held<stmt::Run>, stmt::If,
                            stmt::Loop, stmt::While, stmt::Choose, stmt::End, stmt::Fork, stmt::Join,
                            Held<stmt::Call>, Held<stmt::Request>, stmt::Mark, stmt::Unread>;
  using Side = stmt::Side;
  using Route = stmt::Route;
  using Declare = stmt::Declare;
  using Turn = stmt::Turn;
  using Server = stmt::Server;
  using Set = stmt::Set;
  using Observe = stmt::Observe;
  using Hold = stmt::Hold;
  using Grow = stmt::Grow;
  using Shrink = stmt::Shrink;
  using Drop = stmt::Drop;
  using Release = stmt::Release;
  using Load = stmt::Load;
  using Run = stmt::Run;
  using If = stmt::If;
  using Loop = stmt::Loop;
  using While = stmt::While;
  using Choose = stmt::Choose;
  using End = stmt::End;
  using Fork = stmt::Fork;
  using Join = stmt::Join;
  using Call = stmt::Call;
  using Request = stmt::Request;
  using Mark = stmt::Mark;
  using Unread = stmt::Unread;
  using Base::Base;

  bool operator==(const Stmt&) const = default;
};

// The alternative `T` of a statement, boxed or not: a pointer to it, or null
// when the statement is of another kind.
template <class T>
T* get_if(Stmt* s) {
  auto* held = std::get_if<Held<T>>(static_cast<Stmt::Base*>(s));
  if constexpr (kBoxed<T>) {
    return held ? &**held : nullptr;
  } else {
    return held;
  }
}
template <class T>
const T* get_if(const Stmt* s) {
  return ast::get_if<T>(const_cast<Stmt*>(s));
}
// The alternative `T` of a statement that holds it (`std::bad_variant_access`
// otherwise).
template <class T>
T& get(Stmt& s) {
  auto& held = std::get<Held<T>>(static_cast<Stmt::Base&>(s));
  if constexpr (kBoxed<T>) {
    return *held;
  } else {
    return held;
  }
}
template <class T>
const T& get(const Stmt& s) {
  return ast::get<T>(const_cast<Stmt&>(s));
}
template <class T>
bool holds(const Stmt& s) {
  return std::holds_alternative<Held<T>>(static_cast<const Stmt::Base&>(s));
}
namespace detail {
template <class T>
T& unboxed(T& held) {
  return held;
}
template <class T>
T& unboxed(ir::Box<T>& held) {
  return *held;
}
template <class T>
const T& unboxed(const ir::Box<T>& held) {
  return *held;
}
}  // namespace detail

// `std::visit` over a statement's alternative (`S` is `Stmt` or `const
// Stmt`), unboxed: `f` sees a `Stmt::Run&`, never its box.
template <class F, class S>
  requires std::is_same_v<std::remove_const_t<S>, Stmt>
decltype(auto) visit(F&& f, S& s) {
  using Base = std::conditional_t<std::is_const_v<S>, const Stmt::Base, Stmt::Base>;
  return std::visit([&](auto& held) -> decltype(auto) { return f(detail::unboxed(held)); }, static_cast<Base&>(s));
}

// The order in which an engine serves.
namespace serve {
struct Unordered {
  bool operator==(const Unordered&) const = default;
};
struct DecodeFirst {
  bool operator==(const DecodeFirst&) const = default;
};
// The order keys of `by (…)`.
struct By {
  std::vector<Expr> keys;
  bool operator==(const By&) const = default;
};
struct ExclusivePrefill {
  bool operator==(const ExclusivePrefill&) const = default;
};
}  // namespace serve

struct Serve : std::variant<serve::Unordered, serve::DecodeFirst, serve::By, serve::ExclusivePrefill> {
  using Base = std::variant<serve::Unordered, serve::DecodeFirst, serve::By, serve::ExclusivePrefill>;
  using Unordered = serve::Unordered;
  using DecodeFirst = serve::DecodeFirst;
  using By = serve::By;
  using ExclusivePrefill = serve::ExclusivePrefill;
  using Base::Base;

  bool operator==(const Serve&) const = default;
};

struct IterStmt;

// One statement of an engine's scheduler after parsing.
namespace iter_stmt {
struct Serve {
  std::optional<Expr> only;
  std::optional<ast::Serve> by;
  bool operator==(const Serve&) const = default;
};
struct Admit {
  std::optional<Expr> only;
  std::optional<Expr> gate;
  bool operator==(const Admit&) const = default;
};
struct If {
  Expr test;
  std::vector<IterStmt> then;
  std::vector<IterStmt> otherwise;
  bool operator==(const If&) const = default;
};
// Sets an engine register.
struct Set {
  std::string reg;
  Expr value;
  bool operator==(const Set&) const = default;
};
}  // namespace iter_stmt

struct IterStmt : std::variant<iter_stmt::Serve, iter_stmt::Admit, iter_stmt::If, iter_stmt::Set> {
  using Base = std::variant<iter_stmt::Serve, iter_stmt::Admit, iter_stmt::If, iter_stmt::Set>;
  using Serve = iter_stmt::Serve;
  using Admit = iter_stmt::Admit;
  using If = iter_stmt::If;
  using Set = iter_stmt::Set;
  using Base::Base;

  bool operator==(const IterStmt&) const = default;
};

// An engine's scheduler.
namespace schedule {
// The statements of `scheduler { … }` as written.
struct Iteration {
  std::vector<IterStmt> stmts;
  bool operator==(const Iteration&) const = default;
};
// The two-statement form that serves and admits under one `only` condition,
// kept here while its order goes to the engine's `serve`.
struct Expr {
  ast::Expr only;
  bool operator==(const Expr&) const = default;
};
// The same form without `only`, or `exclusive prefill` with its fixed
// admission; also the value before a scheduler is read.
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace schedule

// A default schedule is `None`.
struct Schedule : std::variant<schedule::Iteration, schedule::Expr, schedule::None> {
  using Base = std::variant<schedule::Iteration, schedule::Expr, schedule::None>;
  using Iteration = schedule::Iteration;
  using Expr = schedule::Expr;
  using None = schedule::None;
  using Base::Base;
  Schedule() : Base(std::in_place_type<None>) {}

  bool operator==(const Schedule&) const = default;
};

// An engine's request clause.
struct RequestSpec {
  std::vector<Taking> pools;  // the `taking` list
  std::optional<Expr> reuse;
  std::optional<std::vector<Segment>> prefix;
  std::optional<Expr> cache;
  bool operator==(const RequestSpec&) const = default;
};

namespace connector_kind {
// A connector to the queue that plays `l2`: its serve stage, its pool, and
// the copy time per token.
struct L2 {
  Ref stage;
  Ref pool;
  Expr per_token;
  bool operator==(const L2&) const = default;
};
// A connector fed by a copy relation: the queue it reads from, the source's
// pool that holds the leased KV, the queue whose NIC receives the copy.
struct KvQueue {
  std::optional<std::string> source;
  std::string pool;
  std::string reader;
  std::optional<Expr> latency;
  bool push = false;  // a push rather than a pull
  std::optional<ir::Share> share;
  bool operator==(const KvQueue&) const = default;
};
}  // namespace connector_kind

struct ConnectorKind : std::variant<connector_kind::L2, connector_kind::KvQueue> {
  using Base = std::variant<connector_kind::L2, connector_kind::KvQueue>;
  using L2 = connector_kind::L2;
  using KvQueue = connector_kind::KvQueue;
  using Base::Base;

  bool operator==(const ConnectorKind&) const = default;
};

// An engine's KV connector; `name` is the queue it connects to.
struct ConnectorSpec {
  std::string name;
  ConnectorKind kind;
  std::optional<Expr> load;
  std::optional<Expr> save;
  bool operator==(const ConnectorSpec&) const = default;
};

// The clauses of an engine.
struct StepSpec {
  Expr budget;  // `tokens cap B;`
  Expr cost;    // the `forward (T)` of `worker { … }`
  Expr chunk;   // the common `each at most (e)` of the scheduler's statements
  std::optional<Expr> granule;
  Serve serve;
  std::optional<Ref> memory;  // the pool that holds the engine's KV
  Schedule schedule;
  std::vector<NamedExpr> state;  // the registers with their initial values
  std::optional<RequestSpec> request;
  std::optional<ConnectorSpec> connector;
  bool operator==(const StepSpec&) const = default;
};

namespace stage_kind {
struct Fifo {
  Expr servers;  // 1 when not written
  bool operator==(const Fifo&) const = default;
};
struct Ps {
  Expr capacity;
  bool operator==(const Ps&) const = default;
};
struct Delay {
  bool operator==(const Delay&) const = default;
};
// An engine.
struct Step {
  ir::Box<StepSpec> spec;
  bool operator==(const Step&) const = default;
};
}  // namespace stage_kind

struct StageKind : std::variant<stage_kind::Fifo, stage_kind::Ps, stage_kind::Delay, stage_kind::Step> {
  using Base = std::variant<stage_kind::Fifo, stage_kind::Ps, stage_kind::Delay, stage_kind::Step>;
  using Fifo = stage_kind::Fifo;
  using Ps = stage_kind::Ps;
  using Delay = stage_kind::Delay;
  using Step = stage_kind::Step;
  using Base::Base;

  bool operator==(const StageKind&) const = default;
};

// A declared stage or engine; `family` when declared with a member count in
// brackets.
struct StageDecl {
  std::optional<diagnostic::Span> span;
  std::string name;
  StageKind kind;
  std::size_t count = 1;
  bool family = false;
  bool operator==(const StageDecl&) const = default;
};

// A pool's preemption clause.
namespace preempt_order {
struct None {
  bool operator==(const None&) const = default;
};
struct By {
  std::vector<Expr> keys;
  bool tail = false;
  bool operator==(const By&) const = default;
};
struct Leases {
  std::vector<Expr> keys;
  std::optional<Expr> every;
  std::optional<std::vector<Expr>> suspend;
  bool operator==(const Leases&) const = default;
};
}  // namespace preempt_order

struct PreemptOrder : std::variant<preempt_order::None, preempt_order::By, preempt_order::Leases> {
  using Base = std::variant<preempt_order::None, preempt_order::By, preempt_order::Leases>;
  using None = preempt_order::None;
  using By = preempt_order::By;
  using Leases = preempt_order::Leases;
  using Base::Base;

  bool operator==(const PreemptOrder&) const = default;
};

// A pool's spill clause: to a pool, via a stage.
struct Spill {
  Ref to;
  Ref via;
  Expr work;
  Expr when;
  bool operator==(const Spill&) const = default;
};

struct PoolDecl {
  std::optional<diagnostic::Span> span;
  std::string name;
  std::size_t count = 1;
  Expr cap;
  std::optional<Expr> block;
  std::optional<std::vector<Expr>> evict;  // none: least recently used
  PreemptOrder preempt;
  std::optional<std::vector<Expr>> queue;  // the order of waiting holds
  std::optional<Expr> queue_every;
  std::optional<Spill> spill;
  std::optional<Ref> admit_via;  // the stage the pool's `on` clause names
  bool family = false;
  bool reserve_held = false;
  bool operator==(const PoolDecl&) const = default;
};

// What a claim ranges over.
namespace claim_over {
struct EveryIteration {
  Ref engine;
  bool operator==(const EveryIteration&) const = default;
};
struct SomeIteration {
  Ref engine;
  bool operator==(const SomeIteration&) const = default;
};
struct AtEnd {
  bool operator==(const AtEnd&) const = default;
};
}  // namespace claim_over

struct ClaimOver : std::variant<claim_over::EveryIteration, claim_over::SomeIteration, claim_over::AtEnd> {
  using Base = std::variant<claim_over::EveryIteration, claim_over::SomeIteration, claim_over::AtEnd>;
  using EveryIteration = claim_over::EveryIteration;
  using SomeIteration = claim_over::SomeIteration;
  using AtEnd = claim_over::AtEnd;
  using Base::Base;

  bool operator==(const ClaimOver&) const = default;
};

struct ClaimDecl {
  diagnostic::Span span;  // of the claim's name
  std::string name;
  std::optional<Expr> given;
  ClaimOver over;
  Expr expr;  // the claimed condition
  bool operator==(const ClaimDecl&) const = default;
};

// The contract between the workload and the server.
struct Interface {
  std::vector<std::string> params;   // the server's parameters, as written
  std::vector<std::string> sets;     // what the workload side sets, sorted, no repeats
  std::vector<std::string> reads;    // what the workload may read
  std::vector<std::string> replies;  // the reply names, as written
  bool operator==(const Interface&) const = default;
};

// The workload's arrival clause.
namespace arrival {
struct Poisson {
  Expr rate;
  bool operator==(const Poisson&) const = default;
};
struct Renewal {
  Expr gap;
  bool operator==(const Renewal&) const = default;
};
struct Closed {
  Expr population;
  bool operator==(const Closed&) const = default;
};
struct Batch {
  Expr size;
  bool operator==(const Batch&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace arrival

struct Arrival : std::variant<arrival::Poisson, arrival::Renewal, arrival::Closed, arrival::Batch,
                              arrival::None> {
  using Base = std::variant<arrival::Poisson, arrival::Renewal, arrival::Closed, arrival::Batch,
                            arrival::None>;
  using Poisson = arrival::Poisson;
  using Renewal = arrival::Renewal;
  using Closed = arrival::Closed;
  using Batch = arrival::Batch;
  using None = arrival::None;
  using Base::Base;

  bool operator==(const Arrival&) const = default;
};

struct Workload {
  Arrival arrival;
  std::optional<std::string> trace;  // the trace file
  std::vector<Stmt> init;            // `init { … }`
  std::vector<Stmt> turn;            // `turn { … }`
  std::vector<std::string> hidden;   // the names declared hidden
  bool trace_ordered = false;
  bool operator==(const Workload&) const = default;
};

// A program argument `args.number("name", default)`: its name and the index
// in `Program::lets` of the `let` that reads it.
struct ProgramArg {
  std::string name;
  std::size_t let = 0;
  bool operator==(const ProgramArg&) const = default;
};

// One defining occurrence of a name, at the span of its name token.
struct Definition {
  std::string name;
  diagnostic::Span span;
  diagnostic::Source source = diagnostic::Source::Main;  // the source it is written in
  bool operator==(const Definition&) const = default;
};

// A declared Cost record with its resource names in order.
struct CostRecord {
  std::string name;
  std::vector<std::string> resources;
  bool operator==(const CostRecord&) const = default;
};

struct Program {
  std::vector<ProgramArg> args;
  std::vector<Definition> definitions;  // in the order met
  std::vector<CostRecord> costs;
  std::vector<NamedExpr> lets;  // in source order
  // By index in `lets`: the value the parser folded a `let` to where the
  // linker is sure to fold it alike (its caller's arguments being the names
  // the parser was given), which spares the linker walking its expression
  // again; none where the linker folds it itself. The list may stop short of
  // `lets`: a tree built by hand carries no values. Such a `let`'s
  // expression is its value, the nodes written freed while parsing; the
  // checking build keeps them, for the linker to fold again and compare.
  std::vector<std::optional<double>> let_values;
  std::vector<PoolDecl> pools;
  std::vector<StageDecl> stages;  // stages and engines
  std::optional<Workload> workload;
  // The workload's session, each of its `Server` placeholders marked off
  // between side markers.
  std::vector<Stmt> session;
  std::vector<Stmt> server;  // as declared
  std::vector<NamedExpr> gauges;
  std::vector<ClaimDecl> claims;
  std::optional<Interface> interface;
  // In a program joined from a deployment and a workload file only: the
  // stages and pools the workload file declares.
  std::optional<std::vector<std::string>> workload_stations;
  bool has_main = false;  // `fn main()` was declared
  bool operator==(const Program&) const = default;
};

// --- Operations ---

// Replaces every read of a name of `bindings` by a copy of its expression
// (the first binding of the name wins), in place. A replacement is the
// binding's expression as it stands, without the `Located` of the name. An
// `Over`'s index shadows a binding of the same name in its body.
void substitute(Expr& e, std::span<const NamedExpr> bindings);

// The same for one call argument: a `Ref` with an index keeps its name and has
// its index substituted; a bare `Ref` named by a binding becomes an `Expr`
// argument holding a copy of the binding's expression.
void substitute(Arg& a, std::span<const NamedExpr> bindings);

// Structural equality ignoring source positions: `Located` is looked through,
// `Ref` spans are ignored. Numbers compare by value (NaN equals nothing);
// `Unread` nodes compare by plain equality, spans inside included.
bool same_syntax(const Expr& a, const Expr& b);

// The call `cost(resources…, amount)`: each resource becomes a `Ref` argument
// without an index (a cost names a resource family, not a member); an amount
// that is a plain name, bare or `Located`, becomes a `Ref` argument of that
// name (with the `Located`'s span); any other amount an `Expr` argument.
Expr cost(std::span<const Ref> resources, Expr amount);

// Whether `pred` holds at some node, searched in pre-order; the search stops
// at the first match. Children in order: `Located` its inner expression,
// `Sample` its arguments, `Call` its arguments (an `Expr` argument, or a `Ref`
// argument's index), `Unary` its operand, `Binary` left then right, `Cond`
// test, then, otherwise, `Over` count then body, `Unread` only its inner
// expression (its arguments are not searched).
template <class Pred>
bool any(const Expr& e, Pred&& pred);

// Whether the expression draws: a `Sample` outside an `Unread`'s arguments.
bool draws(const Expr& e);

// Visits every node in pre-order with `f`, which may change it; the children
// visited are those of the node as `f` left it, as `any` lists them.
template <class F>
void for_each_mut(Expr& e, F&& f);

// In every `Unread` of the tree, substitutes `bindings` in its arguments
// (which a plain `substitute` of the rest of the tree leaves to this).
void bind_unread(Expr& e, std::span<const NamedExpr> bindings);

// Visits every part of a statement list in place, in statement order and
// descending into nested lists: expressions go to `expr`, reference indices
// (when present) to `index`, the arguments of an `Unread` statement to `arg`.
// Within a statement, in this order:
//   Set, Observe: the expression.
//   Hold: per pool entry its index, amount, reserve; every prefix pair's key
//     and length; reuse; cache; the lease's index and duration; the body.
//   Grow, Shrink, Load: the index, then the amount.  Drop, Release: the index.
//   Run: the stage's index, every `also` index, work, latency, `growing`'s
//     index.
//   If: the test, the then-list, the else-list.  While: the test, the body.
//   Loop, Fork: the body.  Choose: count, then every key.
//   Call: the queue's index, every argument, `from`'s index, `to`'s index and
//     amount.
//   Request: the stage's index, input, output.  Unread: every argument.
//   Side, Route, Declare, Turn, Server, End, Join, Mark: nothing.
template <class ExprFn, class IndexFn, class ArgFn>
void each_part_mut(std::vector<Stmt>& stmts, ExprFn&& expr, IndexFn&& index, ArgFn&& arg);

// The parts of one statement `s` (a `Stmt` or a `const Stmt`), in the order
// `each_part_mut` gives: `on.expr(e)` for each expression and `on.ref(r)` for
// each reference standing at the statement's level, `on.arg(a)` for each
// argument of an `Unread` statement, `on.list(body)` for each nested
// statement list.
template <class S, class On>
void parts(S& s, On&& on);

// Whether argument `position` (from 0) of a call of `name` with `count`
// arguments is a number rather than a resource: for `cost`, only the last
// one; for a built-in function, a parameter of kind number within its arity;
// false for any other name.
bool takes_number(std::string_view name, std::size_t position, std::size_t count);

// --- Template definitions ---

namespace detail {

// The children `any` and `for_each_mut` descend into, in order: calls
// `visit` on each and stops at the first that returns true.
template <class E, class Visit>
bool children(E& e, Visit&& visit) {
  return std::visit(
      [&](auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Located>) {
          return visit(*n.inner);
        } else if constexpr (std::is_same_v<T, Expr::Sample>) {
          for (auto& a : n.args)
            if (visit(a)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          for (auto& a : n.args) {
            if (auto* x = std::get_if<Expr>(&a)) {
              if (visit(*x)) return true;
            } else if (auto& index = std::get<Ref>(a).index) {
              if (visit(*index)) return true;
            }
          }
          return false;
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          return visit(*n.operand);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          return visit(*n.left) || visit(*n.right);
        } else if constexpr (std::is_same_v<T, Expr::Cond>) {
          return visit(*n.test) || visit(*n.then) || visit(*n.otherwise);
        } else if constexpr (std::is_same_v<T, Expr::Over>) {
          return visit(*n.count) || visit(*n.body);
        } else if constexpr (std::is_same_v<T, Expr::Unread>) {
          return visit(*n.inner);
        } else {
          return false;  // Num, Var: leaves
        }
      },
      static_cast<std::conditional_t<std::is_const_v<E>, const Expr::Base&, Expr::Base&>>(e));
}

template <class Pred>
bool any_in(const Expr& e, Pred& pred) {
  if (pred(e)) return true;
  return children(e, [&](const Expr& child) { return any_in(child, pred); });
}

template <class F>
void for_each_in(Expr& e, F& f) {
  f(e);
  children(e, [&](Expr& child) {
    for_each_in(child, f);
    return false;
  });
}

}  // namespace detail

template <class Pred>
bool any(const Expr& e, Pred&& pred) {
  return detail::any_in(e, pred);
}

template <class F>
void for_each_mut(Expr& e, F&& f) {
  detail::for_each_in(e, f);
}

template <class S, class On>
void parts(S& s, On&& on) {
  ast::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Stmt::Set> || std::is_same_v<T, Stmt::Observe>) {
          on.expr(n.value);
        } else if constexpr (std::is_same_v<T, Stmt::Hold>) {
          for (auto& t : n.pools) {
            on.ref(t.pool);
            on.expr(t.amount);
            if (t.reserve) on.expr(*t.reserve);
          }
          if (n.prefix)
            for (auto& p : *n.prefix) {
              on.expr(p.key);
              on.expr(p.length);
            }
          if (n.reuse) on.expr(*n.reuse);
          if (n.cache) on.expr(*n.cache);
          if (n.lease) {
            on.ref(n.lease->pool);
            on.expr(n.lease->duration);
          }
          on.list(n.body);
        } else if constexpr (std::is_same_v<T, Stmt::Grow> || std::is_same_v<T, Stmt::Shrink> ||
                             std::is_same_v<T, Stmt::Load>) {
          on.ref(n.pool);
          on.expr(n.amount);
        } else if constexpr (std::is_same_v<T, Stmt::Drop> || std::is_same_v<T, Stmt::Release>) {
          on.ref(n.pool);
        } else if constexpr (std::is_same_v<T, Stmt::Run>) {
          on.ref(n.stage);
          for (auto& r : n.also) on.ref(r);
          on.expr(n.work);
          if (n.latency) on.expr(*n.latency);
          if (n.growing) on.ref(*n.growing);
        } else if constexpr (std::is_same_v<T, Stmt::If>) {
          on.expr(n.test);
          on.list(n.then);
          on.list(n.otherwise);
        } else if constexpr (std::is_same_v<T, Stmt::Loop> || std::is_same_v<T, Stmt::Fork>) {
          on.list(n.body);
        } else if constexpr (std::is_same_v<T, Stmt::While>) {
          on.expr(n.test);
          on.list(n.body);
        } else if constexpr (std::is_same_v<T, Stmt::Choose>) {
          on.expr(n.count);
          for (auto& k : n.key) on.expr(k);
        } else if constexpr (std::is_same_v<T, Stmt::Call>) {
          on.ref(n.queue);
          for (auto& a : n.args) on.expr(a);
          if (n.from) on.ref(*n.from);
          if (n.to) {
            on.ref(n.to->pool);
            on.expr(n.to->amount);
          }
        } else if constexpr (std::is_same_v<T, Stmt::Request>) {
          on.ref(n.stage);
          on.expr(n.input);
          on.expr(n.output);
        } else if constexpr (std::is_same_v<T, Stmt::Unread>) {
          for (auto& a : n.args) on.arg(a);
        }
        // Side, Route, Declare, Turn, Server, End, Join, Mark: no parts.
      },
      s);
}

template <class ExprFn, class IndexFn, class ArgFn>
void each_part_mut(std::vector<Stmt>& stmts, ExprFn&& expr, IndexFn&& index, ArgFn&& arg) {
  struct On {
    ExprFn& expr;
    IndexFn& index;
    ArgFn& arg;
    void ref(Ref& r) {
      if (r.index) index(*r.index);
    }
    void list(std::vector<Stmt>& body) { each_part_mut(body, expr, index, arg); }
  };
  for (Stmt& s : stmts) {
    On on{expr, index, arg};
    parts(s, on);
  }
}

// The fixed order of the variants, which every table of kinds follows.
static_assert(std::variant_size_v<Expr::Base> == 10);
static_assert(ir::alternative_index<Expr::Base, Expr::Located>() == 0);
static_assert(ir::alternative_index<Expr::Base, Expr::Num>() == 1);
static_assert(ir::alternative_index<Expr::Base, Expr::Var>() == 2);
static_assert(ir::alternative_index<Expr::Base, Expr::Sample>() == 3);
static_assert(ir::alternative_index<Expr::Base, Expr::Call>() == 4);
static_assert(ir::alternative_index<Expr::Base, Expr::Unary>() == 5);
static_assert(ir::alternative_index<Expr::Base, Expr::Binary>() == 6);
static_assert(ir::alternative_index<Expr::Base, Expr::Cond>() == 7);
static_assert(ir::alternative_index<Expr::Base, Expr::Over>() == 8);
static_assert(ir::alternative_index<Expr::Base, Expr::Unread>() == 9);

static_assert(ir::alternative_index<Arg::Base, Ref>() == 0);
static_assert(ir::alternative_index<Arg::Base, Expr>() == 1);

static_assert(std::variant_size_v<Stmt::Base> == 25);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Side>>() == 0);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Route>>() == 1);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Declare>>() == 2);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Turn>>() == 3);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Server>>() == 4);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Set>>() == 5);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Observe>>() == 6);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Hold>>() == 7);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Grow>>() == 8);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Shrink>>() == 9);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Drop>>() == 10);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Release>>() == 11);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Load>>() == 12);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Run>>() == 13);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::If>>() == 14);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Loop>>() == 15);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::While>>() == 16);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Choose>>() == 17);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::End>>() == 18);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Fork>>() == 19);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Join>>() == 20);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Call>>() == 21);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Request>>() == 22);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Mark>>() == 23);
static_assert(ir::alternative_index<Stmt::Base, Held<Stmt::Unread>>() == 24);

static_assert(ir::alternative_index<Serve::Base, Serve::Unordered>() == 0);
static_assert(ir::alternative_index<Serve::Base, Serve::DecodeFirst>() == 1);
static_assert(ir::alternative_index<Serve::Base, Serve::By>() == 2);
static_assert(ir::alternative_index<Serve::Base, Serve::ExclusivePrefill>() == 3);

static_assert(ir::alternative_index<IterStmt::Base, IterStmt::Serve>() == 0);
static_assert(ir::alternative_index<IterStmt::Base, IterStmt::Admit>() == 1);
static_assert(ir::alternative_index<IterStmt::Base, IterStmt::If>() == 2);
static_assert(ir::alternative_index<IterStmt::Base, IterStmt::Set>() == 3);

static_assert(ir::alternative_index<Schedule::Base, Schedule::Iteration>() == 0);
static_assert(ir::alternative_index<Schedule::Base, Schedule::Expr>() == 1);
static_assert(ir::alternative_index<Schedule::Base, Schedule::None>() == 2);

static_assert(ir::alternative_index<ConnectorKind::Base, ConnectorKind::L2>() == 0);
static_assert(ir::alternative_index<ConnectorKind::Base, ConnectorKind::KvQueue>() == 1);

static_assert(ir::alternative_index<StageKind::Base, StageKind::Fifo>() == 0);
static_assert(ir::alternative_index<StageKind::Base, StageKind::Ps>() == 1);
static_assert(ir::alternative_index<StageKind::Base, StageKind::Delay>() == 2);
static_assert(ir::alternative_index<StageKind::Base, StageKind::Step>() == 3);

static_assert(ir::alternative_index<PreemptOrder::Base, PreemptOrder::None>() == 0);
static_assert(ir::alternative_index<PreemptOrder::Base, PreemptOrder::By>() == 1);
static_assert(ir::alternative_index<PreemptOrder::Base, PreemptOrder::Leases>() == 2);

static_assert(ir::alternative_index<ClaimOver::Base, ClaimOver::EveryIteration>() == 0);
static_assert(ir::alternative_index<ClaimOver::Base, ClaimOver::SomeIteration>() == 1);
static_assert(ir::alternative_index<ClaimOver::Base, ClaimOver::AtEnd>() == 2);

static_assert(ir::alternative_index<Arrival::Base, Arrival::Poisson>() == 0);
static_assert(ir::alternative_index<Arrival::Base, Arrival::Renewal>() == 1);
static_assert(ir::alternative_index<Arrival::Base, Arrival::Closed>() == 2);
static_assert(ir::alternative_index<Arrival::Base, Arrival::Batch>() == 3);
static_assert(ir::alternative_index<Arrival::Base, Arrival::None>() == 4);

}  // namespace ast
