// The lowering of what names a pool or a stage: references with their member
// index, `cost(…)`, references read as numbers, the arguments a definition's
// body never reads, and `blocksize(…)`.
#include <cmath>
#include <utility>

#include "base/format.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {

using ir::CExpr;

constexpr std::string_view kOutOfRange = "{} `{}[{}]` is out of range: `{}` has {} member(s)";
constexpr std::string_view kIndexIt = "{} `{}` is a family of {}; index it";
constexpr std::string_view kCostEmpty = "cost takes resources followed by an expression";
constexpr std::string_view kCostOne = "cost requires at least one resource";
constexpr std::string_view kCostOrder = "cost expects resource names before its expression";
constexpr std::string_view kCostDraws = "a cost type annotation cannot draw a member index";
// `{1}` repeats the second argument, so the suggested calls show the reference as the refusal
// does: for an indexed pool `p`, `queued(p[…])`.
constexpr std::string_view kPoolNumber =
    "`{}` reads `{}` as a number, but a pool is none: read `queued({1})` or `holders({1})`";
constexpr std::string_view kStageNumber =
    "`{}` reads `{}` as a number, but a stage is none: read `budget_left({1})` or `work({1})`";
constexpr std::string_view kNoIndex = "`{}[…]`: {} has no index: write `{0}`";
constexpr std::string_view kBlocksizeArity = "`blocksize` takes one pool, got {} argument(s)";
constexpr std::string_view kBlocksizeExpr = "`blocksize` takes a pool, not an expression";
constexpr std::string_view kBlocksizeDraws = "`blocksize`'s index draws, and the folded number would drop the draw";
constexpr std::string_view kNoBlock = "`blocksize({})`: pool `{}` has no `block`";

// A member index known before the run: a whole number below the count.
bool in_range(double index, std::size_t count) {
  // NaN fails the first comparison and infinity the second. With a count of 3, 2 passes while 3,
  // 1.5 and -1 fail; -0 passes.
  return index >= 0 && index < static_cast<double>(count) && std::floor(index) == index;
}

// The refusal of an index on a name that is a number, as lowered to `seen`.
LinkError no_index(const ast::Ref& ref, const CExpr& seen) {
  const bool attribute = std::holds_alternative<CExpr::Attr>(seen);
  return error(base::fmt(kNoIndex, ref.name, attribute ? "an attribute" : "a number"), ref.span);
}

}  // namespace

Folding<ir::CRef> Linker::cref(const ast::Ref& ref, Station station) {
  return cref(ref, station, entry(station, ref.name));
}

// Lowers a reference to its family's base and count plus an optional index. `found` must be the
// entry of `ref.name` for this `station`; null is reported as an unknown name.
Folding<ir::CRef> Linker::cref(const ast::Ref& ref, Station station, const StationEntry* found) {
  if (!found) return placed(unknown(word(station), ref.name), ref.span);
  const Family family = found->family;
  if (ref.index) return indexed(ref, family, station);
  // While `family_members` is set, a bare name of a family of that same size is let through as the
  // whole family, with no index. With `family_members` at 3, a family of 3 passes here and a
  // family of 2 goes on to the refusal below.
  if (family_members && *family_members == family.count) return ir::CRef{family.base, family.count, std::nullopt};
  // A family declared with one member must still be indexed; only a lone station may be named
  // bare.
  if (family.count > 1 || found->declared_family)
    return error(base::fmt(kIndexIt, word(station), ref.name, family.count), ref.span);
  return ir::CRef{family.base, 1, std::nullopt};
}

