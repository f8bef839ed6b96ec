// What a sharing policy and a flow's work clause mean as the parser hands
// over each piece it read: a policy is std/share's, read with `use
// "std/share";`; a clause is written once; a flow over several stages names
// how they are shared, and one over a single stage names no policy.
#include "frontend/checker/share.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kSharingPolicyStdShare = "a sharing policy is std/share's: {}, found {}";
constexpr std::string_view kShareNeedsUseStd = "`share.…` needs `use \"std/share\";`";
constexpr std::string_view kStdShareHasPolicy = "std/share has no policy `{}`; it has {}";
constexpr std::string_view kFlowClauseTwice = "`{} (w, …)`: `{}` twice";
constexpr std::string_view kHoldsSeveralStagesOnce =
    "`{}` holds several stages at once: name how their flows divide them, `(w, share = "
    "share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)";
constexpr std::string_view kHoldsOneStageShare =
    "`{}` holds one stage: a `share` divides the stages a job holds at once, and a job on "
    "a shared stage takes its fabric's";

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

Parsed<void> Model::share_written(std::size_t at, bool dotted) const {
  if (!dotted) return err_at(at, base::fmt(kSharingPolicyStdShare, policy_list(), lexer::display(tokens[at].tok)));
  if (!use_share) return err_at(at, std::string(kShareNeedsUseStd));
  return {};
}

Parsed<ir::Share> Model::share_policy(std::size_t at, std::string_view name) const {
  if (std::optional<ir::Share> policy = policy_named(name)) return *policy;
  return err_at(at, base::fmt(kStdShareHasPolicy, name, policy_list()));
}

Parsed<void> Model::work_clause_once(std::size_t at, std::string_view label, const WorkClause& clause,
                                     bool share) const {
  if (share ? clause.share.has_value() : clause.latency.has_value())
    return err_at(at, base::fmt(kFlowClauseTwice, label, share ? "share" : "latency"));
  return {};
}

Parsed<void> Model::work_stages(std::size_t at, std::string_view label, bool several, const WorkClause& clause) const {
  if (several && !clause.share) return err_at(at, base::fmt(kHoldsSeveralStagesOnce, label));
  if (!several && clause.share) return err_at(at, base::fmt(kHoldsOneStageShare, label));
  return {};
}

}  // namespace checker
