/*
 * Lowers a program into a flat plan: expressions become stack code closed by Ret, and statements,
 * stages, engines and pools become rows that name their expressions by id. `Plan::lower` runs the
 * passes in a fixed order: statements, stages, the program level, then the estimator marks. The
 * program level finds engines through the stage rows, and the marks need every expression lowered.
 * The free functions ahead of the class judge keys by their trees, whereas `finish` judges an
 * expression by the code just emitted for it.
 */
#include "engine/plan.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "engine/rng.h"
#include "engine/state.h"
#include "ir/predicate.h"

namespace interp {

namespace {

// Holds for the bare variable N alone. A capacity such as 2 * N is not matched, so `stages` lowers
// it as an expression instead of making the stage a Delay.
bool is_present(const ir::CExpr& e) {
  const auto* c = std::get_if<ir::CExpr::Ctx>(&e);
  return c && c->var == ir::CtxVar::N;
}

// The state functions whose value moves while an entry stays cached; the
// estimators and `price` only read what the keys' own arguments give.
bool moves_with_state(ir::Fun f) {
  switch (f) {
    case ir::Fun::Queue:
    case ir::Fun::Busy:
    case ir::Fun::Work:
    case ir::Fun::Used:
    case ir::Fun::Free:
    case ir::Fun::CachedIn:
    case ir::Fun::Allocated:
    case ir::Fun::Holders:
    case ir::Fun::Queued:
    case ir::Fun::BudgetLeft:
      return true;
    // A function not listed above counts as unmoving, so a new state function must be added to the
    // list, or eviction keys that read it would pass as static.
    default:
      return false;
  }
}

// `emit` takes the first argument of each of these functions as the stage whose estimators are
// read, so one added here must have a stage in that place.
bool reads_estimators(ir::Fun f) {
  return f == ir::Fun::EstLambda || f == ir::Fun::EstRho || f == ir::Fun::EstWait ||
         f == ir::Fun::Price;
}

// Looks for one node that can change the key's value while its entry stays cached: a draw, an
// aggregate or a call that moves with state. `program_level` asks this of every eviction key of a
// pool and keeps one flag for them all.
bool static_key(const ir::CExpr& key) {
  return !ir::find(key, [](const ir::CExpr& e) {
    if (std::holds_alternative<ir::CExpr::Sample>(e) || std::holds_alternative<ir::CExpr::Agg>(e))
      return true;
    const auto* call = std::get_if<ir::CExpr::Call>(&e);
    return call && moves_with_state(call->fun);
  });
}

// A value of an expression's whole structure: structurally equal
// expressions share it (numbers compare as doubles, so 0 and -0 agree).
class Structure {
 public:
  // Starts again from 0, so the result depends on this expression alone and not on what the object
  // hashed before.
  uint64_t of(const ir::CExpr& e) {
    h_ = 0;
    expr(e);
    return h_;
  }

 private:
  // Each word is mixed, joined to the running hash and mixed again, which makes the order of words
  // count: `a - b` and `b - a` feed the same words in another order and come out apart.
  void add(uint64_t word) { h_ = rng::mix(h_ ^ rng::mix(word + 0x9E3779B97F4A7C15ULL)); }
  void number(double x) { add(std::bit_cast<uint64_t>(x == 0 ? 0.0 : x)); }
  void target(const ir::CostTarget& t) {
    add(t.index());
    if (const auto* joint = std::get_if<ir::CostTarget::Joint>(&t)) {
      // The count goes in ahead of the members, so that nested lists do not run together: a joint
      // of two targets holding another joint differs from a flat joint of the same targets.
      add(joint->members.size());
      for (const ir::CostTarget& m : joint->members) target(m);
    } else if (const auto* pool = std::get_if<ir::CostTarget::Pool>(&t)) {
      add(pool->base);
      add(pool->count);
    } else {
      const auto& stage = std::get<ir::CostTarget::Stage>(t);
      add(stage.base);
      add(stage.count);
    }
  }
  void ref(const ir::CRef& r) {
    add(r.base);
    add(r.count);
    // The flag keeps a plain reference apart from an indexed one with the same base and count.
    add(r.index.has_value());
    if (r.index) expr(*r.index);
  }
  void expr(const ir::CExpr& e) {
    // The kind goes first, so attribute slot 3 and register 3, which both add the word 3 next,
    // still differ.
    add(e.index());
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ir::CExpr::Cost>) {
            target(n.target);
            expr(*n.inner);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Num>) {
            number(n.value);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Attr>) {
            add(n.slot);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Ctx>) {
            add(static_cast<uint64_t>(n.var));
          } else if constexpr (std::is_same_v<T, ir::CExpr::Sample>) {
            add(static_cast<uint64_t>(n.dist));
            add(n.params.size());
            for (const ir::CExpr& x : n.params) expr(x);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Call>) {
            add(static_cast<uint64_t>(n.fun));
            add(n.args.size());
            for (const ir::CArg& a : n.args) {
              add(a.index());
              if (const auto* x = std::get_if<ir::CArg::Expr>(&a))
                expr(x->expr);
              else if (const auto* pool = std::get_if<ir::CArg::Pool>(&a))
                ref(pool->ref);
              else
                ref(std::get<ir::CArg::Stage>(a).ref);
            }
          } else if constexpr (std::is_same_v<T, ir::CExpr::Unary>) {
            add(static_cast<uint64_t>(n.op));
            expr(*n.operand);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Binary>) {
            add(static_cast<uint64_t>(n.op));
            expr(*n.left);
            expr(*n.right);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Cond>) {
            expr(*n.test);
            expr(*n.then);
            expr(*n.otherwise);
          } else if constexpr (std::is_same_v<T, ir::CExpr::Agg>) {
            add(static_cast<uint64_t>(n.agg));
            add(n.observation);
          } else {
            // A new kind of expression stops the build here until it has a branch of its own, so
            // it cannot be hashed by its kind alone.
            static_assert(std::is_same_v<T, ir::CExpr::Reg>);
            add(n.reg);
          }
        },
        static_cast<const ir::CExpr::Base&>(e));
  }

  uint64_t h_ = 0;
};

