// The substitution of one called entry's body into its caller's terms.
#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/checker/model.h"
#include "frontend/checker/lookups.h"
#include "frontend/queue_expand.h"

namespace queue {

namespace {

constexpr std::string_view kSelfNotFamily = "`self` inside queue `{}`, which is not a family";
constexpr std::string_view kLeaseTakesNoIndex = "`{}` is the KV this request leased on `{0}`: it takes no index";
constexpr std::string_view kOwnPoolMember = "`{}[…]` inside queue `{}`: an own pool is the member's; write `{0}`";
constexpr std::string_view kOwnStageMember = "`{}[…]` inside queue `{}`: the own stage is the member's; write `{0}`";
constexpr std::string_view kIndexNamesEntry =
    "`{} {} in` inside queue `{}`: `{1}` is a name of the entry; give the index its own";
constexpr std::string_view kTransferNoNic =
    "`{}`'s `transfer` names no NIC and `{0}` pulls from no queue, nor is pushed to: declare "
    "`kvt.nixl_pull (SOURCE, {0});` or `kvt.nixl_push (SOURCE, {0});` (`use \"std/kvt\";`), or "
    "write `transfer on …`";
constexpr std::string_view kReadWithoutSource = "a read takes `from` the entry's source";

using ast::Expr;
using ast::Stmt;

}  // namespace

// Admits a tree about to be copied to `level`, against a limit on depth and a budget of nodes. The
// budget is compared by subtraction, so the sum that might overflow is never formed; this relies
// on `*copied` not exceeding `kMaxCopied`, which the test itself maintains. With a budget of 100
// and 90 spent, a tree of 10 nodes passes and one of 11 is refused. A refused tree is not counted.
Expanding<void> Ctx::charge(checker::Extent size, std::size_t level) {
  if (level + size.levels > checker::kMaxDepth) return error(checker::too_deep_message());
  if (size.nodes > checker::kMaxCopied - *copied) return error(checker::budget_message());
  *copied += size.nodes;
  return {};
}

// Every use pays for the whole tree: an argument of 5 nodes that the body names three times costs
// 15. The charge comes before the copy, so an oversized tree is refused without being duplicated.
Expanding<Expr> Ctx::copy(const Expr& e, std::size_t level) {
  TRY(charge(checker::extent(e), level));
  return e;
}

// Puts the queue's name before a name the entry assigns, so it can't clash with the caller's:
// local `n` of queue `d` becomes `d.n`. Any other name comes back unchanged.
std::string Ctx::local(const std::string& name) const {
  if (checker::in_list(locals, name)) return base::fmt("{}.{}", queue->name, name);
  return name;
}

// Resolves a name in a fixed order: `self`, then parameters, then locals, and otherwise the name
// as it stands. In queue `d` with argument `n` bound to `x + 1` and local `m`, `n` becomes a copy
// of `x + 1`, `m` becomes `d.m` and `k` stays `k`. Only the first two copy a tree, so only they
// are charged.
Expanding<Expr> Ctx::var(const std::string& name, std::size_t level) {
  if (name == "self") {
    if (!member) return error(base::fmt(kSelfNotFamily, queue->name));
    return copy(*member, level);
  }
  for (const auto& param : args)
    if (param.first == name) return copy(param.second, level);
  if (checker::in_list(locals, name)) return Expr{Expr::Var{local(name)}};
  return Expr{Expr::Var{name}};
}

// Reads a plain name as a value and keeps the place it was written by wrapping the result in
// `Located`. It ignores `r.index`, so callers must check that there is none.
Expanding<ast::Arg> Ctx::ref_var(const ast::Ref& r, std::size_t level) {
  ASSIGN_OR_RETURN(Expr value, var(r.name, level));
  if (!r.span) return ast::Arg{std::move(value)};
  return ast::Arg{Expr{Expr::Located{*r.span, std::move(value)}}};
}

// Rewrites the name of a pool or stage. For member `i` of queue `d`, own pool `kv` becomes
// `d.kv[i]` and `d` itself becomes `d[i]`; outside a family both go without an index. The source's
// name is tried first and so wins over an own pool of the same name.
Expanding<ast::Ref> Ctx::reference(const ast::Ref& r, std::size_t level) {
  if (source && r.name == source->first) {
    if (r.index) return error(base::fmt(kLeaseTakesNoIndex, r.name));
    // The leased pool is taken as it stands, and its index is charged but not passed through
    // `expr`: rewriting it would apply this entry's names to an expression that didn't come from
    // its body.
    ast::Ref leased = source->second;
    if (leased.index)
      TRY(charge(checker::extent(*leased.index), level));
    return leased;
  }
  const bool own_pool = checker::in_list(queue->pools, r.name);
  if (own_pool || r.name == queue->name) {
    if (r.index)
      return error(base::fmt(own_pool ? kOwnPoolMember : kOwnStageMember, r.name, queue->name));
    ast::Ref mine{r.span, own_pool ? base::fmt("{}.{}", queue->name, r.name) : queue->name, std::nullopt};
    if (member) {
      ASSIGN_OR_RETURN(Expr index, copy(*member, level));
      mine.index = std::move(index);
    }
    return mine;
  }
  ast::Ref other{r.span, r.name, std::nullopt};
  if (r.index) {
    // Unlike the member index above, this index was written in the entry's body, so it may use
    // parameters and locals and has to be rewritten.
    ASSIGN_OR_RETURN(Expr index, expr(*r.index, level));
    other.index = std::move(index);
  }
  return other;
}

Expanding<ast::Arg> Ctx::arg(const ast::Arg& a, std::size_t level) {
  if (const auto* e = std::get_if<Expr>(&a)) {
    ASSIGN_OR_RETURN(Expr value, expr(*e, level));
    return ast::Arg{std::move(value)};
  }
  const ast::Ref& r = std::get<ast::Ref>(a);
  // A name without an index may be a value or a resource. It is a value if `var` would replace it,
  // that is, if it is `self`, a local or a parameter; otherwise it goes to `reference`, where own
  // pools get their prefix. A parameter named like a pool is thus read as the parameter.
  if (!r.index && (r.name == "self" || checker::in_list(locals, r.name) || is_param(r.name)))
    return ref_var(r, level);
  ASSIGN_OR_RETURN(ast::Ref ref, reference(r, level));
  return ast::Arg{std::move(ref)};
}

Expanding<Expr> Ctx::cost(const Expr::Call& call, std::size_t level) {
  // The resources stay references; the amount is a value, so a plain name
  // there reads as one.
  Expr::Call out{call.name, {}};
  out.args.reserve(call.args.size());
  for (std::size_t k = 0; k < call.args.size(); ++k) {
    const ast::Arg& a = call.args[k];
    const auto* r = std::get_if<ast::Ref>(&a);
    // `arg` isn't used for references here because it decides by name alone. In `cost(a, b, n)`,
    // `a` and `b` go to `reference` even if a parameter has their name, and `n`, being last and
    // without an index, becomes an expression even if it is a name of the caller.
    Expanding<ast::Arg> part = !r ? arg(a, level)
                               : k + 1 == call.args.size() && !r->index
                                   ? ref_var(*r, level)
                                   : [&]() -> Expanding<ast::Arg> {
      ASSIGN_OR_RETURN(ast::Ref ref, reference(*r, level));
      return ast::Arg{std::move(ref)};
    }();
    if (!part) return std::move(part).take_error();
    out.args.push_back(std::move(*part));
  }
  return Expr{std::move(out)};
}

Expanding<Expr> Ctx::expr(const Expr& e, std::size_t level) {
  // For `a + b` at level 3 the operands are rewritten at level 4, and an argument put in place of
  // `a` is charged from there. A `Var` passes on `level` itself, since the replacement takes the
  // node's own place.
  const std::size_t below = level + 1;
  // The parts of a node stand one level below it, except under `Located`.
  return std::visit(
      [&](const auto& n) -> Expanding<Expr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Located>) {
          ASSIGN_OR_RETURN(Expr inner, expr(*n.inner, level));
          return Expr{Expr::Located{n.span, std::move(inner)}};
        } else if constexpr (std::is_same_v<T, Expr::Num>) {
          return Expr{n};
        } else if constexpr (std::is_same_v<T, Expr::Var>) {
          return var(n.name, level);
        } else if constexpr (std::is_same_v<T, Expr::Sample>) {
          Expr::Sample out{n.dist, {}};
          for (const Expr& a : n.args) {
            ASSIGN_OR_RETURN(Expr value, expr(a, below));
            out.args.push_back(std::move(value));
          }
          return Expr{std::move(out)};
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          // Kept apart from other calls because the last argument of `cost` is read as a value.
          if (n.name == "cost") return cost(n, below);
          ASSIGN_OR_RETURN(std::vector<ast::Arg> out, arg_list(n.args, below));
          return Expr{Expr::Call{n.name, std::move(out)}};
        } else if constexpr (std::is_same_v<T, Expr::Unread>) {
          ASSIGN_OR_RETURN(std::vector<ast::Arg> out, arg_list(n.args, below));
          ASSIGN_OR_RETURN(Expr inner, expr(*n.inner, below));
          return Expr{Expr::Unread{std::move(out), std::move(inner)}};
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          ASSIGN_OR_RETURN(Expr operand, expr(*n.operand, below));
          return Expr{Expr::Unary{n.op, std::move(operand)}};
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          ASSIGN_OR_RETURN(Expr left, expr(*n.left, below));
          ASSIGN_OR_RETURN(Expr right, expr(*n.right, below));
          return Expr{Expr::Binary{n.op, std::move(left), std::move(right)}};
        } else if constexpr (std::is_same_v<T, Expr::Cond>) {
          ASSIGN_OR_RETURN(Expr test, expr(*n.test, below));
          ASSIGN_OR_RETURN(Expr then, expr(*n.then, below));
          ASSIGN_OR_RETURN(Expr otherwise, expr(*n.otherwise, below));
          return Expr{Expr::Cond{std::move(test), std::move(then), std::move(otherwise)}};
        } else {
          // Makes a new kind of expression fail to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<T, Expr::Over>);
          return over(n, below);
        }
      },
      static_cast<const Expr::Base&>(e));
}

