// The program lowered for the interpreter. The IR's trees are the program's
// exchange form; a run evaluates millions of expressions and statements, so a
// validated program is lowered once into flat tables: expressions into code
// for a small stack machine, statements into one kind tag and a row of the
// kind's table, references into code that yields the member. A plan never
// changes after lowering, so one plan serves every run of a sweep, in any
// number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ids.h"
#include "ir/program.h"

namespace interp {

// The stack machine's operations. Operands are taken from the top of the
// stack (the last pushed is the right-most); every expression leaves exactly
// one value.
enum class Op : uint8_t {
  Num,     // pushes x
  Attr,    // pushes attribute a
  Ctx,     // pushes context variable `sub` (an ir::CtxVar)
  Reg,     // pushes register a
  Agg,     // pushes aggregate `sub` (an ir::Agg) of observation a's kept values
  Sample,  // pops the parameters of distribution `sub` (an ir::DistKind), pushes a draw
  Arith,   // pops the arguments of arithmetic built-in `sub` (an ir::Fun), pushes its value
  State,   // pops the arguments of state function `sub` (members and numbers), pushes its value
  Member,  // pops an index value, pushes the member of reference a it names
  Neg,
  Not,
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Lt,
  Le,
  Gt,
  Ge,
  Eq,
  Ne,
  AndTest,     // top 0: make it 0 and jump to a; else pop
  OrTest,      // top not 0: make it 1 and jump to a; else pop
  Truth,       // top becomes 1 when it is not 0, else 0
  JumpIfZero,  // pops; jumps to a when it was 0
  Jump,        // jumps to a
  Ret,
};

struct Instr {
  Op op;
  uint8_t sub = 0;
  uint32_t a = 0;
  double x = 0;
};

struct ExprCode {
  uint32_t start;  // into Plan::code
  uint32_t depth;  // the most values it keeps on the stack at once
  // A number alone (a budget, a chunk, a folded constant): its value is the
  // code's first instruction's, with nothing to run.
  bool number = false;
  // An exponential draw of a number (a service time, `~exp(1)`): the mean
  // is the code's first instruction's, and the draw is taken without
  // running the machine.
  bool exp_of_number = false;
  // Arithmetic of numbers and the context's values (not the clock), at
  // most kArithmeticDepth deep (a `worker`, a claim): run without the
  // machine's shared stack and its cases for sessions, draws and calls.
  bool arithmetic = false;
};
inline constexpr uint32_t kArithmeticDepth = 8;

// A reference with an index expression, for the message of a bad index.
struct Ref {
  uint32_t base;
  uint32_t count;
  const ir::CExpr* index;  // as the plan's program holds it, printed for a message
};

// The run-time kind of a stage, decided once from its declaration and its
// share policy.
enum class Kind : uint8_t {
  Fifo,    // first come, first served on `servers` servers
  Ps,      // processor sharing of `capacity`
  Delay,   // processor sharing at `present`: every job takes its work as time
  Step,    // an engine
  Shared,  // processor sharing of a fixed capacity across the runs of a fabric
};

struct StagePlan {
  Kind kind;
  EngineId engine{};                 // Step: its row in Plan::engines
  uint32_t servers = 0;            // Fifo
  ExprId capacity{};                 // Ps
  double shared_capacity = 0;      // Shared
  ir::Share share = ir::Share::MaxMin;  // Shared
  // Some expression reads its estimators (`est_lambda`, `est_rho`,
  // `est_wait`, `price`): without one, its completions need not feed them.
  bool estimated = false;
};

// Statement kinds are the IR's.
using ir::StmtKind;

// One statement: its kind and `at`, whose meaning the kind gives: the
// position in its block where a turn's statements end (Turn), the body block
// (Loop, Fork), or the statement's row in its kind's table (the pool
// statements other than `hold` share `pool_stmts`).
struct Stmt {
  StmtKind kind;
  uint32_t at = 0;
  // Loop, Fork: the body.
  BlockId body() const { return BlockId(at); }
};

struct Block {
  uint32_t first;  // into Plan::stmts
  uint32_t size;
};

struct SetStmt {
  uint32_t slot;
  ExprId value{};
};
struct ObserveStmt {
  uint32_t observation;
  ExprId value{};
};
struct RunStmt {
  ExprId stage{};  // the member
  ir::RunMode mode;
  ExprId work{};
  ExprId latency{};  // none without
  ExprId growing{};  // the member of the growing pool; none without
  uint32_t also_first;  // the `also` stages' members, in Plan::lists
  uint32_t also_count;
};
struct BranchStmt {
  ExprId guard{};
  BlockId then_block{};
  BlockId else_block{};
};
struct WhileStmt {
  ExprId guard{};
  BlockId body{};
};
struct ChooseStmt {
  uint32_t var;
  ExprId count{};
  uint32_t keys_first;  // in Plan::lists
  uint32_t keys_count;
};

struct RequestStmt {
  ExprId stage{};  // the member
  ExprId input{};
  ExprId output{};
};

// One pool clause of a hold or of an engine's request clause: the member,
// the units and the reserve (none without), whether either can change
// while the demand waits, and the reference as written, for messages.
struct WantPlan {
  ExprId pool{};
  ExprId units{};
  ExprId reserve{};
  bool units_move = false;
  bool reserve_moves = false;
  std::string shown;
};

// One segment of a `prefix` clause: its key and length, and the identity
// the key gives it: an attribute's slot, or for any other key a value of the
// key's structure with the top bit set.
struct SegmentPlan {
  ExprId key{};
  ExprId length{};
  uint64_t identity;
};

// What a hold or a request asks of its pools.
struct DemandPlan {
  uint32_t wants_first = 0;  // in Plan::wants
  uint32_t wants_count = 0;
  bool prefixed = false;     // a `prefix` clause; without one, the session's own chain
  uint32_t prefix_first = 0;  // in Plan::segments
  uint32_t prefix_count = 0;
  ExprId reuse{};
  ExprId cache{};
};

struct HoldStmt {
  DemandPlan demand;
  ExprId lease_pool{};  // the member; none without a lease
  ExprId lease{};       // its duration
  BlockId body{};
};

// `grow`, `shrink`, `load` (with an amount), `drop` and `release`.
struct PoolStmt {
  ExprId pool{};  // the member
  ExprId amount{};
};

// How a queue key depends on its waiter: only on the waiter's attributes
// (which do not change while it waits), or it is the waiter's `waited` or
// its negation.
enum class WaiterKey : uint8_t { Attributes, Waited, NegWaited };

// What the run reads of a pool's clauses.
struct PoolPlan {
  uint32_t queue_first = 0;  // its `queue by` keys in Plan::lists
  uint32_t queue_count = 0;
  // Every queue key is a WaiterKey (its kinds in Plan::waiter_keys, from
  // `queue_first`): a waiter's keys are computed once while it waits.
  bool queue_kept = false;
  bool lru = true;           // `evict lru`, else by its keys
  uint32_t evict_first = 0;  // its `evict by` keys in Plan::lists
  uint32_t evict_count = 0;
  // Its cached entries keep their writers' attributes: its eviction keys
  // or its spill read attributes.
  bool snapshots = false;
  // Periodic lease preemption: its releases evict at once.
  bool lease_ticks = false;
  // Its preemption: none, of victims by keys (`requeue tail` or at the
  // front), or of leases; the keys, and the `suspend by` keys of leases.
  enum class Preempts : uint8_t { None, By, Leases } preempts = Preempts::None;
  bool tail = false;
  uint32_t preempt_first = 0;
  uint32_t preempt_count = 0;
  bool suspends = false;
  uint32_t suspend_first = 0;
  uint32_t suspend_count = 0;
  // Some engine has it as its memory: the victims are that engine's jobs.
  bool engine_memory = false;
  // Its `spill`: the pool and stage, and the clause's two expressions.
  PoolId spill_to{};
  StageId spill_via{};
  ExprId spill_when{};
  ExprId spill_work{};
};

// A statement of an engine's scheduler body. Its expressions: `only` (Serve,
// Admit), `gate` (Admit), `test` (Branch), `value` (Set); none when absent.
enum class IterKind : uint8_t { Serve, Admit, Branch, Set };
struct IterStmt {
  IterKind kind;
  ExprId expr{};  // only, test or value
  ExprId gate{};
  // Serve: its `by` keys in Plan::lists, or the engine's own when `own_keys`.
  bool own_keys = false;
  uint32_t keys_first = 0;
  uint32_t keys_count = 0;
  IterBlockId then_block{};  // Branch
  IterBlockId else_block{};
  uint32_t reg = 0;  // Set
};

// An engine's clauses, as the iterations read them.
struct EnginePlan {
  StageId stage{};
  ExprId budget{};
  ExprId chunk{};
  ExprId worker{};
  // The budget or the chunk reads the engine's totals over its jobs; the
  // worker or an iteration claim reads the batch's `kv_decode` or
  // `kv_prefill`.
  bool budget_reads_totals = false;
  bool batch_reads_kv = false;
  std::optional<double> granule;
  bool exclusive = false;  // serves `exclusive prefill`, else by its keys
  uint32_t keys_first = 0;  // its serve keys in Plan::lists
  uint32_t keys_count = 0;
  PoolId memory{};     // its memory pool
  // Its memory pool where the batch reads its KV, else none: what planning
  // compares a piece's held with.
  PoolId kv_pool{};
  IterBlockId body{};  // its scheduler body
  // Its request clause: whether it has one, whether that takes pools, and
  // what it asks of them.
  bool request = false;
  bool request_pools = false;
  DemandPlan demand;
  // Its connector's load and save: the amount (none when it has none) and
  // the block run to carry it.
  ExprId load{};
  BlockId load_block{};
  ExprId save{};
  BlockId save_block{};
  std::vector<PoolId> admitting;  // the pools it admits for, in index order
  std::vector<uint32_t> claims;     // its iteration claims, in claim order
};

struct ClaimPlan {
  ExprId given{};  // none without
  ExprId expr{};
};

struct Plan {
  // Lowers a program that passed validation (a failure to lower is a broken
  // invariant). The plan keeps the program for names, messages and the
  // clauses that are read rarely.
  static std::shared_ptr<const Plan> lower(ir::Program program);