// The trie identity of a prefix key: an attribute's slot when the key reads
// one attribute, else its structure with the top bit set, which no slot has.
uint64_t key_identity(const ir::CExpr& key) {
  if (const auto* a = std::get_if<ir::CExpr::Attr>(&key)) return a->slot;
  return Structure().of(key) | (uint64_t{1} << 63);
}

// How a queue key depends on its waiter, if it is one of the kinds that
// can be kept while the waiter waits: no draw, no clock, no state.
std::optional<WaiterKey> waiter_key(const ir::CExpr& key) {
  auto waited = [](const ir::CExpr& e) {
    const auto* c = std::get_if<ir::CExpr::Ctx>(&e);
    return c && c->var == ir::CtxVar::Waited;
  };
  // The bare wait and its negation are recognised first, because the general search below turns
  // away every context variable, the wait included.
  if (waited(key)) return WaiterKey::Waited;
  if (const auto* u = std::get_if<ir::CExpr::Unary>(&key); u && u->op == ir::UnOp::Neg)
    if (waited(*u->operand)) return WaiterKey::NegWaited;
  const bool moves = ir::find(key, [](const ir::CExpr& e) {
    if (std::holds_alternative<ir::CExpr::Ctx>(e) || std::holds_alternative<ir::CExpr::Sample>(e) ||
        std::holds_alternative<ir::CExpr::Agg>(e) || std::holds_alternative<ir::CExpr::Reg>(e))
      return true;
    const auto* call = std::get_if<ir::CExpr::Call>(&e);
    // Depends on the order of ir::Fun: a call passes only when its function stands no later than
    // Ln. A function placed after Ln, even a pure one, makes the key one that is not kept.
    return call && call->fun > ir::Fun::Ln;
  });
  if (moves) return std::nullopt;
  return WaiterKey::Attributes;
}

// A serve key that reads nothing a piece given during planning changes:
// of the context only the job's mode, admission and remaining work (and the
// clock); no engine totals, state, aggregates, draws or request values.
bool per_job_key(const ir::CExpr& key) {
  // The key qualifies when the search finds nothing. The context test lists what is allowed, so a
  // new context variable is refused until it is named here. Registers pass this test and are
  // refused only by `fixed_key`. A Cost node disqualifies the key whatever its inner expression
  // reads.
  return !ir::find(key, [](const ir::CExpr& e) {
    if (const auto* c = std::get_if<ir::CExpr::Ctx>(&e))
      return c->var != ir::CtxVar::Decoding && c->var != ir::CtxVar::Admission &&
             c->var != ir::CtxVar::Remaining && c->var != ir::CtxVar::Now;
    if (const auto* call = std::get_if<ir::CExpr::Call>(&e)) return call->fun > ir::Fun::Ln;
    return std::holds_alternative<ir::CExpr::Sample>(e) ||
           std::holds_alternative<ir::CExpr::Agg>(e) || std::holds_alternative<ir::CExpr::Cost>(e);
  });
}

// A per-job serve key that reads only what stays as it is while its job is
// in the engine: the job's mode and admission, its session's attributes
// (a session with a job in a stage runs no statements), numbers and
// arithmetic; not the remaining work, the clock or registers.
bool fixed_key(const ir::CExpr& key) {
  // Narrows the per-job keys further: a key that reads Admission is both per-job and fixed, while
  // one that reads Remaining is per-job only.
  return per_job_key(key) && !ir::find(key, [](const ir::CExpr& e) {
    if (const auto* c = std::get_if<ir::CExpr::Ctx>(&e))
      return c->var == ir::CtxVar::Remaining || c->var == ir::CtxVar::Now;
    return std::holds_alternative<ir::CExpr::Reg>(e);
  });
}

// Reads one of the context variables `vars`.
bool reads_any(const ir::CExpr& e, std::initializer_list<ir::CtxVar> vars) {
  return ir::find(e, [&](const ir::CExpr& x) {
    const auto* c = std::get_if<ir::CExpr::Ctx>(&x);
    return c && std::find(vars.begin(), vars.end(), c->var) != vars.end();
  });
}

// Reads what resident_totals computes.
bool reads_totals(const ir::CExpr& e) {
  return reads_any(e, {ir::CtxVar::Kvb, ir::CtxVar::Kvp, ir::CtxVar::Ndec, ir::CtxVar::Nres});
}

// An engine whose cost or claims read either of these two gets its memory pool as `kv_pool` at the
// end of `program_level`.
bool reads_kv(const ir::CExpr& e) { return reads_any(e, {ir::CtxVar::Kvb, ir::CtxVar::Kvp}); }

// Asked of a pool's eviction keys and spill expressions, to decide whether its entries keep a
// snapshot of attributes.
bool reads_any_attr(const ir::CExpr& e) {
  return ir::find(e, [](const ir::CExpr& x) { return std::holds_alternative<ir::CExpr::Attr>(x); });
}

// Fills the tables of one plan while walking its program. The code of each expression is one
// unbroken run from its start to its Ret, so `root` and `member` must not be called while another
// expression is half emitted: the inner Ret would land in the middle of the outer code. For that
// reason `emit` and its helpers recurse among themselves and never call those two.
class Lowering {
 public:
  explicit Lowering(Plan& plan) : p_(plan), prog_(plan.program) {}

  // A whole expression.
  ExprId root(const ir::CExpr& e) {
    uint32_t start = here();
    uint32_t depth = emit(e);
    return finish(start, depth, &e);
  }
  // The member a reference names.
  ExprId member(const ir::CRef& r) {
    // A reference becomes an expression as well. One without an index is the constant number of
    // its member, which `finish` then marks as a number.
    uint32_t start = here();
    uint32_t depth = emit_ref(r);
    // No source expression is recorded, so `Plan::source` gives an empty string for a reference.
    return finish(start, depth, nullptr);
  }

  void statements();
  void stages();
  void program_level();
  // Marks the stages whose estimators some lowered expression reads.
  void estimated_stages();