Expanding<std::vector<ast::Arg>> Ctx::arg_list(const std::vector<ast::Arg>& list, std::size_t level) {
  std::vector<ast::Arg> out;
  out.reserve(list.size());
  for (const ast::Arg& a : list) {
    ASSIGN_OR_RETURN(ast::Arg value, arg(a, level));
    out.push_back(std::move(value));
  }
  return out;
}

Expanding<Expr> Ctx::over(const Expr::Over& n, std::size_t level) {
  // The index would capture what the entry's names stand for.
  const std::string& index = n.index;
  if (index == "self" || checker::in_list(locals, index) || (source && source->first == index) || is_param(index))
    return error(base::fmt(kIndexNamesEntry, ast::name(n.agg), index, queue->name));
  // The index needs no scope of its own: having passed the test above, it is no name of the entry,
  // so `var` leaves it unchanged wherever the body uses it.
  ASSIGN_OR_RETURN(Expr count, expr(*n.count, level));
  ASSIGN_OR_RETURN(Expr body, expr(*n.body, level));
  return Expr{Expr::Over{n.agg, n.source, index, std::move(count), std::move(body)}};
}

bool Ctx::is_param(std::string_view name) const {
  return std::any_of(args.begin(), args.end(), [&](const auto& p) { return p.first == name; });
}

