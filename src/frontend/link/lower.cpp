// The lowering of expressions: the syntax tree's expressions into the IR's,
// names resolved through the linker's tables, aggregates written out on the
// program's budget of terms.
//
// The walk recurses over the tree's depth, which the parser bounds; each kind
// has its own routine, so that the frames on the way down stay small.
#include <algorithm>
#include <limits>
#include <utility>

#include "base/format.h"
#include "frontend/lang/supplied.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {

using E = ast::Expr;
using ir::CExpr;
using ir::Exprs;

constexpr std::string_view kUnknownDist = "unknown distribution `{}`";
constexpr std::string_view kDistArity = "`~{}` takes {} argument(s)";
constexpr std::string_view kRetiredVar = "the context variable `{}` is now `{}`";
constexpr std::string_view kArity = "`{}` takes {} argument(s), got {}";
constexpr std::string_view kExpectsName = "`{}` expects a {} name here";
constexpr std::string_view kObserveArg = "`{}` takes the name of an `observe`, as `{0}(latency)`";
// Takes the function's name and then the argument's name twice, as no placeholder here is
// numbered.
constexpr std::string_view kNotObserve = "`{}({})`: `{}` is not an `observe` of the program";

// The border between a workload and the server it is joined with.
constexpr std::string_view kServerReads =
    "the server reads `{}`, {}; a request carries {}\nhelp: add `{0}` to `server (…)` and bind it in "
    "the workload's `send (…)`";
// `border` chooses between this and the next phrase to say where a name comes from: this one for
// built-in attributes, the other for the remaining names the workload sets.
constexpr std::string_view kTurnDraws = "which a turn draws";
constexpr std::string_view kWorkloadSets = "which the workload sets";
constexpr std::string_view kReadsParam =
    "the workload reads `{}`, the server's parameter: `send` binds it, and the workload reads its own "
    "attributes";
constexpr std::string_view kReadsServer = "the workload reads `{}`, which the server sets; the reply carries {}\nhelp: {}";
constexpr std::string_view kReadReply = "read the reply: `reply.{}`";
constexpr std::string_view kDottedReply =
    "set it under a name in the server (`set x = {};`), add `x` to `reply (…)` and read `reply.x`";
constexpr std::string_view kAddReply = "add `{}` to the server's `reply (…)` and read `reply.{0}`";

bool among(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The names in backticks, joined by ", "; "nothing" for none.
std::string listed(const std::vector<std::string>& names) {
  // The result lands in sentences such as "a request carries {}", so an empty list has to read as
  // a word; `a` and `b` give "`a`, `b`".
  if (names.empty()) return "nothing";
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += base::fmt("`{}`", n);
  }
  return out;
}

bool builtin(std::string_view name) {
  return std::find(ir::builtin_attrs.begin(), ir::builtin_attrs.end(), name) != ir::builtin_attrs.end();
}

// Adds one term to a running result. Sum becomes a binary addition and Max a two-argument call;
// whatever else arrives becomes Min, so a new kind of aggregate needs its own case here.
CExpr combined(ast::Agg agg, CExpr so_far, CExpr term) {
  if (agg == ast::Agg::Sum) return CExpr::Binary{ir::BinOp::Add, std::move(so_far), std::move(term)};
  ir::Args args;
  args.emplace_back(ir::CArg::Expr{std::move(so_far)});
  args.emplace_back(ir::CArg::Expr{std::move(term)});
  return CExpr::Call{agg == ast::Agg::Max ? ir::Fun::Max : ir::Fun::Min, std::move(args)};
}

}  // namespace

