// Expression evaluation: the stack machine over the plan's code, the streams
// draws take, member references, checked amounts and the state functions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/panic.h"
#include "engine/dist.h"
#include "engine/iterations.h"
#include "engine/kernel.h"
#include "engine/kv.h"
#include "engine/slack.h"

namespace interp {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `a` points at the arguments in the order they were pushed, as many as the kind's arity. Erlang
// and H2 go through their factories, which bring odd arguments into range.
dist::Dist distribution(ir::DistKind kind, const double* a) {
  switch (kind) {
    case ir::DistKind::Exp:
      return dist::Dist{dist::Exp{a[0]}};
    case ir::DistKind::Det:
      return dist::Dist{dist::Det{a[0]}};
    case ir::DistKind::Uniform:
      return dist::Dist{dist::Uniform{a[0], a[1]}};
    case ir::DistKind::Erlang:
      return dist::Dist::erlang(a[0], a[1]);
    case ir::DistKind::H2:
      return dist::Dist::h2(a[0], a[1]);
    case ir::DistKind::Bernoulli:
      return dist::Dist{dist::Bernoulli{a[0]}};
  }
  base::unreachable("a distribution kind out of range");
}

double truth(bool b) { return b ? 1.0 : 0.0; }

// What the context variables `request.…` read of an open request.
double request_var(const OpenRequest& q, ir::CtxVar var) {
  // `run_code` reads the clock and the caller's values itself, so only variables of the request
  // should arrive here.
  switch (var) {
    case ir::CtxVar::Input:
      return q.input;
    case ir::CtxVar::Output:
      return q.output;
    case ir::CtxVar::Known:
      return q.known;
    case ir::CtxVar::Hit:
      return q.hit;
    case ir::CtxVar::Finished:
      return truth(q.finished);
    case ir::CtxVar::Loaded:
      return q.loaded;
    case ir::CtxVar::Requeued:
      return truth(q.requeued);
    default:
      base::unreachable("a context variable the caller gives, read from a request");
  }
}

// The arrival rate a stage's estimators see: 1 / the mean gap between
// service starts, 0 while no positive gap is known.
double est_lambda(const Estimators& s) {
  return s.mean_gap && *s.mean_gap > 0 ? 1 / *s.mean_gap : 0;
}

// min(λ × mean service, 0.99); a NaN product counts as 0.99.
double est_rho(const Estimators& s) {
  // Written so that a missing, zero, negative or NaN gap gives 0. The cap keeps 1 - rho at about
  // 0.01 or more, which the price function divides by. A gap of 4 and a mean service of 3 give
  // 0.75.
  if (!(s.mean_gap && *s.mean_gap > 0)) return 0;
  double rho = (1 / *s.mean_gap) * s.mean_service;
  return rho < 0.99 ? rho : 0.99;
}

}  // namespace

// Picks the generator by mode and returns it by reference, so that a draw advances the state its
// owner keeps.
rng::Generator& Kernel::stream(const Ctx& ctx, Mode mode) {
  switch (mode) {
    case Mode::Arrival:
      return arrival_rng_;
    case Mode::Workload: {
      if (ctx.session == Row::none()) base::unreachable("a workload draw outside a session");
      Session& s = sessions_[ctx.session];
      if (s.workload_unmade) {
        // A leg has its parent's serial and turn count, so this is the
        // stream its parent's would be.
        s.workload_rng = rng::Generator(
            substream(program().seed, s.serial, s.turn_count, kWorkloadStream));
        // Without this the next draw would seed the generator again and repeat the same numbers.
        s.workload_unmade = false;
      }
      return s.workload_rng;
    }
    case Mode::Server:
      // Draws outside a session share the kernel's server stream; a session's draws come from its
      // own and so do not shift those of others.
      return ctx.session == Row::none() ? server_rng_ : sessions_[ctx.session].server_rng;
    case Mode::Cache:
      return cache_rng_;
  }
  base::unreachable("an evaluation mode out of range");
}