Expanding<std::optional<Expr>> Ctx::maybe(const std::optional<Expr>& e, std::size_t level) {
  if (!e) return std::optional<Expr>{};
  ASSIGN_OR_RETURN(Expr value, expr(*e, level));
  return std::optional<Expr>{std::move(value)};
}

// Rewrites a list in order, stopping at the first failure. The output can be longer than the
// input, because a request in a queue that takes KV gets an assignment before it.
Expanding<std::vector<Stmt>> Ctx::stmts(const std::vector<Stmt>& list, std::size_t level) {
  std::vector<Stmt> out;
  out.reserve(list.size());
  for (const Stmt& s : list) {
    // Caught before `stmt`, which would treat `kPull` as the name of an ordinary stage and leave
    // it in place.
    if (const auto* run = ast::get_if<Stmt::Run>(&s); run && run->stage.name == kPull) {
      ASSIGN_OR_RETURN(Stmt copy_run, pull(*run, level));
      out.push_back(std::move(copy_run));
      continue;
    }
    // For queue `d`, a source lease of `p.kv[2]` yields `d.from = 2`, a lease without an index
    // yields 0, and an entry called without a source yields -1.
    if (ast::holds<Stmt::Request>(s) && queue->takes) {
      // Which member of the source the request's KV comes from: -1 for none.
      Expr member_from = Expr::Num{source ? 0.0 : -1.0};
      if (source && source->second.index) {
        ASSIGN_OR_RETURN(Expr index, copy(*source->second.index, level));
        member_from = std::move(index);
      }
      out.push_back(Stmt::Set{base::fmt("{}.from", queue->name), std::move(member_from)});
    }
    ASSIGN_OR_RETURN(Stmt rewritten, stmt(s, level));
    out.push_back(std::move(rewritten));
  }
  return out;
}