// An index that lowers or folds to a number is range-checked now and stored as a plain number. Any
// other index stays an expression.
Folding<ir::CRef> Linker::indexed(const ast::Ref& ref, Family family, Station station) {
  const std::size_t before = aggregate_terms;
  ASSIGN_OR_RETURN(CExpr lowered, expr(*ref.index));
  std::optional<double> constant;
  if (const auto* n = std::get_if<CExpr::Num>(&lowered)) {
    constant = n->value;
  } else if (!ast::draws(*ref.index)) {
    // The index is lowered and folded both, and its aggregates count once:
    // the fold sees the count as it stood before the lowering.
    const std::size_t after = aggregate_terms;
    aggregate_terms = before;
    // A failed fold is not an error: it only means the value is not known yet, so its message is
    // dropped and the lowered expression is used.
    if (Folding<double> folded = eval_const(*ref.index)) constant = *folded;
    // Puts back the count from the lowering. If that raised it from 2 to 3, it ends at 3 whatever
    // the fold added.
    aggregate_terms = after;
  }
  // The range cannot be checked without a value; the family's count travels with the index in the
  // reference.
  if (!constant) return ir::CRef{family.base, family.count, std::move(lowered)};
  if (!in_range(*constant, family.count))
    return error(base::fmt(kOutOfRange, word(station), ref.name, *constant, ref.name, family.count), ref.span);
  // Converted only once judged in range; -0 becomes 0.
  const auto member = static_cast<std::size_t>(*constant);
  // The index stays relative to the family: member 2 of a family of 3 based at 4 gives base 4,
  // count 3, index 2. Code that needs the absolute number adds the two, as `claim_stage` does.
  return ir::CRef{family.base, family.count, CExpr{CExpr::Num{static_cast<double>(member)}}};
}

// All arguments but the last name the resources, and the last is the expression being priced.
// Hence the minimum of two arguments, and a separate message for a single one.
Folding<CExpr> Linker::cost(std::span<const ast::Arg> args) {
  if (args.empty()) return error(std::string(kCostEmpty));
  if (args.size() == 1) return error(std::string(kCostOne));
  std::vector<ir::CostTarget> targets;
  targets.reserve(args.size() - 1);
  for (const ast::Arg& a : args.first(args.size() - 1)) {
    const ast::Ref* ref = std::get_if<ast::Ref>(&a);
    if (!ref) return error(std::string(kCostOrder));
    if (ref->index && ast::draws(*ref->index)) return error(std::string(kCostDraws));
    Station station = Station::Pool;
    // Pools are tried first, so a name that is both a pool and a stage means the pool here.
    const StationEntry* found = entry(Station::Pool, ref->name);
    if (!found) {
      found = entry(Station::Stage, ref->name);
      if (!found) return unknown("cost resource", ref->name);
      station = Station::Stage;
    }
    if (Folding<void> checked = paired_station(ref->name, station, found); !checked)
      return placed(std::move(checked).take_error(), ref->span);
    // An index is checked, but a cost is priced on the whole family.
    if (ref->index)
      TRY(cref(*ref, station, found));
    // `cref` is not asked about a reference without index, because it would refuse a bare family,
    // which is allowed here. Both `s` and `s[1]`, for a family of 3 stages based at 4, give the
    // target with base 4 and count 3.
    const Family family = found->family;
    if (station == Station::Pool)
      targets.emplace_back(ir::CostTarget::Pool{family.base, family.count});
    else
      targets.emplace_back(ir::CostTarget::Stage{family.base, family.count});
  }
  // A last argument that is a bare name arrives as a reference, not an expression, so it goes
  // through `number`, which refuses a pool or a stage.
  const ast::Arg& last = args.back();
  const auto* ref = std::get_if<ast::Ref>(&last);
  ASSIGN_OR_RETURN(CExpr inner, ref ? number("cost", *ref) : expr(std::get<ast::Expr>(last)));
  return CExpr{CExpr::Cost{ir::joint(std::move(targets)), std::move(inner)}};
}