 private:
  DemandPlan demand(const std::vector<ir::Taking>& takings,
                    const std::optional<std::vector<ir::Segment>>& prefix,
                    const ir::OptionalBox<ir::CExpr>& reuse, const ir::OptionalBox<ir::CExpr>& cache);
  HoldStmt hold(const ir::CStmt::Hold& h);
  // `grow`, `shrink` or `load`: its row in pool_stmts.
  template <class S>
  uint32_t pool_amount(const S& n) {
    // The row can be fixed before the operands are lowered, because `member` and `root` add code
    // and expressions but no pool statements.
    const auto at = static_cast<uint32_t>(p_.pool_stmts.size());
    ExprId pool = member(n.pool);
    p_.pool_stmts.push_back(PoolStmt{pool, root(n.amount)});
    return at;
  }
  void engine(StageId stage, const ir::CStep& step);
  // Lowers a scheduler body or a branch's list; its row in iter_blocks.
  IterBlockId iter_block(const std::vector<ir::CIter>& body);
  // Appends the expressions to Plan::lists; where they start.
  uint32_t list(const ir::Exprs& exprs);
  // An engine's serve keys: a list whose per-job keys are marked.
  uint32_t serve_keys(const ir::Exprs& keys);
  void spilled_snapshots();

 private:
  uint32_t here() const { return static_cast<uint32_t>(p_.code.size()); }
  // Returns the position of the new instruction, which a forward jump needs so that `land` can
  // fill in its target later.
  uint32_t put(Op op, uint32_t a = 0, uint8_t sub = 0, double x = 0) {
    p_.code.push_back(Instr{op, sub, a, x});
    return here() - 1;
  }
  // Points the jump at `at` to the next instruction.
  void land(uint32_t at) { p_.code[at].a = here(); }

  // Closes the code emitted since `start`. The flags are worked out before Ret is added, because
  // Ret would change the lengths compared here and is not an operation that `arithmetic_only`
  // accepts. `steady`, `exprs` and `written` each gain one element, so that one ExprId indexes all
  // three.
  ExprId finish(uint32_t start, uint32_t depth, const ir::CExpr* written) {
    p_.steady.push_back(steady(start));
    // Only a literal counts as a number. Nothing is folded: `2 + 3` is three instructions and is
    // not marked.
    const bool number = here() == start + 1 && p_.code[start].op == Op::Num;
    // Matches an exponential draw with a literal parameter, which is exactly Num and Sample.
    // Exp(2) qualifies, while Exp(1 + 1) takes four instructions and does not.
    const bool exp_of_number = here() == start + 2 && p_.code[start].op == Op::Num &&
                               p_.code[start + 1].op == Op::Sample &&
                               p_.code[start + 1].sub == static_cast<uint8_t>(ir::DistKind::Exp);
    const bool arithmetic = !number && depth <= kArithmeticDepth && arithmetic_only(start);
    put(Op::Ret);
    p_.exprs.push_back(ExprCode{start, depth, number, exp_of_number, arithmetic});
    p_.written.push_back(written);
    // The deepest need of all expressions, so a stack of this size holds any one of them.
    p_.max_depth = std::max(p_.max_depth, depth);
    return ExprId(p_.exprs.size() - 1);
  }

  // Whether the code from `start` is arithmetic of numbers and the
  // context's values, with no clock, jump or call (see ExprCode).
  bool arithmetic_only(uint32_t start) const {
    for (uint32_t pc = start; pc < here(); ++pc) {
      const Instr& in = p_.code[pc];
      switch (in.op) {
        case Op::Num:
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
        case Op::Div:
        case Op::Neg:
          break;
        case Op::Ctx:
          // Variables numbered kCtxValues or above are refused along with the clock, so this test
          // depends on the order of ir::CtxVar.
          if (in.sub == static_cast<uint8_t>(ir::CtxVar::Now) || in.sub >= kCtxValues) return false;
          break;
        // The cases above are the whole of what is allowed. Attributes, powers and comparisons end
        // here, as does a new operation until it is listed.
        default:
          return false;
      }
    }
    return true;
  }

  // Whether the code from `start` reads only numbers, attributes and the
  // request's sizes: no draw, clock, register, aggregate, state function,
  // nor the request's `hit` or `loaded`.
  bool steady(uint32_t start) const {
    // Scans every instruction whatever the jumps do, so a draw in one arm of a conditional makes
    // the whole expression unsteady even if that arm is seldom taken.
    for (uint32_t pc = start; pc < here(); ++pc) {
      const Instr& in = p_.code[pc];
      switch (in.op) {
        case Op::Reg:
        case Op::Agg:
        case Op::Sample:
        case Op::State:
          return false;
        case Op::Ctx: {
          const auto var = static_cast<ir::CtxVar>(in.sub);
          if (var == ir::CtxVar::Now || var == ir::CtxVar::Hit || var == ir::CtxVar::Loaded)
            return false;
          break;
        }
        // Unlike in `arithmetic_only`, what is not named passes: a new operation whose value can
        // change between two evaluations has to be added to the refused ones.
        default:
          break;
      }
    }
    return true;
  }

  // Emits the code of `e`; returns the stack depth it needs.
  uint32_t emit(const ir::CExpr& e);
  uint32_t emit_ref(const ir::CRef& r);
  uint32_t emit_binary(const ir::CExpr::Binary& b);
  // The stage argument of a function that reads its estimators.
  void estimates(const ir::CRef& r);

  Plan& p_;
  // The program inside `p_`, which must be in place before lowering starts, as the plan stores
  // pointers to expressions in it.
  const ir::Program& prog_;
  // Per stage: an expression lowered so far reads its estimators.
  std::vector<bool> estimated_;
};

// Emits code that leaves the member's number on the stack. Without an index that is the base
// itself. With one, the index is computed and Member refers to a row of `refs` that holds the
// base, the count and the index's source. Member takes one value and leaves one, so the index's
// own depth is enough.
uint32_t Lowering::emit_ref(const ir::CRef& r) {
  if (!r.index) {
    put(Op::Num, 0, 0, static_cast<double>(r.base));
    return 1;
  }
  uint32_t depth = emit(*r.index);
  p_.refs.push_back(Ref{static_cast<uint32_t>(r.base), static_cast<uint32_t>(r.count),
                        &*r.index});
  put(Op::Member, static_cast<uint32_t>(p_.refs.size() - 1));
  return depth;
}