// Turns the placeholder into a run over two NICs. If member `i` of `d` takes from `p` and the
// lease is `p.kv[2]`, the stage is `p.nic[2]`, `also` holds `d.nic[i]`, and the work is a cost
// over both. It needs the queue's copy relation as well as the call's source, and either one
// missing is an error.
Expanding<Stmt> Ctx::pull(const Stmt::Run& run, std::size_t level) {
  if (!queue->takes)
    return error(base::fmt(kTransferNoNic, queue->name));
  if (!source) return error(std::string(kReadWithoutSource));
  const Takes& takes = *queue->takes;
  // The copy runs over the source's NIC and this queue's, each the member
  // the request is at.
  Stmt::Run out;
  out.stage = ast::Ref{span, base::fmt("{}.nic", takes.source), std::nullopt};
  if (source->second.index) {
    ASSIGN_OR_RETURN(Expr index, copy(*source->second.index, level));
    out.stage.index = std::move(index);
  }
  ast::Ref mine{span, base::fmt("{}.nic", queue->name), std::nullopt};
  if (member) {
    ASSIGN_OR_RETURN(Expr index, copy(*member, level));
    mine.index = std::move(index);
  }
  out.also.push_back(std::move(mine));
  // One level deeper, because the work ends up as an argument inside the `cost` built below.
  ASSIGN_OR_RETURN(Expr work, expr(run.work, level + 1));
  // Both references must be complete with their indices by now, since the cost takes its resources
  // from them.
  const ast::Ref nics[] = {out.stage, out.also.front()};
  out.work = ast::cost(nics, std::move(work));
  out.share = takes.share;
  out.latency = takes.latency;
  // The side that posts each copy: the reader pulls, the source pushes.
  out.poster = takes.push ? 0 : 1;
  return Stmt{std::move(out)};
}

namespace {

// Rewrites the parts of one statement in the order they are written,
// keeping the first failure; once one failed, the rest are skipped.
struct Parts {
  Ctx& ctx;
  std::size_t level;
  // Once set it is never cleared, and the methods below test it before they rewrite anything.
  std::optional<ExpandError> failed;

  // Unwraps a result, or records its error and returns an empty `T` so that the statement under
  // construction can still be completed. Call it only while `failed` is unset, or a later error
  // would replace the first.
  template <class T>
  T keep(Expanding<T> rewritten) {
    if (rewritten) return std::move(*rewritten);
    failed = std::move(rewritten).take_error();
    return T{};
  }
  Expr value(const Expr& e) { return failed ? Expr{} : keep(ctx.expr(e, level)); }
  // An absent part stays absent and can't fail; the overload for references below does the same.
  std::optional<Expr> optional(const std::optional<Expr>& e) {
    if (!e) return std::nullopt;
    return value(*e);
  }
  ast::Ref ref(const ast::Ref& r) { return failed ? ast::Ref{} : keep(ctx.reference(r, level)); }
  std::optional<ast::Ref> optional(const std::optional<ast::Ref>& r) {
    if (!r) return std::nullopt;
    return ref(*r);
  }
  ast::Arg arg(const ast::Arg& a) { return failed ? ast::Arg{} : keep(ctx.arg(a, level)); }
  std::vector<Stmt> body(const std::vector<Stmt>& list) {
    // A nested body stands one level below its statement, so deep nesting counts towards the depth
    // limit that `charge` enforces.
    return failed ? std::vector<Stmt>{} : keep(ctx.stmts(list, level + 1));
  }
  template <class T, class F>
  std::vector<T> each(const std::vector<T>& list, F&& part) {
    std::vector<T> out;
    out.reserve(list.size());
    // The loop doesn't stop on failure, but the remaining items then come back empty without being
    // rewritten.
    for (const T& item : list) out.push_back(part(item));
    return out;
  }
};

}  // namespace