// One routine per kind, so that this dispatch, which every level of the tree
// passes through, keeps no locals.
Folding<CExpr> Linker::expr(const ast::Expr& e) {
  if (const auto* n = std::get_if<E::Located>(&e)) return lower_located(*n);
  if (const auto* n = std::get_if<E::Num>(&e)) return CExpr{CExpr::Num{n->value}};
  if (const auto* n = std::get_if<E::Var>(&e)) return lower_var(n->name, n->source);
  if (const auto* n = std::get_if<E::Sample>(&e)) return lower_sample(*n);
  if (const auto* n = std::get_if<E::Call>(&e)) return lower_call(*n);
  if (const auto* n = std::get_if<E::Unary>(&e)) return lower_unary(*n);
  if (const auto* n = std::get_if<E::Binary>(&e)) return lower_binary(*n);
  if (const auto* n = std::get_if<E::Cond>(&e)) return lower_cond(*n);
  if (const auto* n = std::get_if<E::Over>(&e)) return lower_over(*n);
  // The last kind is taken with `std::get`, which throws if the node is something else; a kind
  // added to the tree needs its own line above.
  return lower_unread(std::get<E::Unread>(e));
}

// Two layers: the outer result carries a lowering error, the inner optional says whether there was
// an expression at all. An absent one is a success.
Folding<std::optional<CExpr>> Linker::optional_expr(const std::optional<ast::Expr>& e) {
  if (!e) return std::optional<CExpr>{};
  ASSIGN_OR_RETURN(CExpr x, expr(*e));
  return std::optional<CExpr>{std::move(x)};
}

Folding<Exprs> Linker::exprs(const std::vector<ast::Expr>& list) {
  Exprs out;
  out.reserve(list.size());
  for (const ast::Expr& e : list) {
    ASSIGN_OR_RETURN(CExpr x, expr(e));
    out.push_back(std::move(x));
  }
  return out;
}

// A location makes no IR node of its own. A lowered value passes through unchanged, and an error
// is given this node's span on its way up.
Folding<CExpr> Linker::lower_located(const ast::Expr::Located& n) {
  Folding<CExpr> v = expr(*n.inner);
  if (v) return v;
  return placed(std::move(v).take_error(), n.span);
}

Folding<CExpr> Linker::lower_unary(const ast::Expr::Unary& n) {
  ASSIGN_OR_RETURN(CExpr operand, expr(*n.operand));
  return CExpr{CExpr::Unary{n.op, std::move(operand)}};
}

Folding<CExpr> Linker::lower_binary(const ast::Expr::Binary& n) {
  // Left is lowered before right, so when both are wrong the left one's error is the one reported.
  ASSIGN_OR_RETURN(CExpr left, expr(*n.left));
  ASSIGN_OR_RETURN(CExpr right, expr(*n.right));
  return CExpr{CExpr::Binary{n.op, std::move(left), std::move(right)}};
}

Folding<CExpr> Linker::lower_cond(const ast::Expr::Cond& n) {
  // All three parts are lowered even when the test is a constant, so an unknown name in an arm
  // that would not be taken is still an error.
  ASSIGN_OR_RETURN(CExpr test, expr(*n.test));
  ASSIGN_OR_RETURN(CExpr then, expr(*n.then));
  ASSIGN_OR_RETURN(CExpr otherwise, expr(*n.otherwise));
  return CExpr{CExpr::Cond{std::move(test), std::move(then), std::move(otherwise)}};
}

Folding<CExpr> Linker::lower_unread(const ast::Expr::Unread& n) {
  // These arguments are checked but leave nothing in the IR; only the inner expression is lowered,
  // and not before all of them have passed.
  for (const ast::Arg& a : n.args)
    TRY(unread(a));
  return expr(*n.inner);
}

Folding<CExpr> Linker::lower_over(const ast::Expr::Over& n) {
  // The aggregate becomes one expression per term, folded from the left: three terms of a sum give
  // `(t0 + t1) + t2`. The tree therefore gets as deep as the count, and code that walks the result
  // must allow for that. `terms.front()` needs at least one term from `over_terms`.
  ASSIGN_OR_RETURN(std::vector<ast::Expr> terms, over_terms(n.agg, n.index, n.source, *n.count, *n.body));
  Folding<CExpr> result = expr(terms.front());
  for (std::size_t i = 1; result && i < terms.size(); ++i) {
    ASSIGN_OR_RETURN(CExpr term, expr((terms)[i]));
    result = combined(n.agg, std::move(*result), std::move(term));
  }
  return result;
}

