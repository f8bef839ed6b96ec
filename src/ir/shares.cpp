// Stage shares. A run that holds several stages at once joins them into one
// fabric whose flows the engine solves together, so a fabric has exactly one
// sharing policy; every stage outside such runs is unshared.
#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/format.h"
#include "ir/check_decl.h"

namespace ir {

namespace {

std::string_view share_word(Share s) { return s == Share::MaxMin ? "maxmin" : "bottleneck"; }

// The fabrics as a disjoint-set forest over the stage table.
class Fabrics {
 public:
  explicit Fabrics(std::size_t stages) : parent_(stages) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t root(std::size_t s) {
    while (parent_[s] != s) {
      parent_[s] = parent_[parent_[s]];
      s = parent_[s];
    }
    return s;
  }
  void join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

struct SharedRun {
  std::size_t first = 0;
  std::optional<Share> share;
  StmtPos at;
};

}  // namespace

base::Result<std::vector<std::optional<Share>>, Invalid> Program::stage_shares() const {
  // Every fabric is complete before any policy is given, so that two runs
  // that a later run joins count as one fabric.
  Fabrics fabrics(stages.size());
  std::vector<SharedRun> runs;
  std::vector<std::size_t> members;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t s = 0; s < blocks[b].size(); ++s) {
      const auto* run = std::get_if<CStmt::Run>(&blocks[b][s]);
      if (!run || run->also.empty()) continue;
      members.clear();
      auto add = [&](std::size_t s) { members.push_back(s); };
      each_covered(run->stage, stages.size(), add);
      for (const CRef& r : run->also) each_covered(r, stages.size(), add);
      for (std::size_t i = 1; i < members.size(); ++i) fabrics.join(members[i - 1], members[i]);
      if (!members.empty()) runs.push_back(SharedRun{members.front(), run->share, StmtPos{b, s}});
    }
  }

  std::vector<std::optional<Share>> policy(stages.size());  // by fabric root
  for (const SharedRun& run : runs) {
    if (!run.share)
      return invalid(base::fmt("the run over several stages from stage `{}` names no `share`: "
                               "`share.maxmin` or `share.bottleneck`",
                               stages[run.first].name),
                     run.at, std::nullopt, stages[run.first].name);
    const std::size_t root = fabrics.root(run.first);
    std::optional<Share>& fabric = policy[root];
    if (!fabric) {
      fabric = run.share;
    } else if (*fabric != *run.share) {
      // Array members share a name: each name once, in table order.
      std::unordered_set<std::string_view> named;
      std::string listed;
      for (std::size_t i = 0; i < stages.size(); ++i) {
        if (fabrics.root(i) != root || !named.insert(stages[i].name).second) continue;
        if (!listed.empty()) listed += "`, `";
        listed += stages[i].name;
      }
      return invalid(base::fmt("this run names `share.{}`, and an earlier run on its fabric "
                               "`share.{}`: runs join the stages `{}`, so their flows are solved "
                               "together, and one fabric has one policy",
                               share_word(*run.share), share_word(*fabric), listed),
                     run.at);
    }
  }

  std::vector<std::optional<Share>> shares(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) shares[i] = policy[fabrics.root(i)];
  return shares;
}

}  // namespace ir