  Plan() = default;
  // The plan points into its own program: it is neither copied nor moved.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  // A lowered expression in source form, as a run's messages quote it; an
  // empty text for a reference's member index.
  std::string source(ExprId e) const;

  ir::Program program;

  std::vector<Instr> code;
  Table<ExprId, ExprCode> exprs;
  // Each lowered expression as `program` holds it, printed only when a
  // message quotes it (none for a reference's member index).
  Table<ExprId, const ir::CExpr*> written;
  // Per lowered expression: evaluated for a session (`session_ctx`), its
  // value follows from the session's attributes and its open request's
  // sizes, which stay while the session waits in a queue.
  Table<ExprId, bool> steady;
  std::vector<Ref> refs;
  uint32_t max_depth = 1;

  std::vector<Stmt> stmts;
  Table<BlockId, Block> blocks;
  std::vector<SetStmt> sets;
  std::vector<ObserveStmt> observes;
  std::vector<RunStmt> runs;
  std::vector<BranchStmt> branches;
  std::vector<WhileStmt> whiles;
  std::vector<ChooseStmt> chooses;
  std::vector<RequestStmt> requests;
  std::vector<HoldStmt> holds;
  std::vector<PoolStmt> pool_stmts;  // grow, shrink, drop, release and load
  std::vector<WantPlan> wants;
  std::vector<SegmentPlan> segments;
  Table<PoolId, PoolPlan> pools;
  std::vector<ExprId> lists;

