// Sharing policies and the work clause of a run.
#include "frontend/parser/share.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

using checker::WorkClause;

namespace {

constexpr std::string_view kSharingPolicyStdShare = "a sharing policy is std/share's: {}, found {}";
constexpr std::string_view kShareNeedsUseStd = "`share.…` needs `use \"std/share\";`";
constexpr std::string_view kStdShareHasPolicy = "std/share has no policy `{}`; it has {}";
constexpr std::string_view kFlowTakesShareAndLatency = "`{} (w, …)` takes `share = …` and `latency = …`, found {}";
constexpr std::string_view kFlowClauseTwice = "`{} (w, …)`: `{}` twice";
constexpr std::string_view kHoldsSeveralStagesOnce =
    "`{}` holds several stages at once: name how their flows divide them, `(w, share = "
    "share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)";
constexpr std::string_view kHoldsOneStageShare =
    "`{}` holds one stage: a `share` divides the stages a job holds at once, and a job on "
    "a shared stage takes its fabric's";

using lexer::Tok;

struct Policy {
  std::string_view name;
  ir::Share share;
};

// std/share's table, in the order messages list it.
constexpr std::array<Policy, 2> kPolicies = {{
    {"maxmin", ir::Share::MaxMin},
    {"bottleneck", ir::Share::Bottleneck},
}};

}  // namespace

std::optional<ir::Share> policy_named(std::string_view name) {
  for (const Policy& p : kPolicies)
    if (p.name == name) return p.share;
  return std::nullopt;
}

std::string policy_list() {
  std::string out;
  for (const Policy& p : kPolicies) out += base::fmt("{}`share.{}`", out.empty() ? "" : " or ", p.name);
  return out;
}

Parsed<ir::Share> Parser::share_policy() {
  if (!is_kw("share") || peek_at(1).tok.kind != Tok::Dot)
    return err(base::fmt(kSharingPolicyStdShare, policy_list(), lexer::display(current().tok)));
  if (!model.use_share) return err(std::string(kShareNeedsUseStd));
  advance();  // `share`
  advance();  // `.`
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  if (std::optional<ir::Share> policy = policy_named(name)) return *policy;
  return model.err_at(at, base::fmt(kStdShareHasPolicy, name, policy_list()));
}

Parsed<WorkClause> Parser::work_clauses(bool several, std::string_view label) {
  const std::size_t at = pos;
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(ast::Expr work, expr());
  WorkClause clause{std::move(work), std::nullopt, std::nullopt};
  while (eat(Tok::Comma)) {
    const bool share = is_kw("share");
    if (!share && !is_kw("latency"))
      return err(base::fmt(kFlowTakesShareAndLatency, label, lexer::display(current().tok)));
    if (share ? clause.share.has_value() : clause.latency.has_value())
      return err(base::fmt(kFlowClauseTwice, label, current().tok.name()));
    advance();
    TRY(expect(Tok::Assign));
    if (share) {
      ASSIGN_OR_RETURN(ir::Share policy, share_policy());
      clause.share = policy;
    } else {
      ASSIGN_OR_RETURN(ast::Expr latency, expr());
      clause.latency = std::move(latency);
    }
  }
  TRY(expect(Tok::RParen));
  if (several && !clause.share)
    return model.err_at(at, base::fmt(kHoldsSeveralStagesOnce, label));
  if (!several && clause.share)
    return model.err_at(at, base::fmt(kHoldsOneStageShare, label));
  return clause;
}

}  // namespace parser