Expanding<Stmt> Ctx::stmt(const Stmt& s, std::size_t level) {
  Parts p{*this, level, std::nullopt};
  const auto value = [&](const Expr& e) { return p.value(e); };
  // The parts are built inside braces because C++ evaluates braced initializers from left to
  // right. That makes the first failure the first one in written order, which parentheses would
  // not guarantee.
  Stmt out = ast::visit(
      [&](const auto& n) -> Stmt {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Stmt::Set>) {
          // The assigned name goes through `local`, as reads do in `var`, so both sides agree on
          // `d.n`.
          return Stmt::Set{local(n.name), p.value(n.value)};
        } else if constexpr (std::is_same_v<T, Stmt::Choose>) {
          return Stmt::Choose{local(n.name), p.value(n.count), p.each(n.key, value)};
        } else if constexpr (std::is_same_v<T, Stmt::Declare>) {
          return Stmt::Declare{local(n.name), n.type};
        } else if constexpr (std::is_same_v<T, Stmt::Observe>) {
          // The observed name is kept without the queue's prefix; only the value is rewritten.
          return Stmt::Observe{n.name, p.value(n.value)};
        } else if constexpr (std::is_same_v<T, Stmt::Mark>) {
          // A mark names the moment the request passed it, for the caller.
          return Stmt::Set{base::fmt("{}.{}", queue->name, n.name), Expr::Var{"now"}};
        } else if constexpr (std::is_same_v<T, Stmt::Hold>) {
          Stmt::Hold out;
          if (n.lease) out.lease = ast::Lease{p.ref(n.lease->pool), p.value(n.lease->duration)};
          out.pools = p.each(n.pools, [&](const ast::Taking& t) {
            return ast::Taking{p.ref(t.pool), p.value(t.amount), p.optional(t.reserve)};
          });
          out.reuse = p.optional(n.reuse);
          out.cache = p.optional(n.cache);
          // An absent prefix stays absent, whereas one that is present but empty stays present.
          if (n.prefix)
            out.prefix = p.each(*n.prefix, [&](const ast::Segment& pair) {
              return ast::Segment{p.value(pair.key), p.value(pair.length)};
            });
          out.body = p.body(n.body);
          return out;
        } else if constexpr (std::is_same_v<T, Stmt::Grow> || std::is_same_v<T, Stmt::Shrink> ||
                             std::is_same_v<T, Stmt::Load>) {
          return T{p.ref(n.pool), p.value(n.amount)};
        } else if constexpr (std::is_same_v<T, Stmt::Drop> || std::is_same_v<T, Stmt::Release>) {
          return T{p.ref(n.pool)};
        } else if constexpr (std::is_same_v<T, Stmt::Run>) {
          // `also` and `latency` start empty and are filled in afterwards, so they are rewritten
          // after the parts listed here.
          Stmt::Run out{p.ref(n.stage), n.mode, p.value(n.work), p.optional(n.growing), {}, n.share, {}, n.poster};
          out.also = p.each(n.also, [&](const ast::Ref& r) { return p.ref(r); });
          out.latency = p.optional(n.latency);
          return out;
        } else if constexpr (std::is_same_v<T, Stmt::If>) {
          return Stmt::If{p.value(n.test), p.body(n.then), p.body(n.otherwise)};
        } else if constexpr (std::is_same_v<T, Stmt::Loop> || std::is_same_v<T, Stmt::Fork>) {
          return T{p.body(n.body)};
        } else if constexpr (std::is_same_v<T, Stmt::While>) {
          return Stmt::While{p.value(n.test), p.body(n.body)};
        } else if constexpr (std::is_same_v<T, Stmt::Call>) {
          // Left for the expansion to take up in the caller's terms.
          Stmt::Call out{p.ref(n.queue), n.verb, p.each(n.args, value), p.optional(n.from), std::nullopt};
          if (n.to) out.to = ast::Fill{p.ref(n.to->pool), p.value(n.to->amount)};
          return out;
        } else if constexpr (std::is_same_v<T, Stmt::Request>) {
          return Stmt::Request{p.ref(n.stage), p.value(n.input), p.value(n.output)};
        } else if constexpr (std::is_same_v<T, Stmt::Unread>) {
          return Stmt::Unread{p.each(n.args, [&](const ast::Arg& a) { return p.arg(a); })};
        } else {
          // Side, Route, Turn, Server, End, Join: nothing to rewrite.
          return n;
        }
      },
      s);
  // After a failure `out` may hold empty placeholders, so it is dropped and only the error leaves.
  if (p.failed) return std::move(*p.failed);
  return out;
}

}  // namespace queue