  Table<StageId, StagePlan> stages;
  Table<EngineId, EnginePlan> engines;  // in stage order
  std::vector<IterStmt> iter_stmts;
  Table<IterBlockId, Block> iter_blocks;  // a scheduler body or a branch's list
  uint32_t widest_run = 1;  // the most stages one run crosses: its stage and `also`s
  ExprId renewal_gap{};
  std::vector<ExprId> gauges;
  std::vector<ClaimPlan> claims;
  // Per observation: a claim aggregates it, so the run keeps its values.
  std::vector<bool> kept;
  // Per pool: its eviction keys cannot change while an entry stays cached.
  Table<PoolId, bool> static_keys;
  // Per entry of `lists` that is a kept queue key: how it depends on its
  // waiter.
  std::vector<WaiterKey> waiter_keys;
  // Per entry of `lists` that is an engine's serve key: it reads only its job's
  // own values (mode, admission, remaining work), its session's attributes,
  // registers, the clock and numbers, none of which a piece given during
  // planning changes.
  std::vector<bool> per_job_keys;
  // Per serve key: a per-job key whose value stays while its job is in the
  // engine (no remaining work, clock or registers), so that an order by it
  // is kept as jobs come and go.
  std::vector<bool> fixed_keys;

  const Stmt& stmt(BlockId block, uint32_t position) const {
    return stmts[blocks[block].first + position];
  }
  const EnginePlan& engine(StageId stage) const { return engines[stages[stage].engine]; }
  // Every key of Plan::lists[first, first + count) is a per-job key.
  bool per_job(uint32_t first, uint32_t count) const {
    for (uint32_t k = first; k < first + count; ++k)
      if (!per_job_keys[k]) return false;
    return true;
  }
  bool fixed(uint32_t first, uint32_t count) const {
    for (uint32_t k = first; k < first + count; ++k)
      if (!fixed_keys[k]) return false;
    return true;
  }
};

}  // namespace interp
