// The declaration checks, in their fixed order, and the first two groups:
// shared stages and runs over several stages.
#include "ir/check_decl.h"

#include <string_view>
#include <unordered_set>

#include "base/format.h"

namespace ir {

base::Status Program::validate_declarations() const {
  // Validation has passed the shares before it gets here; called on its own,
  // the checks still report a disagreement rather than read past it.
  auto shares = stage_shares();
  if (!shares) return base::fail(diagnostic::render(shares.error()));
  Validator v(*this);
  TRY(check_shared_stages(*this, *shares));
  TRY(check_runs(*this, *shares));
  TRY(check_pool_leases(*this));
  TRY(check_pools(*this, v));
  TRY(check_stages(*this, v));
  if (!registers.empty())
    TRY(check_registers(*this));
  return check_program(*this, v);
}

base::Status check_shared_stages(const Program& p, const Shares& shares) {
  for (std::size_t i = 0; i < p.stages.size(); ++i) {
    if (!shares[i]) continue;
    const auto* ps = std::get_if<CStageKind::Ps>(&p.stages[i].kind);
    const auto* capacity = ps ? std::get_if<CExpr::Num>(&ps->capacity) : nullptr;
    if (!capacity || !(capacity->value > 0))
      return base::fail(base::fmt("stage `{}` is held with another stage by one run, so its "
                                  "capacity is shared: it must be `ps(φ)` with a constant φ "
                                  "above 0",
                                  p.stages[i].name));
  }
  return {};
}

base::Status check_runs(const Program& p, const Shares& shares) {
  std::unordered_set<std::size_t> named;
  for (const Block& block : p.blocks) {
    for (const CStmt& stmt : block) {
      const auto* run = std::get_if<CStmt::Run>(&stmt);
      if (!run) continue;
      std::string_view at_base = name_at(p.stages, run->stage.base);
      if (run->poster && (run->also.empty() || *run->poster > run->also.size()))
        return base::fail(base::fmt("a run on `{}` names its poster as stage {} of {}: a poster "
                                    "is one of the stages of a copy over several",
                                    at_base, *run->poster, run->also.size() + 1));
      if (run->also.empty() && run->share)
        return base::fail(base::fmt("a run on the one stage `{}` names a `share`: a policy "
                                    "divides the stages a run holds at once, and a run on a "
                                    "shared stage takes its fabric's",
                                    at_base));
      bool plain = run->mode == RunMode::Plain && !run->growing;
      bool on_shared = false;
      each_covered(run->stage, p.stages.size(),
                   [&](std::size_t s) { on_shared = on_shared || shares[s].has_value(); });
      if (on_shared && !plain)
        return base::fail(base::fmt(
            "a run on the shared stage `{}` is plain: no `prefill`/`decode`, no `growing`",
            at_base));
      // Only the bases count: two references to one array repeat it
      // whatever their index expressions read. A run on one stage repeats
      // none.
      if (run->also.empty()) continue;
      named.clear();
      named.insert(run->stage.base);
      for (const CRef& r : run->also)
        if (!named.insert(r.base).second)
          return base::fail(
              base::fmt("stage `{}` is named twice in one run", name_at(p.stages, r.base)));
    }
  }
  return {};
}

}  // namespace ir