// Runs one compiled expression: operands are pushed, operators replace them with their result, and
// `Ret` hands back the lowest slot. For `2 + 3 * 4` the stack goes 2 3 4, then 2 12, then 14.
// `ec.depth` must cover the deepest push, because the pushes rely on it.
double Kernel::run_code(const ExprCode& ec, const Ctx& ctx, Mode mode) {
  const Plan& pl = plan();
  // This evaluation's stack lies above any evaluation it runs inside (a
  // state function may evaluate other expressions).
  const std::size_t base = stack_top_;
  if (stack_.size() < base + ec.depth) stack_.resize(base + ec.depth);
  // The whole depth is claimed before the first instruction, so a nested evaluation starts above
  // every slot this one may use.
  stack_top_ = base + ec.depth;
  double* s = stack_.data() + base;
  std::size_t sp = 0;
  const Instr* code = pl.code.data();
  for (uint32_t pc = ec.start;;) {
    const Instr& in = code[pc++];
    switch (in.op) {
      case Op::Num:
        s[sp++] = in.x;
        break;
      case Op::Attr:
        // A snapshot takes precedence over the session's present attributes. With neither, the
        // attribute reads as NaN.
        if (ctx.snapshot)
          s[sp++] = ctx.snapshot[in.a];
        else
          s[sp++] = ctx.session == Row::none() ? kNaN : sessions_[ctx.session].attrs[in.a];
        break;
      case Op::Ctx: {
        auto var = static_cast<ir::CtxVar>(in.sub);
        // The 0 stands when a request variable is read while no request is open.
        double v = 0;
        if (var == ir::CtxVar::Now)
          v = now_;
        else if (static_cast<std::size_t>(var) < kCtxValues)
          v = (*ctx.values)[static_cast<std::size_t>(var)];
        else if (ctx.session != Row::none() && sessions_[ctx.session].request)
          v = request_var(*sessions_[ctx.session].request, var);
        s[sp++] = v;
        break;
      }
      case Op::Reg:
        s[sp++] = registers_[in.a];
        break;
      case Op::Agg:
        s[sp++] = ir::of(static_cast<ir::Agg>(in.sub), measures_.kept(in.a));
        break;
      case Op::Sample: {
        auto kind = static_cast<ir::DistKind>(in.sub);
        // `sp` drops to the first argument, so the draw overwrites the arguments it was made from.
        sp -= ir::arity(kind);
        // The exponential, the commonest draw, is taken without the
        // distribution's record.
        s[sp] = kind == ir::DistKind::Exp ? dist::exponential(s[sp], stream(ctx, mode))
                                          : distribution(kind, s + sp).sample(stream(ctx, mode));
        ++sp;
        break;
      }
      case Op::Arith: {
        auto fun = static_cast<ir::Fun>(in.sub);
        std::size_t n = ir::params(fun).size();
        sp -= n;
        // The result is dereferenced at once, so `fun` must be one that `ir::arithmetic` can
        // compute.
        s[sp] = *ir::arithmetic(fun, std::span<const double>(s + sp, n));
        ++sp;
        break;
      }
      case Op::State: {
        auto fun = static_cast<ir::Fun>(in.sub);
        sp -= ir::params(fun).size();
        double v = state_function(fun, s + sp, ctx);
        s = stack_.data() + base;  // a nested evaluation may have grown the stack
        s[sp++] = v;
        break;
      }
      case Op::Member: {
        const Ref& r = pl.refs[in.a];
        double x = s[sp - 1];
        // Takes whole numbers from 0 to count - 1 and turns them into a global member number: with
        // base 10 and count 4, index 2 gives 12, while 4, 2.5, -1 and NaN fail. After a failure
        // the first member is used, so that the rest of the expression still works on a member
        // that exists.
        if (x >= 0 && x == std::floor(x) && x < r.count) {
          s[sp - 1] = r.base + x;
        } else {
          fail(base::fmt("index `{}` is {}: a member of an array of {} is 0 to {}",
                         pl.program.show_expr(*r.index), x, r.count, r.count - 1));
          s[sp - 1] = r.base;
        }
        break;
      }
      case Op::Neg:
        s[sp - 1] = -s[sp - 1];
        break;
      case Op::Not:
        // Only zero is false, so NaN counts as true and its negation is 0.
        s[sp - 1] = truth(s[sp - 1] == 0);
        break;
      case Op::Add:
        --sp;
        s[sp - 1] = s[sp - 1] + s[sp];
        break;
      case Op::Sub:
        // The right operand was pushed last: for `7 - 2`, s[sp - 1] is 7 and s[sp] is 2. Division,
        // powers and comparisons rely on the same order.
        --sp;
        s[sp - 1] = s[sp - 1] - s[sp];
        break;
      case Op::Mul:
        --sp;
        s[sp - 1] = s[sp - 1] * s[sp];
        break;
      case Op::Div:
        --sp;
        s[sp - 1] = s[sp - 1] / s[sp];
        break;
      case Op::Pow:
        --sp;
        s[sp - 1] = std::pow(s[sp - 1], s[sp]);
        break;
      case Op::Lt:
        // A comparison with NaN gives 0 here and in the other tests, except `Ne`, which gives 1.
        --sp;
        s[sp - 1] = truth(s[sp - 1] < s[sp]);
        break;
      case Op::Le:
        --sp;
        s[sp - 1] = truth(s[sp - 1] <= s[sp]);
        break;
      case Op::Gt:
        --sp;
        s[sp - 1] = truth(s[sp - 1] > s[sp]);
        break;
      case Op::Ge:
        --sp;
        s[sp - 1] = truth(s[sp - 1] >= s[sp]);
        break;
      case Op::Eq:
        --sp;
        s[sp - 1] = truth(s[sp - 1] == s[sp]);
        break;
      case Op::Ne:
        --sp;
        s[sp - 1] = truth(s[sp - 1] != s[sp]);
        break;
      case Op::AndTest:
        // A left side of 0 is the result, and the jump skips the right side with any draws it
        // would take. Otherwise the left side is popped and the right side is evaluated into its
        // slot.
        if (s[sp - 1] == 0) {
          // Also turns -0.0, which compares equal to 0, into plain 0.
          s[sp - 1] = 0;
          pc = in.a;
        } else {
          --sp;
        }
        break;
      case Op::OrTest:
        // The mirror case: a left side other than 0, NaN included, becomes exactly 1 and the right
        // side is skipped.
        if (s[sp - 1] != 0) {
          s[sp - 1] = 1;
          pc = in.a;
        } else {
          --sp;
        }
        break;
      case Op::Truth:
        s[sp - 1] = truth(s[sp - 1] != 0);
        break;
      case Op::JumpIfZero:
        // The condition is popped whether or not the jump is taken, so both branches start at the
        // same stack height.
        if (s[--sp] == 0) pc = in.a;
        break;
      case Op::Jump:
        pc = in.a;
        break;
      case Op::Ret:
        // Gives the slots back to the evaluation around this one. The stack keeps its size, so
        // later runs seldom need to grow it.
        stack_top_ = base;
        return s[0];
    }
  }
}