void Lowering::estimates(const ir::CRef& r) {
  // A member index may name any stage of the array.
  estimated_.resize(prog_.stages.size(), false);
  // Marks each stage the reference may name: base 2 with count 3 marks stages 2, 3 and 4. A count
  // of 0 still marks the base, and the bound keeps the range within the program's stages.
  const std::size_t end = std::min(r.base + std::max<std::size_t>(r.count, 1), estimated_.size());
  for (std::size_t s = r.base; s < end; ++s) estimated_[s] = true;
}

// Has to run after the other passes, since gauges, claims and pool keys are lowered late and may
// still read estimators. `estimated_` stays empty when no expression reads them, and then no stage
// is marked.
void Lowering::estimated_stages() {
  for (std::size_t s = 0; s < estimated_.size(); ++s)
    if (estimated_[s]) p_.stages[StageId(s)].estimated = true;
}

uint32_t Lowering::emit_binary(const ir::CExpr::Binary& b) {
  using ir::BinOp;
  // `a and b` becomes a, AndTest, b, Truth, with the test's target just past Truth. A jump
  // therefore has to leave the finished truth value, and falling through has to drop the left one.
  // That is why the depth is the larger of the two sides and not the right side plus one.
  if (b.op == BinOp::And || b.op == BinOp::Or) {
    uint32_t left = emit(*b.left);
    uint32_t test = put(b.op == BinOp::And ? Op::AndTest : Op::OrTest);
    uint32_t right = emit(*b.right);
    put(Op::Truth);
    land(test);
    return std::max(left, right);
  }
  uint32_t left = emit(*b.left);
  uint32_t right = emit(*b.right);
  Op op = Op::Add;
  switch (b.op) {
    case BinOp::Add: op = Op::Add; break;
    case BinOp::Sub: op = Op::Sub; break;
    case BinOp::Mul: op = Op::Mul; break;
    case BinOp::Div: op = Op::Div; break;
    case BinOp::Pow: op = Op::Pow; break;
    case BinOp::Lt: op = Op::Lt; break;
    case BinOp::Le: op = Op::Le; break;
    case BinOp::Gt: op = Op::Gt; break;
    case BinOp::Ge: op = Op::Ge; break;
    case BinOp::Eq: op = Op::Eq; break;
    case BinOp::Ne: op = Op::Ne; break;
    case BinOp::And:
    case BinOp::Or: base::unreachable("a short-circuit operator lowered as arithmetic");
  }
  put(op);
  // The left value stays on the stack while the right side is computed, hence the one more. `a * b
  // + c` needs max(2, 1 + 1) = 2, while `a + b * c` needs max(1, 2 + 1) = 3.
  return std::max(left, right + 1);
}

// Emits operands before the operation that uses them, so that each expression leaves exactly one
// value. The depth returned is the highest the stack gets on the way, counted from where this
// expression starts.
uint32_t Lowering::emit(const ir::CExpr& e) {
  return std::visit(
      [&](const auto& n) -> uint32_t {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CExpr::Cost>) {
          // The target of a cost does not alter its value, so it leaves no code. `Structure` does
          // hash it, and so tells a cost from its bare inner expression.
          return emit(*n.inner);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Num>) {
          put(Op::Num, 0, 0, n.value);
          return 1;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Attr>) {
          put(Op::Attr, static_cast<uint32_t>(n.slot));
          return 1;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Ctx>) {
          put(Op::Ctx, 0, static_cast<uint8_t>(n.var));
          return 1;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Sample>) {
          // Starts at 1 because a draw without parameters still needs room for its result.
          uint32_t depth = 1;
          // Parameter i is computed above the i values already on the stack: two parameters of
          // depths 1 and 3 need max(0 + 1, 1 + 3) = 4.
          for (std::size_t i = 0; i < n.params.size(); ++i)
            depth = std::max(depth, static_cast<uint32_t>(i) + emit(n.params[i]));
          // The instruction carries the distribution but no count of parameters, so the number on
          // the stack has to match the distribution's arity.
          if (n.params.size() != ir::arity(n.dist))
            base::unreachable("a distribution with another number of parameters");
          put(Op::Sample, 0, static_cast<uint8_t>(n.dist));
          return depth;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Call>) {
          uint32_t depth = 1;
          for (std::size_t i = 0; i < n.args.size(); ++i) {
            const ir::CArg& a = n.args[i];
            uint32_t d = 0;
            if (const auto* x = std::get_if<ir::CArg::Expr>(&a))
              d = emit(x->expr);
            else if (const auto* pool = std::get_if<ir::CArg::Pool>(&a))
              d = emit_ref(pool->ref);
            else
              d = emit_ref(std::get<ir::CArg::Stage>(a).ref);
            depth = std::max(depth, static_cast<uint32_t>(i) + d);
          }
          if (n.args.size() != ir::params(n.fun).size())
            base::unreachable("a built-in with another number of arguments");
          // Functions from Queue on become State and those before it Arith, which again depends on
          // the order of ir::Fun. `steady` refuses State, so a state function on the wrong side of
          // Queue would pass as steady.
          bool state = n.fun >= ir::Fun::Queue;
          put(state ? Op::State : Op::Arith, 0, static_cast<uint8_t>(n.fun));
          if (reads_estimators(n.fun)) {
            const auto* stage = std::get_if<ir::CArg::Stage>(&n.args[0]);
            if (!stage) base::unreachable("an estimator read of no stage");
            estimates(stage->ref);
          }
          return depth;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Unary>) {
          uint32_t depth = emit(*n.operand);
          put(n.op == ir::UnOp::Neg ? Op::Neg : Op::Not);
          return depth;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Binary>) {
          return emit_binary(n);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Cond>) {
          // `t ? a : b` becomes t, JumpIfZero, a, Jump, b. Both targets lie ahead and are unknown
          // when the jumps are emitted, so `land` fills them in: the first points to b, the second
          // past it. The test is consumed and only one arm runs, so the depth is the largest of
          // the three and not a sum.
          uint32_t test = emit(*n.test);
          uint32_t to_else = put(Op::JumpIfZero);
          uint32_t then = emit(*n.then);
          uint32_t to_end = put(Op::Jump);
          land(to_else);
          uint32_t otherwise = emit(*n.otherwise);
          land(to_end);
          return std::max({test, then, otherwise});
        } else if constexpr (std::is_same_v<T, ir::CExpr::Agg>) {
          put(Op::Agg, static_cast<uint32_t>(n.observation), static_cast<uint8_t>(n.agg));
          return 1;
        } else {
          // As in `Structure`, a new kind of expression fails to build here until it is lowered.
          static_assert(std::is_same_v<T, ir::CExpr::Reg>);
          put(Op::Reg, static_cast<uint32_t>(n.reg));
          return 1;
        }
      },
      static_cast<const ir::CExpr::Base&>(e));
}