// Gives back a syntax tree, not a lowered expression; the lowering at the start only serves to
// judge the name. A reference with an index fails on every path.
Folding<ast::Expr> Linker::as_number(std::string_view function, const ast::Ref& ref) {
  // What the name is when read as a number.
  Folding<CExpr> seen = lower_var(ref.name, ref.source);
  const bool pool = pools.contains(ref.name);
  const bool stage = stages.contains(ref.name);
  const auto refused = [&](std::string_view shown) {
    return error(base::fmt(pool ? kPoolNumber : kStageNumber, function, shown), ref.span);
  };
  // The station test comes before the unknown-name test, so an indexed pool gets the advice on
  // what to read from it.
  if (ref.index) {
    if (pool || stage) return refused(ref.name + "[…]");
    if (!seen) return placed(std::move(seen).take_error(), ref.span);
    return no_index(ref, *seen);
  }
  // A name that lowers is accepted even if a pool or stage shares it; the refusal is for a name
  // that has no other meaning.
  if (!seen && (pool || stage)) return refused(ref.name);
  // A name that neither lowers nor names a station also gets here. Its failure appears when the
  // caller lowers the tree, which is why the tree carries the reference's position where there is
  // one.
  ast::Expr var = ast::Expr::Var{ref.name, ref.source};
  if (!ref.span) return var;
  return ast::Expr{ast::Expr::Located{*ref.span, std::move(var)}};
}

Folding<CExpr> Linker::number(std::string_view function, const ast::Ref& ref) {
  // A plain name that lowers is the number it lowers to; the refusals are
  // `as_number`'s.
  if (!ref.index)
    if (Folding<CExpr> seen = lower_var(ref.name, ref.source)) return seen;
  // Reached with an index, or with a name that did not lower. The first fails inside `as_number`;
  // so does the second if it is a station, and otherwise `expr` lowers it once more, now with its
  // position.
  ASSIGN_OR_RETURN(ast::Expr e, as_number(function, ref));
  return expr(e);
}

// Checks an argument the definition's body does not use, so that a mistake in it is still
// reported. What it lowers to is thrown away.
Folding<void> Linker::unread(const ast::Arg& arg) {
  if (const auto* e = std::get_if<ast::Expr>(&arg)) {
    TRY(expr(*e));
    return {};
  }
  const ast::Ref& ref = std::get<ast::Ref>(arg);
  // A pool or stage passes as it is, even a family without index, since no use says which member
  // is meant. An index is lowered but not held against the member count.
  if (pools.contains(ref.name) || stages.contains(ref.name)) {
    if (ref.index)
      TRY(expr(*ref.index));
    return {};
  }
  Folding<CExpr> seen = lower_var(ref.name, ref.source);
  if (!seen) return placed(std::move(seen).take_error(), ref.span);
  if (!ref.index) return {};
  // The name is a number here, and a number takes no index even when nothing reads it.
  return no_index(ref, *seen);
}

// Folds to a number at link time. The pool's side and its index are checked before its declaration
// is read, so those failures are reported ahead of a missing `block`.
Folding<double> Linker::blocksize(std::span<const ast::Arg> args) {
  if (args.size() != 1) return error(base::fmt(kBlocksizeArity, args.size()));
  const auto* ref = std::get_if<ast::Ref>(&args.front());
  if (!ref) return error(std::string(kBlocksizeExpr));
  TRY(station_check(*ref, Station::Pool));
  // Called for its checks alone: the block belongs to the declaration and is the same for each
  // member, so the index selects nothing.
  TRY(cref(*ref, Station::Pool));
  if (ref->index && ast::draws(*ref->index)) return error(std::string(kBlocksizeDraws), ref->span);
  const ast::PoolDecl* decl = pool_decl(ref->name);
  if (!decl) return unknown("pool", ref->name);
  if (!decl->block) return error(base::fmt(kNoBlock, ref->name, ref->name), ref->span);
  // The block is an expression of the program, folded on each call; the callback supplies the name
  // it goes by, such as `blocksize(p)`.
  return eval_const_named(*decl->block, [&] { return base::fmt("`blocksize({})`", ref->name); });
}

}  // namespace linker
