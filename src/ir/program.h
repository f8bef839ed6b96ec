// The compiled program, `ir::Program`, and its declaration records: pools,
// stages and engines, the arrival process, registers, gauges, claims and
// gateway routes. The IR is a set of flat tables addressed by index; nothing
// in it points to anything else. Records keep their fields in the IR's
// declaration order (the IR JSON form writes them in that order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/small_vec.h"
#include "ir/expr.h"
#include "ir/invalid.h"
#include "ir/stmt.h"
#include "ir/vocab.h"

namespace ir {

// The IR version that programs carry, validation and the JSON reader require,
// and the Python module repeats as `IR_VERSION`.
inline constexpr std::uint32_t IR_VERSION = 14;

// The built-in session attributes, in the order the linker registers them
// before any other, so that they take slots 0 to 8. A program read from JSON
// may place them elsewhere: readers go through the `slot_` fields.
inline constexpr std::array<std::string_view, 9> builtin_attrs = {
    "cached", "serial", "turn_no", "new", "out", "think", "more", "forced", "computed"};

namespace cevict {
struct Lru {
  bool operator==(const Lru&) const = default;
};
struct By {
  Exprs keys;
  bool operator==(const By&) const = default;
};
}  // namespace cevict

// The order in which a pool's cached entries are evicted.
struct CEvict : std::variant<cevict::Lru, cevict::By> {
  using Base = std::variant<cevict::Lru, cevict::By>;
  using Lru = cevict::Lru;
  using By = cevict::By;
  using Base::Base;
  bool operator==(const CEvict&) const = default;
};

namespace preempt {
struct None {
  bool operator==(const None&) const = default;
};
struct By {
  Exprs keys;
  bool tail = false;
  bool operator==(const By&) const = default;
};
struct Leases {
  Exprs keys;
  std::optional<double> every;
  std::optional<Exprs> suspend;
  bool operator==(const Leases&) const = default;
};
}  // namespace preempt

// What happens when a growth does not fit.
struct Preempt : std::variant<preempt::None, preempt::By, preempt::Leases> {
  using Base = std::variant<preempt::None, preempt::By, preempt::Leases>;
  using None = preempt::None;
  using By = preempt::By;
  using Leases = preempt::Leases;
  using Base::Base;
  bool operator==(const Preempt&) const = default;
};

// `preempt lifo`: `By` on the single key -admission, without `requeue tail`.
Preempt lifo();
bool is_lifo(const Preempt& p);

struct CSpill {
  std::size_t to = 0;
  std::size_t via = 0;
  CExpr work;
  CExpr when;
  bool operator==(const CSpill&) const = default;
};

// One pool; the members of an array of pools occupy consecutive entries.
struct CPool {
  std::string name;
  std::optional<std::uint32_t> index;
  double cap = 0;
  std::optional<double> block;
  CEvict evict;
  Preempt preempt;
  std::optional<Exprs> queue;
  std::optional<double> queue_every;
  std::optional<CSpill> spill;
  std::optional<std::size_t> admit_via;
  bool reserve_held = false;
  bool operator==(const CPool&) const = default;
};

namespace cserve {
struct By {
  Exprs keys;
  bool operator==(const By&) const = default;
};
struct ExclusivePrefill {
  bool operator==(const ExclusivePrefill&) const = default;
};
}  // namespace cserve

// The serve policy of an engine's running requests.
struct CServe : std::variant<cserve::By, cserve::ExclusivePrefill> {
  using Base = std::variant<cserve::By, cserve::ExclusivePrefill>;
  using By = cserve::By;
  using ExclusivePrefill = cserve::ExclusivePrefill;
  using Base::Base;
  bool operator==(const CServe&) const = default;
};

struct CIter;

namespace citer {
struct Serve {
  std::optional<CExpr> only;
  std::optional<Exprs> by;
  bool operator==(const Serve&) const = default;
};
struct Admit {
  std::optional<CExpr> only;
  std::optional<CExpr> gate;
  bool operator==(const Admit&) const = default;
};
struct Branch {
  CExpr test;
  std::vector<CIter> then;
  std::vector<CIter> otherwise;
  bool operator==(const Branch&) const = default;
};
struct Set {
  std::size_t reg = 0;
  CExpr value;
  bool operator==(const Set&) const = default;
};
}  // namespace citer

// One statement of an engine's scheduler body.
struct CIter : std::variant<citer::Serve, citer::Admit, citer::Branch, citer::Set> {
  using Base = std::variant<citer::Serve, citer::Admit, citer::Branch, citer::Set>;
  using Serve = citer::Serve;
  using Admit = citer::Admit;
  using Branch = citer::Branch;
  using Set = citer::Set;
  using Base::Base;
  bool operator==(const CIter&) const = default;
};

// The statements of a scheduler body in order, each `if` before its then-list
// and its else-list. Bodies nest: the walk keeps a work list, not the stack.
std::vector<const CIter*> preorder(const std::vector<CIter>& body);

// Observation indices (`reused`, `prefill`) and attribute slots (the rest)
// where the run records an engine's requests.
struct RequestRecords {
  std::size_t reused = 0;
  std::size_t prefill = 0;
  std::size_t admitted = 0;
  std::size_t first = 0;
  std::size_t last_reused = 0;
  std::size_t last_prefill = 0;
  bool operator==(const RequestRecords&) const = default;
};

// An engine's request clause: what a request to it holds.
struct CRequest {
  std::vector<Taking> pools;
  OptionalBox<CExpr> reuse;
  OptionalBox<CExpr> cache;
  std::optional<std::vector<Segment>> prefix;
  RequestRecords records;
  bool operator==(const CRequest&) const = default;
};

// A connector's load or save: the amount and the root block run to carry it.
struct Hook {
  CExpr amount;
  std::size_t block = 0;
  bool operator==(const Hook&) const = default;
};

// An engine's KV connector.
struct CConnector {
  std::optional<Hook> load;
  std::optional<Hook> save;
  std::size_t loaded = 0;
  std::size_t saved = 0;
  std::size_t load_done = 0;
  std::optional<std::size_t> from;
  std::size_t record = 0;
  bool operator==(const CConnector&) const = default;
};

// An engine's clauses.
struct CStep {
  CExpr budget;
  CExpr cost;
  CExpr chunk;
  std::optional<CExpr> granule;
  CServe serve;
  std::optional<std::size_t> memory;
  std::optional<std::vector<CIter>> iteration;
  std::optional<CRequest> request;
  std::optional<CConnector> connector;
  bool operator==(const CStep&) const = default;
};

namespace cstage_kind {
struct Fifo {
  std::size_t servers = 0;
  bool operator==(const Fifo&) const = default;
};
struct Ps {
  CExpr capacity;
  bool operator==(const Ps&) const = default;
};
}  // namespace cstage_kind

// What a stage is: a first-come-first-served station, a processor-sharing
// station, or an engine (`Step`, whose payload is the engine's `CStep`).
struct CStageKind : std::variant<cstage_kind::Fifo, cstage_kind::Ps, CStep> {
  using Base = std::variant<cstage_kind::Fifo, cstage_kind::Ps, CStep>;
  using Fifo = cstage_kind::Fifo;
  using Ps = cstage_kind::Ps;
  using Step = CStep;
  using Base::Base;
  bool operator==(const CStageKind&) const = default;
};

// "fifo", "ps", "delay" (a ps stage whose capacity is exactly `present`) or
// "step".
std::string_view word(const CStageKind& kind);

// One stage; the members of an array of stages occupy consecutive entries.
struct CStage {
  std::string name;
  std::optional<std::uint32_t> index;
  CStageKind kind;
  bool operator==(const CStage&) const = default;
};

// A value written into an attribute: (slot, value).
struct AttrValue {
  std::size_t slot = 0;
  double value = 0;
  bool operator==(const AttrValue&) const = default;
};

// One explicit session (only an IR read from JSON carries them).
struct SessionInit {
  std::vector<AttrValue> attrs;
  std::vector<std::vector<AttrValue>> turns;
  bool operator==(const SessionInit&) const = default;
};

namespace carrival {
struct Poisson {
  double rate = 0;
  bool operator==(const Poisson&) const = default;
};
struct Renewal {
  CExpr gap;
  bool operator==(const Renewal&) const = default;
};
struct Closed {
  std::size_t count = 0;
  bool operator==(const Closed&) const = default;
};
struct Batch {
  std::size_t count = 0;
  bool operator==(const Batch&) const = default;
};
struct Sessions {
  std::vector<SessionInit> sessions;
  bool operator==(const Sessions&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace carrival

// How sessions arrive.
struct CArrival : std::variant<carrival::Poisson, carrival::Renewal, carrival::Closed,
                               carrival::Batch, carrival::Sessions, carrival::None> {
  using Base = std::variant<carrival::Poisson, carrival::Renewal, carrival::Closed, carrival::Batch,
                            carrival::Sessions, carrival::None>;
  using Poisson = carrival::Poisson;
  using Renewal = carrival::Renewal;
  using Closed = carrival::Closed;
  using Batch = carrival::Batch;
  using Sessions = carrival::Sessions;
  using None = carrival::None;
  using Base::Base;
  bool operator==(const CArrival&) const = default;
};

// An engine register (`state NAME = v;`).
struct Register {
  std::string name;
  std::size_t stage = 0;
  double init = 0;
  bool operator==(const Register&) const = default;
};

struct Gauge {
  std::string name;
  CExpr expr;
  bool operator==(const Gauge&) const = default;
};

namespace claim_kind {
struct EveryIteration {
  std::size_t stage = 0;
  bool operator==(const EveryIteration&) const = default;
};
struct SomeIteration {
  std::size_t stage = 0;
  bool operator==(const SomeIteration&) const = default;
};
struct AtEnd {
  bool operator==(const AtEnd&) const = default;
};
}  // namespace claim_kind

struct ClaimKind
    : std::variant<claim_kind::EveryIteration, claim_kind::SomeIteration, claim_kind::AtEnd> {
  using Base = std::variant<claim_kind::EveryIteration, claim_kind::SomeIteration, claim_kind::AtEnd>;
  using EveryIteration = claim_kind::EveryIteration;
  using SomeIteration = claim_kind::SomeIteration;
  using AtEnd = claim_kind::AtEnd;
  using Base::Base;
  bool operator==(const ClaimKind&) const = default;
};

struct Claim {
  std::string name;
  std::optional<CExpr> given;
  ClaimKind kind;
  CExpr expr;
  bool operator==(const Claim&) const = default;
};

// A gateway's route: statements [from, to) of a block.
struct Route {
  std::string gateway;
  std::size_t block = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  bool operator==(const Route&) const = default;
};

// One hold entry around a statement: the pool reference it takes and, when
// its index expression moves, the note "the state or the clock" (the member
// it names may then change between admission and the statement).
struct Held {
  const CRef* pool = nullptr;
  std::optional<std::string_view> note;
};

// The name at index `i` of a table of names or of named records; "?" outside
// the table, so that messages about a broken program still read.
template <class T>
std::string_view name_at(const std::vector<T>& table, std::size_t i) {
  if (i >= table.size()) return "?";
  if constexpr (std::is_same_v<T, std::string>)
    return table[i];
  else
    return table[i].name;
}

// Names a context variable for the expression printer: `ir::name` (the plain
// spelling), `tokens_cap_name`, or another spelling.
using CtxNaming = std::string_view (*)(CtxVar);

class TypeChecks;

// The sides of one block's statements, one each. Most blocks hold a handful
// of statements, whose sides fit in place.
using Sides = base::SmallVec<Side, 8>;

// A block's statements. Most blocks of a program are a body of one (a hold's,
// a branch's): in place, each takes no heap block of its own.
using Block = base::SmallVec<CStmt, 1>;

// The compiled program. Copies and compares by value.
struct Program {
  std::uint32_t version = 0;
  std::vector<std::string> attrs;
  std::vector<ValueType> attr_types;
  std::vector<Sides> sides;
  std::vector<std::string> observes;
  std::vector<CPool> pools;
  std::vector<CStage> stages;
  CArrival arrival;
  std::optional<std::string> trace;
  bool trace_ordered = false;
  std::size_t init = 0;
  std::size_t turn = 0;
  std::size_t session = 0;
  std::vector<Block> blocks;
  double horizon = 0;
  double warmup = 0;
  std::uint64_t seed = 0;
  std::optional<std::size_t> arrivals;
  std::size_t slot_cached = 0;
  std::size_t slot_serial = 0;
  std::size_t slot_turn = 0;
  std::size_t slot_new = 0;
  std::size_t slot_out = 0;
  std::size_t slot_think = 0;
  std::size_t slot_more = 0;
  std::size_t slot_forced = 0;
  std::size_t slot_computed = 0;
  std::vector<std::size_t> hidden;
  std::vector<Gauge> gauges;
  std::vector<Claim> claims;
  std::vector<Register> registers;
  std::vector<Route> routes;

  bool operator==(const Program&) const = default;

  // The IR JSON form: the pretty text of the whole program.
  std::string to_json() const;
  // Reads the IR JSON form: a version other than IR_VERSION is refused before
  // anything else, a fault of the text is "IR: " and the reader's message,
  // and the program read is validated (validation's message unchanged).
  static base::Result<Program> from_json(std::string_view text);

  // Appends `e` in the language's syntax with the fewest parentheses that
  // keep its meaning where it stands: `context` is the binding strength of
  // the position (0 for a whole expression, an argument, an index or a branch
  // of a conditional). Context variables are spelled by `naming`.
  void write_expr(std::string& out, const CExpr& e, int context, CtxNaming naming) const;
  // The whole expression with plain spellings.
  std::string show_expr(const CExpr& e) const;
  // The declared name of the pool (stage) at the reference's base, "?" when
  // outside the table; "{}[{}]" with the index expression when it has one.
  std::string show_pool_ref(const CRef& r) const;
  std::string show_stage_ref(const CRef& r) const;
  // "w.p. {}" for a Bernoulli draw of one parameter, else the expression.
  std::string show_guard(const CExpr& e) const;
  // The names of a target's resources, joined with ", ".
  std::string show_cost_target(const CostTarget& t) const;

  // Validation, in its fixed order; the first failing step decides.
  using Check = base::Result<void, Invalid>;
  Check validate_located() const;
  // validate_located's message, each statement it names shown as
  // "block {}, statement {}".
  base::Status validate() const;
  // Step 1: version, block tree, statements, routes, enclosures. With
  // `types`, each statement that passes its checks is typed right after
  // them (see `TypeChecks`).
  Check validate_statements(TypeChecks* types = nullptr) const;
  // Whether every statement of the block that acts on a pool stands inside
  // a hold of it (or, where allowed, on one of `leases`), and whether a
  // hold's member can change under it. `holds` is outermost first and is
  // back at its length on entry when this returns. `entered` holds one flag
  // per block, all lowered, as they are again when this returns: the walks
  // of one validation share it.
  Check enclosed(std::size_t block, std::vector<Held>& holds,
                 const std::vector<const CRef*>& leases, std::vector<char>& entered) const;
  // The attribute slots the block may assign, in statement order, nested
  // blocks included except a fork's leg (repeats kept).
  std::vector<std::size_t> assigned(std::size_t block) const;
  // Step 2, and what the interpreter needs: one optional share per stage.
  base::Result<std::vector<std::optional<Share>>, Invalid> stage_shares() const;
  // Step 3: pools, stages, engines, registers, gauges, claims, run settings.
  base::Status validate_declarations() const;
  // Step 4: cost types. infer_types rewrites attr_types (the linker calls
  // it after lowering).
  Check validate_types() const;
  // The cost type of `e`: none for an ordinary quantity, else the resources
  // it is priced on; or the first failure met typing its operands last first.
  base::Result<std::optional<CostTarget>> cost_type(const CExpr& e) const;
  base::Status infer_types();
  Check costs_are_initialized() const;
  // A cost target's range and normal form (expressions read at every moment
  // check their `cost(…)` targets with it).
  base::Status validate_cost_target(const CostTarget& t) const;
  // Step 5: token counts that pools hold are whole.
  Check validate_whole() const;
  // Step 6: the first stage nothing runs, requests or spills through.
  std::optional<std::size_t> unreached_stage() const;
  // The failure of that stage, pointing at its declaration.
  Invalid unreached_message(std::size_t stage) const;
};

static_assert(alternative_index<CEvict::Base, CEvict::Lru>() == 0);
static_assert(alternative_index<CEvict::Base, CEvict::By>() == 1);
static_assert(alternative_index<Preempt::Base, Preempt::None>() == 0);
static_assert(alternative_index<Preempt::Base, Preempt::By>() == 1);
static_assert(alternative_index<Preempt::Base, Preempt::Leases>() == 2);
static_assert(alternative_index<CServe::Base, CServe::By>() == 0);
static_assert(alternative_index<CServe::Base, CServe::ExclusivePrefill>() == 1);
static_assert(alternative_index<CIter::Base, CIter::Serve>() == 0);
static_assert(alternative_index<CIter::Base, CIter::Admit>() == 1);
static_assert(alternative_index<CIter::Base, CIter::Branch>() == 2);
static_assert(alternative_index<CIter::Base, CIter::Set>() == 3);
static_assert(alternative_index<CStageKind::Base, CStageKind::Fifo>() == 0);
static_assert(alternative_index<CStageKind::Base, CStageKind::Ps>() == 1);
static_assert(alternative_index<CStageKind::Base, CStageKind::Step>() == 2);
static_assert(alternative_index<CArrival::Base, CArrival::Poisson>() == 0);
static_assert(alternative_index<CArrival::Base, CArrival::Renewal>() == 1);
static_assert(alternative_index<CArrival::Base, CArrival::Closed>() == 2);
static_assert(alternative_index<CArrival::Base, CArrival::Batch>() == 3);
static_assert(alternative_index<CArrival::Base, CArrival::Sessions>() == 4);
static_assert(alternative_index<CArrival::Base, CArrival::None>() == 5);
static_assert(alternative_index<ClaimKind::Base, ClaimKind::EveryIteration>() == 0);
static_assert(alternative_index<ClaimKind::Base, ClaimKind::SomeIteration>() == 1);
static_assert(alternative_index<ClaimKind::Base, ClaimKind::AtEnd>() == 2);

}  // namespace ir