// The position, at or after `from`, of the first workload statement of the
// block, or the block's length: where a turn opened before `from` ends.
uint32_t turn_end(const ir::Program& prog, std::size_t block, std::size_t from) {
  const ir::Sides& sides = prog.sides[block];
  // With workload statements at positions 0 and 3 only, a turn at 0 is looked up from 1 and ends
  // at 3.
  for (std::size_t i = from; i < sides.size(); ++i)
    if (sides[i] == ir::Side::Workload) return static_cast<uint32_t>(i);
  return static_cast<uint32_t>(sides.size());
}

// Lays the blocks out in the program's order, so a block number of the program is also its index
// in `blocks`. What a statement's `at` means depends on its kind: a row in the table of that kind,
// the number of a body block for Loop and Fork, or for Turn the position in the block where the
// turn ends.
void Lowering::statements() {
  for (std::size_t b = 0; b < prog_.blocks.size(); ++b) {
    const ir::Block& block = prog_.blocks[b];
    p_.blocks.push_back(Block{static_cast<uint32_t>(p_.stmts.size()),
                              static_cast<uint32_t>(block.size())});
    for (std::size_t i = 0; i < block.size(); ++i) {
      // The row that the next entry of a table will get. It may be read before the operands are
      // lowered as long as lowering them adds nothing to that same table.
      auto row = [](const auto& table) { return static_cast<uint32_t>(table.size()); };
      const ir::CStmt& st = block[i];
      Stmt s{ir::kind(st)};
      switch (s.kind) {
        case StmtKind::Turn:
          s.at = turn_end(prog_, b, i + 1);
          break;
        case StmtKind::Set: {
          const auto& n = std::get<ir::CStmt::Set>(st);
          s.at = row(p_.sets);
          ExprId value = root(n.value);
          p_.sets.push_back(SetStmt{static_cast<uint32_t>(n.slot), value});
          break;
        }
        case StmtKind::Observe: {
          const auto& n = std::get<ir::CStmt::Observe>(st);
          s.at = row(p_.observes);
          ExprId value = root(n.value);
          p_.observes.push_back(ObserveStmt{static_cast<uint32_t>(n.observation), value});
          break;
        }
        case StmtKind::Run: {
          const auto& n = std::get<ir::CStmt::Run>(st);
          s.at = row(p_.runs);
          // Latency and growing stay none unless the statement gives them. The `also` range is
          // filled in below, once its members are lowered.
          RunStmt run{member(n.stage), n.mode, root(n.work), ExprId::none(), ExprId::none(), 0, 0};
          if (n.latency) run.latency = root(*n.latency);
          if (n.growing) run.growing = member(*n.growing);
          std::vector<ExprId> also;
          for (const ir::CRef& r : n.also) also.push_back(member(r));
          // Read after the members are lowered and directly before they are inserted, so the range
          // is contiguous.
          run.also_first = row(p_.lists);
          run.also_count = static_cast<uint32_t>(also.size());
          // The main stage counts too: a run with two `also` stages has a width of 3.
          p_.widest_run = std::max(p_.widest_run, run.also_count + 1);
          p_.lists.insert(p_.lists.end(), also.begin(), also.end());
          p_.runs.push_back(run);
          break;
        }
        case StmtKind::Branch: {
          const auto& n = std::get<ir::CStmt::Branch>(st);
          s.at = row(p_.branches);
          ExprId guard = root(n.guard);
          p_.branches.push_back(BranchStmt{guard, BlockId(n.then_block), BlockId(n.else_block)});
          break;
        }
        case StmtKind::Loop:
          s.at = static_cast<uint32_t>(std::get<ir::CStmt::Loop>(st).body);
          break;
        case StmtKind::Fork:
          s.at = static_cast<uint32_t>(std::get<ir::CStmt::Fork>(st).body);
          break;
        case StmtKind::While: {
          const auto& n = std::get<ir::CStmt::While>(st);
          s.at = row(p_.whiles);
          ExprId guard = root(n.guard);
          p_.whiles.push_back(WhileStmt{guard, BlockId(n.body)});
          break;
        }
        case StmtKind::Choose: {
          const auto& n = std::get<ir::CStmt::Choose>(st);
          s.at = row(p_.chooses);
          ExprId count = root(n.count);
          uint32_t keys = list(n.key);
          // Keeps the number of keys beside their start, since `lists` has no mark where one list
          // ends and the next begins.
          p_.chooses.push_back(ChooseStmt{static_cast<uint32_t>(n.var), count, keys,
                                          static_cast<uint32_t>(n.key.size())});
          break;
        }
        case StmtKind::Request: {
          const auto& n = std::get<ir::CStmt::Request>(st);
          s.at = row(p_.requests);
          ExprId stage = member(n.stage);
          ExprId input = root(n.input);
          p_.requests.push_back(RequestStmt{stage, input, root(n.output)});
          break;
        }
        case StmtKind::Hold: {
          HoldStmt lowered = hold(std::get<ir::CStmt::Hold>(st));
          s.at = row(p_.holds);
          p_.holds.push_back(std::move(lowered));
          break;
        }
        case StmtKind::Grow:
          s.at = pool_amount(std::get<ir::CStmt::Grow>(st));
          break;
        case StmtKind::Shrink:
          s.at = pool_amount(std::get<ir::CStmt::Shrink>(st));
          break;
        case StmtKind::Load:
          s.at = pool_amount(std::get<ir::CStmt::Load>(st));
          break;
        case StmtKind::Drop:
          s.at = row(p_.pool_stmts);
          // Drop and Release name a pool without an amount, so the row's amount keeps its default.
          p_.pool_stmts.push_back(PoolStmt{member(std::get<ir::CStmt::Drop>(st).pool)});
          break;
        case StmtKind::Release:
          s.at = row(p_.pool_stmts);
          p_.pool_stmts.push_back(PoolStmt{member(std::get<ir::CStmt::Release>(st).pool)});
          break;
        // These two have no operands, and their `at` is left as it was made.
        case StmtKind::End:
        case StmtKind::Join:
          break;
      }
      // Every statement gets a row, even one without operands, so statement i of a block is row i
      // after the block's first.
      p_.stmts.push_back(s);
    }
  }
}