Folding<CExpr> Linker::lower_sample(const ast::Expr::Sample& n) {
  const std::optional<ir::DistKind> kind = ir::from_name<ir::DistKind>(n.dist);
  if (!kind) {
    LinkError e = error(base::fmt(kUnknownDist, n.dist));
    // The name is also kept apart from the message text, so that code handling the error can get
    // at it without parsing the message.
    e.unknown = n.dist;
    return e;
  }
  // The count is checked before the arguments are lowered, so a wrong number of them is reported
  // ahead of an error inside one.
  if (n.args.size() != ir::arity(*kind)) return error(base::fmt(kDistArity, n.dist, ir::arity(*kind)));
  CExpr::Sample sample{*kind, {}};
  sample.params.reserve(n.args.size());
  for (const ast::Expr& a : n.args) {
    ASSIGN_OR_RETURN(CExpr param, expr(a));
    sample.params.push_back(std::move(param));
  }
  return CExpr{std::move(sample)};
}

Folding<CExpr> Linker::lower_var(const std::string& name, diagnostic::Source source) {
  constexpr std::string_view kReply = "reply.";
  if (name.starts_with(kReply)) {
    // The prefix is cut off and the rest looked up among the attributes: `reply.x` gives the slot
    // of `x`, the same slot the bare name has. This path returns before the border check, which
    // would refuse the bare `x` on the workload's side.
    if (auto it = attr_slots.find(std::string_view(name).substr(kReply.size())); it != attr_slots.end())
      return CExpr{CExpr::Attr{it->second}};
    return unknown("name", name);
  }
  const std::optional<Resolved> r = resolve(name, source);
  // The file's own `let` is no name of the other side of the border.
  if (!r || !std::holds_alternative<Resolved::Constant>(*r))
    if (std::optional<LinkError> refused = border(name)) return std::move(*refused);
  if (r) {
    if (const auto* a = std::get_if<Resolved::Attr>(&*r)) return CExpr{CExpr::Attr{a->slot}};
    if (const auto* c = std::get_if<Resolved::Constant>(&*r)) return CExpr{CExpr::Num{c->value}};
    if (const auto* g = std::get_if<Resolved::Register>(&*r)) return CExpr{CExpr::Reg{g->index}};
    const Resolved::Supplied& s = std::get<Resolved::Supplied>(*r);
    // A supplied name with no context variable behind it stands for no limit and is lowered to the
    // constant infinity.
    if (!s.var) return CExpr{CExpr::Num{std::numeric_limits<double>::infinity()}};
    return CExpr{CExpr::Ctx{*s.var}};
  }
  // An old name is explained only where it names nothing of the program's.
  if (std::optional<ir::CtxVar> var = lang::retired_variable(name)) return error(base::fmt(kRetiredVar, name, ir::name(*var)));
  return unknown("name", name, source);
}

// An empty result means the name may be used. Without an interface, or while no side is set, there
// is no border and every name passes.
std::optional<LinkError> Linker::border(std::string_view name) const {
  if (!program->interface || !station_side) return std::nullopt;
  const ast::Interface& face = *program->interface;
  if (*station_side == ir::Side::Server) {
    // On the server's side the names the workload sets are refused; on the workload's side, below,
    // it is attributes that are not among `workload_reads`.
    if (!workload_sets.contains(name)) return std::nullopt;
    return error(base::fmt(kServerReads, name, builtin(name) ? kTurnDraws : kWorkloadSets, listed(face.params)));
  }
  if (!attr_slots.contains(name) || workload_reads.contains(name)) return std::nullopt;
  // A parameter is tested first because the reply hints below would not help there: the value came
  // from the workload's own `send`.
  if (among(face.params, name)) return error(base::fmt(kReadsParam, name));
  std::string help;
  // The hint depends on what is already in place: a name in the reply is read as `reply.x`, a
  // dotted name must first be set under a plain one, and any other name has to be added to `reply
  // (…)`.
  if (among(face.replies, name))
    help = base::fmt(kReadReply, name);
  else if (name.find('.') != std::string_view::npos)
    help = base::fmt(kDottedReply, name);
  else
    help = base::fmt(kAddReply, name);
  return error(base::fmt(kReadsServer, name, listed(face.replies), help));
}