// The same operations as run_code's, in the same order, so that the value
// is the same bit for bit.
double Kernel::run_arithmetic(const Instr* code, const CtxValues& values) {
  // A local array serves as the stack, so the shared one is untouched. The code must need no more
  // than `kArithmeticDepth` slots.
  double s[kArithmeticDepth];
  std::size_t sp = 0;
  for (const Instr* in = code;; ++in) {
    switch (in->op) {
      case Op::Num:
        s[sp++] = in->x;
        break;
      case Op::Ctx:
        // There is no range check or request lookup here, so the code may name only variables the
        // caller's values hold.
        s[sp++] = values[in->sub];
        break;
      case Op::Neg:
        s[sp - 1] = -s[sp - 1];
        break;
      case Op::Add:
        --sp;
        s[sp - 1] = s[sp - 1] + s[sp];
        break;
      case Op::Sub:
        --sp;
        s[sp - 1] = s[sp - 1] - s[sp];
        break;
      case Op::Mul:
        --sp;
        s[sp - 1] = s[sp - 1] * s[sp];
        break;
      case Op::Div:
        --sp;
        s[sp - 1] = s[sp - 1] / s[sp];
        break;
      case Op::Ret:
        return s[0];
      default:
        base::unreachable("an instruction outside arithmetic in arithmetic code");
    }
  }
}