// Serves both hold statements and engine requests. Wants and segments are gathered in local
// vectors and appended together, so that each is one contiguous range given by its start and
// count.
DemandPlan Lowering::demand(const std::vector<ir::Taking>& takings,
                            const std::optional<std::vector<ir::Segment>>& prefix,
                            const ir::OptionalBox<ir::CExpr>& reuse,
                            const ir::OptionalBox<ir::CExpr>& cache) {
  DemandPlan d;
  std::vector<WantPlan> wants;
  for (const ir::Taking& t : takings) {
    WantPlan w;
    w.pool = member(t.pool);
    w.units = root(t.units);
    w.units_move = ir::moves(t.units);
    if (t.reserve) {
      w.reserve = root(*t.reserve);
      w.reserve_moves = ir::moves(*t.reserve);
    }
    // The pool's text is stored with the want, as `member` records no source that could be shown
    // later.
    w.shown = prog_.show_pool_ref(t.pool);
    wants.push_back(std::move(w));
  }
  d.wants_first = static_cast<uint32_t>(p_.wants.size());
  d.wants_count = static_cast<uint32_t>(wants.size());
  for (WantPlan& w : wants) p_.wants.push_back(std::move(w));
  // A prefix that is present but has no segments still sets `prefixed`, with a count of 0, which
  // keeps it distinct from no prefix.
  if (prefix) {
    std::vector<SegmentPlan> segments;
    // The identity comes from the key itself and not from its ExprId, so the same key written in
    // two statements gets two expressions but one identity.
    for (const ir::Segment& seg : *prefix)
      segments.push_back(SegmentPlan{root(seg.key), root(seg.length), key_identity(seg.key)});
    d.prefixed = true;
    d.prefix_first = static_cast<uint32_t>(p_.segments.size());
    d.prefix_count = static_cast<uint32_t>(segments.size());
    p_.segments.insert(p_.segments.end(), segments.begin(), segments.end());
  }
  if (reuse) d.reuse = root(*reuse);
  if (cache) d.cache = root(*cache);
  return d;
}

HoldStmt Lowering::hold(const ir::CStmt::Hold& h) {
  HoldStmt out{demand(h.pools, h.prefix, h.reuse, h.cache)};
  // Without a lease both lease fields keep their defaults.
  if (h.lease) {
    out.lease_pool = member(h.lease->pool);
    out.lease = root(h.lease->duration);
  }
  out.body = BlockId(h.body);
  return out;
}

uint32_t Lowering::list(const ir::Exprs& exprs) {
  std::vector<ExprId> ids;
  for (const ir::CExpr& e : exprs) ids.push_back(root(e));
  // Taken after all the expressions are lowered, directly before the insertion. For an empty list
  // this is just the present end of `lists`, which means something only together with the count of
  // 0 its caller stores.
  auto first = static_cast<uint32_t>(p_.lists.size());
  p_.lists.insert(p_.lists.end(), ids.begin(), ids.end());
  return first;
}

uint32_t Lowering::serve_keys(const ir::Exprs& keys) {
  const uint32_t first = list(keys);
  // The marks are indexed like `lists`: with 5 elements there already, two keys take 5 and 6, and
  // the marks grow to 7. Elements belonging to other kinds of list read as false. Lists added
  // later do not stretch the marks, so they may be shorter than `lists` and are meant to be read
  // at serve keys only.
  p_.per_job_keys.resize(p_.lists.size());
  p_.fixed_keys.resize(p_.lists.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    p_.per_job_keys[first + k] = per_job_key(keys[k]);
    p_.fixed_keys[first + k] = fixed_key(keys[k]);
  }
  return first;
}

IterBlockId Lowering::iter_block(const std::vector<ir::CIter>& body) {
  // The list's statements take consecutive rows; a branch's lists follow.
  const auto first = static_cast<uint32_t>(p_.iter_stmts.size());
  // All the rows are reserved before the loop, because a nested branch appends rows of its own.
  // Three statements that start at row 10 keep rows 10 to 12, and the lists of a branch among them
  // begin at 13.
  p_.iter_stmts.resize(first + body.size(), IterStmt{IterKind::Serve});
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Built as a local and stored at the end: the recursion for a branch can reallocate
    // `iter_stmts`, and a reference into it would dangle.
    IterStmt st{IterKind::Serve};
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ir::CIter::Serve>) {
            if (n.only) st.expr = root(*n.only);
            // A `by` that is given but empty still counts as given: `own_keys` is then false and
            // the range has length 0.
            st.own_keys = !n.by;
            if (n.by) {
              st.keys_first = serve_keys(*n.by);
              st.keys_count = static_cast<uint32_t>(n.by->size());
            }
          } else if constexpr (std::is_same_v<T, ir::CIter::Admit>) {
            st.kind = IterKind::Admit;
            if (n.only) st.expr = root(*n.only);
            if (n.gate) st.gate = root(*n.gate);
          } else if constexpr (std::is_same_v<T, ir::CIter::Branch>) {
            st.kind = IterKind::Branch;
            st.expr = root(n.test);
            st.then_block = iter_block(n.then);
            st.else_block = iter_block(n.otherwise);
          } else {
            static_assert(std::is_same_v<T, ir::CIter::Set>);
            st.kind = IterKind::Set;
            st.reg = static_cast<uint32_t>(n.reg);
            st.expr = root(n.value);
          }
        },
        static_cast<const ir::CIter::Base&>(body[i]));
    p_.iter_stmts[first + i] = st;
  }
  // Added once the nested lists are done, so an inner block has a lower id than the one that
  // contains it.
  p_.iter_blocks.push_back(Block{first, static_cast<uint32_t>(body.size())});
  return IterBlockId(p_.iter_blocks.size() - 1);
}