Folding<CExpr> Linker::lower_call(const ast::Expr::Call& n) {
  // The tests run in order and the first match wins, so `cost`, the aggregates and `blocksize` are
  // taken before a built-in function of the same name. `blocksize` is worked out here and leaves a
  // plain number in the IR.
  if (n.name == "cost") return cost(n.args);
  if (std::optional<ir::Agg> agg = ir::from_name<ir::Agg>(n.name)) return lower_aggregate(*agg, n);
  if (n.name == "blocksize") {
    ASSIGN_OR_RETURN(double size, blocksize(n.args));
    return CExpr{CExpr::Num{size}};
  }
  if (std::optional<ir::Fun> fun = ir::from_name<ir::Fun>(n.name)) return lower_builtin(*fun, n);
  return lang::detail::unknown_function(n.name);
}

Folding<CExpr> Linker::lower_aggregate(ir::Agg agg, const ast::Expr::Call& n) const {
  // A wrong number of arguments and an argument that is no bare name both leave `ref` null and
  // share one message.
  const ast::Ref* ref = n.args.size() == 1 ? std::get_if<ast::Ref>(&n.args.front()) : nullptr;
  if (!ref) return error(base::fmt(kObserveArg, n.name));
  auto it = observe_slots.find(ref->name);
  // An indexed name is refused even when it names an `observe`; the error points at the argument
  // and not at the whole call.
  if (ref->index || it == observe_slots.end())
    return error(base::fmt(kNotObserve, n.name, ref->name, ref->name), ref->span);
  return CExpr{CExpr::Agg{agg, it->second}};
}

Folding<CExpr> Linker::lower_builtin(ir::Fun fun, const ast::Expr::Call& n) {
  const std::span<const ir::Param> params = ir::params(fun);
  // The counts must be equal before the loop, which uses one index for both the parameters and the
  // arguments.
  if (n.args.size() != params.size()) return error(base::fmt(kArity, n.name, params.size(), n.args.size()));
  CExpr::Call call{fun, {}};
  call.args.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    ASSIGN_OR_RETURN(ir::CArg a, lower_arg(n.name, params[i], n.args[i]));
    call.args.push_back(std::move(a));
  }
  return CExpr{std::move(call)};
}

Folding<ir::CArg> Linker::lower_arg(std::string_view function, ir::Param param, const ast::Arg& a) {
  const ast::Ref* ref = std::get_if<ast::Ref>(&a);
  if (param == ir::Param::Number) {
    // A bare name where a number is expected goes to `number` together with the function's name;
    // any other expression takes the ordinary path through `expr`.
    ASSIGN_OR_RETURN(CExpr lowered, ref ? number(function, *ref) : expr(std::get<ast::Expr>(a)));
    return ir::CArg{ir::CArg::Expr{std::move(lowered)}};
  }
  // Whatever is neither a number nor a pool is treated as a stage, so a new kind of parameter has
  // to be handled before this line.
  const Station station = param == ir::Param::Pool ? Station::Pool : Station::Stage;
  if (!ref) return error(base::fmt(kExpectsName, function, word(station)));
  ASSIGN_OR_RETURN(ir::CRef member, station_ref(*ref, station));
  if (station == Station::Pool) return ir::CArg{ir::CArg::Pool{std::move(member)}};
  return ir::CArg{ir::CArg::Stage{std::move(member)}};
}

}  // namespace linker
