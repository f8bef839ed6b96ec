// Validation's entry points: the steps in their fixed order, the showing of a
// failure with the places of the statements it names, and the last step,
// the stage that nothing reaches.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/panic.h"
#include "diagnostic/diagnostic.h"
#include "ir/program.h"
#include "ir/types.h"
#include "ir/validator.h"

namespace ir {

Invalid invalid(Wording w, std::optional<StmtPos> at, std::optional<Decl> decl, std::string subject) {
  Invalid made;
  made.message = std::move(w);
  made.at = at;
  made.decl = decl;
  made.subject = std::move(subject);
  return made;
}

Program::Check Program::validate_located() const {
  // Each statement is typed right after the first step has checked it,
  // while it and its expressions are at hand, rather than in a pass of its
  // own over a program that no longer fits in the cache; a type failure
  // still waits for its turn, after steps 2 and 3.
  TypeChecks types(*this);
  TRY(validate_statements(&types));
  TRY(stage_shares());
  if (auto s = validate_declarations(); !s) return invalid(s.error());
  Check typed = types.result();
#ifdef RAZAVA_CHECK_KEPT
  const Check alone = validate_types();
  if (typed.ok() != alone.ok() || (!typed.ok() && !(typed.error() == alone.error())))
    base::unreachable("the type step taken beside the statement checks answers otherwise");
#endif
  TRY(std::move(typed));
  TRY(validate_whole());
  // The stage's declaration is where the failure points.
  if (auto stage = unreached_stage()) return unreached_message(*stage);
  return {};
}

base::Status Program::validate() const {
  if (auto c = validate_located(); !c)
    return base::fail(diagnostic::render(c.error()));
  return {};
}

std::optional<std::size_t> Program::unreached_stage() const {
  std::vector<bool> reached(stages.size(), false);
  // The `count` members from `base` on, those in the table.
  auto mark = [&](const CRef& r) {
    const auto [first, end] = clip(r.base, r.count, stages.size());
    std::fill(reached.begin() + first, reached.begin() + end, true);
  };
  for (const CPool& pool : pools)
    if (pool.spill && pool.spill->via < stages.size()) reached[pool.spill->via] = true;
  for (const auto& block : blocks)
    for (const CStmt& s : block) {
      if (const auto* run = std::get_if<CStmt::Run>(&s)) {
        mark(run->stage);
        for (const CRef& also : run->also) mark(also);
      } else if (const auto* req = std::get_if<CStmt::Request>(&s)) {
        mark(req->stage);
      }
    }
  for (std::size_t i = 0; i < reached.size(); ++i)
    if (!reached[i]) return i;
  return std::nullopt;
}

Invalid Program::unreached_message(std::size_t stage) const {
  const std::string_view name = name_at(stages, stage);
  constexpr std::string_view kNic = ".nic";
  if (name.ends_with(kNic)) {
    Invalid nic = invalid(
        base::fmt("the NIC `{}` carries no copy: no relation or `transfer` runs on it, so no request "
                  "reaches it and the deployment view would leave it out\nhelp: remove the `nic` of "
                  "`{}` (and what reads `{0}`), or copy the KV over it: `kvt.nixl_pull` or "
                  "`kvt.nixl_push` between `{1}` and another queue with a `nic`",
                  name, name.substr(0, name.size() - kNic.size())),
        std::nullopt, Decl::Stage{stage});
    nic.code = diagnostic::Code::NicUnused;
    return nic;
  }
  const bool engine = stage < stages.size() && std::holds_alternative<CStep>(stages[stage].kind);
  return invalid(base::fmt("{} `{}` is run by no statement: no request reaches it, so the deployment view "
                           "would leave it out\nhelp: run it, or call an entry of its queue, from the "
                           "server or a gateway's `route`; or remove it",
                           engine ? "engine" : "stage", name),
                 std::nullopt, Decl::Stage{stage});
}

}  // namespace ir