// Needs the stage's row to exist already, since it writes the engine's id there. Claims, the pools
// admitted through the engine and `kv_pool` are added only later, by `program_level`.
void Lowering::engine(StageId stage, const ir::CStep& step) {
  EnginePlan e;
  e.stage = stage;
  e.budget = root(step.budget);
  e.chunk = root(step.chunk);
  e.worker = root(step.cost);
  // Judged from the trees as written, budget and chunk together. The next flag starts from the
  // cost alone, and a claim checked on this engine can still turn it on.
  e.budget_reads_totals = reads_totals(step.budget) || reads_totals(step.chunk);
  e.batch_reads_kv = reads_kv(step.cost);
  // Validation admits only a number as the granule.
  if (step.granule) e.granule = std::get<ir::CExpr::Num>(*step.granule).value;
  if (const auto* by = std::get_if<ir::CServe::By>(&step.serve)) {
    e.keys_first = serve_keys(by->keys);
    e.keys_count = static_cast<uint32_t>(by->keys.size());
  } else {
    // Serving by anything but keys makes the engine exclusive and leaves its key range unset.
    e.exclusive = true;
  }
  if (step.memory) e.memory = PoolId(*step.memory);
  if (step.iteration) e.body = iter_block(*step.iteration);
  e.request = step.request.has_value();
  // Kept apart from `request`, as a request may name no pools at all.
  e.request_pools = step.request && !step.request->pools.empty();
  if (step.request)
    e.demand = demand(step.request->pools, step.request->prefix, step.request->reuse,
                      step.request->cache);
  if (step.connector) {
    if (const auto& load = step.connector->load) {
      e.load = root(load->amount);
      e.load_block = BlockId(load->block);
    }
    if (const auto& save = step.connector->save) {
      e.save = root(save->amount);
      e.save_block = BlockId(save->block);
    }
  }
  // The id has to be taken before the push, as it is the one the engine is about to get.
  p_.stages[stage].engine = p_.engines.next_id();
  p_.engines.push_back(std::move(e));
}

void Lowering::stages() {
  auto shares = prog_.stage_shares();
  if (!shares) base::unreachable("a linked program's fabrics have one policy each");
  for (std::size_t i = 0; i < prog_.stages.size(); ++i) {
    const ir::CStageKind& kind = prog_.stages[i].kind;
    // A stage that is neither Fifo nor Ps stays a Step, the kind for which an engine is lowered
    // below.
    StagePlan stage{Kind::Step};
    if (const auto* fifo = std::get_if<ir::CStageKind::Fifo>(&kind)) {
      stage.kind = Kind::Fifo;
      // A count that does not fit 32 bits is held at the largest value that does, where a plain
      // cast would wrap it to a small one.
      stage.servers = static_cast<uint32_t>(std::min<std::size_t>(fifo->servers, UINT32_MAX));
    } else if (const auto* ps = std::get_if<ir::CStageKind::Ps>(&kind)) {
      const auto* number = std::get_if<ir::CExpr::Num>(&ps->capacity);
      const std::optional<ir::Share>& share = shares.value()[i];
      // The order of the tests matters. A capacity of N is a Delay whether or not the stage has a
      // share. A capacity of 10 makes a Shared stage when there is a share, with the number stored
      // directly. The same 10 without a share, or a computed capacity, makes a Ps stage with code
      // to evaluate.
      if (is_present(ps->capacity)) {
        stage.kind = Kind::Delay;
      } else if (number && share) {
        stage.kind = Kind::Shared;
        stage.shared_capacity = number->value;
        stage.share = *share;
      } else {
        stage.kind = Kind::Ps;
        stage.capacity = root(ps->capacity);
      }
    }
    // Pushed before `engine` is called, which writes to this row. Each program stage gets one row,
    // so stage numbers agree between the program and the plan.
    p_.stages.push_back(stage);
    if (const auto* step = std::get_if<ir::CStep>(&kind)) engine(StageId(i), *step);
  }
}