double Kernel::bad_amount(ExprId e, double x, const Label& label) {
  fail(base::fmt("`{} ({})`: the amount is {}, not a number of units, tokens or seconds",
                 base::fmt(label.pattern, label.name, label.extra), plan().source(e), x));
  // The failure is already recorded; 0 gives the caller an amount to carry on with.
  return 0;
}

double Kernel::work_of(StageId stage) const { return stages_.work(stage, jobs_, now_); }

double Kernel::busy_of(StageId stage) const {
  // What counts as busy depends on the kind: jobs in service, jobs started, or the size of the
  // running batch. A batch stays in its engine after its iteration ends, so `iterating` must be
  // asked first or an idle engine would look busy.
  switch (stages_.kind(stage)) {
    case Kind::Fifo:
      return static_cast<double>(stages_.serving(stage));
    case Kind::Ps:
    case Kind::Delay:
    case Kind::Shared:
      return static_cast<double>(jobs_.started(stage));
    case Kind::Step:
      return iters_->engines().iterating(stage) ? static_cast<double>(iters_->engines().running(stage).size()) : 0;
  }
  base::unreachable("a stage kind out of range");
}

double Kernel::state_function(ir::Fun f, const double* args, const Ctx& ctx) {
  // The first argument is a member: a stage or a pool, as the function says.
  const auto member = static_cast<uint32_t>(args[0]);
  const StageId stage(member);
  const PoolId pool(member);
  switch (f) {
    case ir::Fun::Queue:
      return static_cast<double>(jobs_.count(stage));
    case ir::Fun::Busy:
      return busy_of(stage);
    case ir::Fun::Work:
      return work_of(stage);
    case ir::Fun::Used:
      return kv_->pools().used(pool);
    case ir::Fun::Free:
      return kv_->pools().cap(pool) - kv_->pools().used(pool);
    case ir::Fun::Holders:
      return static_cast<double>(kv_->pools().distinct(pool));
    case ir::Fun::Queued:
      return static_cast<double>(kv_->pools().queue(pool).size());
    case ir::Fun::CachedIn:
      return ctx.session == Row::none() ? 0 : kv_->own_entry_size(pool, ctx.session);
    case ir::Fun::Allocated:
      return ctx.session == Row::none() ? 0 : kv_->allocated_by(ctx.session, pool);
    case ir::Fun::BudgetLeft: {
      // While a pool admits through the engine, its admission's bound; else
      // what the engine's next iteration would leave.
      if (budget_stage_ == stage) return budget_override_;
      const Iterations::Budget b = iters_->pre_iteration(stage);
      const double left = b.budget - iters_->demand_of(stage, b.chunk);
      // Demand beyond the budget leaves 0, not a negative amount: a budget of 512 against a demand
      // of 600 gives 0. NaN ends as 0 too.
      return left > 0 ? left : 0;
    }
    case ir::Fun::Price: {
      const Estimators& s = stages_.estimators(stage);
      double a = args[1], b = args[2];
      double lambda = est_lambda(s), rho = est_rho(s);
      double sum = a + b;
      // For a = 2, b = 4, lambda 0.1, rho 0.5 and a mean wait of 3, t1 is 32 × 0.1 / 1 = 3.2 and
      // t2 is 4 × 0.3 / 0.5 = 2.4, so the price is 9.6. With no known gap, lambda is 0 and the
      // price is just b.
      double t1 = ((sum * sum - a * a) * lambda) / ((1 - rho) + (1 - rho));
      double t2 = (b * (lambda * s.mean_wait)) / (1 - rho);
      return (b + t1) + t2;
    }
    case ir::Fun::EstLambda:
      return est_lambda(stages_.estimators(stage));
    case ir::Fun::EstRho:
      return est_rho(stages_.estimators(stage));
    case ir::Fun::EstWait:
      return stages_.estimators(stage).mean_wait;
    // `run_code` computes these under `Op::Arith`, so arriving here means the plan's code gave one
    // the wrong instruction.
    case ir::Fun::Min:
    case ir::Fun::Max:
    case ir::Fun::Abs:
    case ir::Fun::Floor:
    case ir::Fun::Ceil:
    case ir::Fun::Sqrt:
    case ir::Fun::Exp:
    case ir::Fun::Ln:
      break;
  }
  base::unreachable("an arithmetic built-in evaluated as a state function");
}

}  // namespace interp