// Must follow `stages`, because claims and `admit_via` reach their engines through the stage rows.
void Lowering::program_level() {
  if (const auto* renewal = std::get_if<ir::CArrival::Renewal>(&prog_.arrival))
    p_.renewal_gap = root(renewal->gap);
  for (const ir::Gauge& g : prog_.gauges) p_.gauges.push_back(root(g.expr));
  // Gives every observation an entry, set below only for those that a claim aggregates.
  // `Measures::observe` tests it before it keeps a value.
  p_.kept.assign(prog_.observes.size(), false);
  for (std::size_t i = 0; i < prog_.claims.size(); ++i) {
    const ir::Claim& c = prog_.claims[i];
    ExprId given = c.given ? root(*c.given) : ExprId::none();
    p_.claims.push_back(ClaimPlan{given, root(c.expr)});
    // Stays unset for a claim that is not checked at iterations, which is then attached to no
    // engine.
    std::optional<std::size_t> engine;
    if (const auto* every = std::get_if<ir::ClaimKind::EveryIteration>(&c.kind))
      engine = every->stage;
    else if (const auto* some = std::get_if<ir::ClaimKind::SomeIteration>(&c.kind))
      engine = some->stage;
    if (engine) {
      // The reference stays valid through this pass, as no engine is added after `stages`.
      EnginePlan& e = p_.engines[p_.stages[StageId(*engine)].engine];
      e.claims.push_back(static_cast<uint32_t>(i));
      if (reads_kv(c.expr)) e.batch_reads_kv = true;
    }
    // Every aggregate of the claim's expression, not only the first.
    ir::find(c.expr, [&](const ir::CExpr& e) {
      if (const auto* agg = std::get_if<ir::CExpr::Agg>(&e))
        if (agg->observation < p_.kept.size()) p_.kept[agg->observation] = true;
      // Answering false makes the search go on through the whole tree; its own result is not used.
      return false;
    });
  }
  for (std::size_t i = 0; i < prog_.pools.size(); ++i) {
    const ir::CPool& pool = prog_.pools[i];
    if (pool.admit_via)
      p_.engines[p_.stages[StageId(*pool.admit_via)].engine].admitting.push_back(PoolId(i));
    // Remains true for a pool that has no eviction keys.
    bool fixed = true;
    PoolPlan plan;
    if (pool.queue) {
      plan.queue_first = list(*pool.queue);
      plan.queue_count = static_cast<uint32_t>(pool.queue->size());
      // One key that cannot be kept, such as one that reads a queue's length, rules out the whole
      // list. An empty list passes.
      plan.queue_kept = std::all_of(pool.queue->begin(), pool.queue->end(),
                                    [](const ir::CExpr& k) { return waiter_key(k).has_value(); });
      if (plan.queue_kept) {
        // Stretched to the end of `lists`, whose last elements are this pool's queue keys.
        // Elements before them that belong to other lists hold a default value that says nothing
        // about those lists.
        p_.waiter_keys.resize(p_.lists.size());
        for (uint32_t k = 0; k < plan.queue_count; ++k)
          p_.waiter_keys[plan.queue_first + k] = *waiter_key((*pool.queue)[k]);
      }
    }
    if (const auto* by = std::get_if<ir::CEvict::By>(&pool.evict)) {
      fixed = std::all_of(by->keys.begin(), by->keys.end(), static_key);
      plan.lru = false;
      plan.evict_first = list(by->keys);
      plan.evict_count = static_cast<uint32_t>(by->keys.size());
      // This is only the pool's own need so far: the spill expressions below can also set it, and
      // `spilled_snapshots` adds what the pools further along the spills need.
      plan.snapshots = std::any_of(by->keys.begin(), by->keys.end(), reads_any_attr);
    }
    if (pool.spill) {
      plan.snapshots =
          plan.snapshots || reads_any_attr(pool.spill->when) || reads_any_attr(pool.spill->work);
      plan.spill_to = PoolId(pool.spill->to);
      plan.spill_via = StageId(pool.spill->via);
      plan.spill_when = root(pool.spill->when);
      plan.spill_work = root(pool.spill->work);
    }
    if (const auto* by = std::get_if<ir::Preempt::By>(&pool.preempt)) {
      plan.preempts = PoolPlan::Preempts::By;
      plan.tail = by->tail;
      plan.preempt_first = list(by->keys);
      plan.preempt_count = static_cast<uint32_t>(by->keys.size());
    } else if (const auto* leases = std::get_if<ir::Preempt::Leases>(&pool.preempt)) {
      plan.preempts = PoolPlan::Preempts::Leases;
      plan.lease_ticks = leases->every.has_value();
      plan.preempt_first = list(leases->keys);
      plan.preempt_count = static_cast<uint32_t>(leases->keys.size());
      // As with a prefix, an empty suspend list still sets `suspends`, with a count of 0.
      if (leases->suspend) {
        plan.suspends = true;
        plan.suspend_first = list(*leases->suspend);
        plan.suspend_count = static_cast<uint32_t>(leases->suspend->size());
      }
    }
    p_.static_keys.push_back(fixed);
    p_.pools.push_back(plan);
  }
  // Waits until the loops above are done, since `memory` indexes the pool rows and any claim may
  // have set `batch_reads_kv`.
  for (EnginePlan& e : p_.engines) {
    if (!e.memory.is_none()) p_.pools[e.memory].engine_memory = true;
    if (e.batch_reads_kv) e.kv_pool = e.memory;
  }
  // Comes last because it reads each pool's own snapshot flag and its spill target.
  spilled_snapshots();
}

// A spilled entry keeps in its new pool the attributes it had: the pool it
// leaves keeps them when one its spills reach reads them. Each pool spills
// to at most one, so a pool's spills reach a chain that may end in a cycle:
// each chain is walked once, and the answer travels back along it.
void Lowering::spilled_snapshots() {
  // A pool is unknown until a walk reaches it, on the walk while its chain is being followed, and
  // known once its flag is final. Telling the last two apart is what separates a new cycle from a
  // chain that runs into pools settled earlier.
  enum : uint8_t { kUnknown, kOnWalk, kKnown };
  std::vector<uint8_t> state(p_.pools.size(), kUnknown);
  std::vector<PoolId> walk;
  for (uint32_t start = 0; start < p_.pools.size(); ++start) {
    walk.clear();
    PoolId at(start);
    // Stops at the end of the chain, at a pool already settled, or at one met on this same walk.
    while (!at.is_none() && state[at.value()] == kUnknown) {
      state[at.value()] = kOnWalk;
      walk.push_back(at);
      at = p_.pools[at].spill_to;
    }
    auto tail = walk.end();
    if (!at.is_none() && state[at.value()] == kOnWalk) {
      // The walk closed a cycle at `at`: each pool on it reaches the others.
      tail = std::find(walk.begin(), walk.end(), at);
      // If A spills to B, B to C and C back to B, the walk is A, B, C and the cycle starts at B. B
      // and C then both get true if either had it, and A is left to the loop below.
      const bool any = std::any_of(tail, walk.end(), [&](PoolId c) { return p_.pools[c].snapshots; });
      for (auto c = tail; c != walk.end(); ++c) p_.pools[*c].snapshots = any;
    }
    // Reads the flag just set on a cycle, or the final one of a pool settled earlier; past the end
    // of a chain there is nothing to carry back.
    bool beyond = !at.is_none() && p_.pools[at].snapshots;
    // Goes from the last pool ahead of the tail back to the first, so each one sees the final flag
    // of the pool it spills to. In a chain A, B, C where only C reads attributes, all three end up
    // true; where only A does, only A is.
    for (auto w = std::make_reverse_iterator(tail); w != walk.rend(); ++w)
      beyond = p_.pools[*w].snapshots = p_.pools[*w].snapshots || beyond;
    // Settled from now on, so a later chain that runs into these pools stops there and takes over
    // their flags.
    for (PoolId w : walk) state[w.value()] = kKnown;
  }
}

}  // namespace

// The text is rendered anew from the stored tree at each call, and is empty for an expression that
// came from `member`.
std::string Plan::source(ExprId e) const { return written[e] ? program.show_expr(*written[e]) : std::string(); }

std::shared_ptr<const Plan> Plan::lower(ir::Program program) {
  auto plan = std::make_shared<Plan>();
  // Moved in before lowering, because `written` and `refs` point to expressions inside this copy.
  // Changing or replacing the plan's program afterwards could leave those pointers dangling.
  plan->program = std::move(program);
  Lowering lowering(*plan);
  lowering.statements();
  lowering.stages();
  lowering.program_level();
  lowering.estimated_stages();
  return plan;
}

}  // namespace interp
