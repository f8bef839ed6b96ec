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

Wording Wording::naming(StmtPos at) {
  Wording w;
  w.mentions.push_back(Mention{0, at});
  return w;
}

Wording Wording::compose(std::string_view tmpl, std::initializer_list<Wording> parts) {
  Wording out;
  auto next = parts.begin();
  std::size_t pos = 0;
  for (std::size_t hole = tmpl.find("{}"); hole != std::string_view::npos; hole = tmpl.find("{}", pos)) {
    if (next == parts.end()) base::unreachable("a wording's template has more holes than parts");
    out.text.append(tmpl, pos, hole - pos);
    for (const Mention& m : next->mentions) out.mentions.push_back(Mention{out.text.size() + m.offset, m.at});
    out.text += next->text;
    ++next;
    pos = hole + 2;
  }
  if (next != parts.end()) base::unreachable("a wording's template has fewer holes than parts");
  out.text.append(tmpl, pos);
  return out;
}

std::string shown(std::string_view text, const std::vector<Mention>& mentions, const Locator& locate) {
  std::string out;
  std::size_t pos = 0;
  for (const Mention& m : mentions) {
    const std::size_t offset = std::min(m.offset, text.size());
    out.append(text, pos, offset - pos);
    pos = offset;
    std::optional<std::string> place;
    if (locate) place = locate(m.at.first, m.at.second);
    out += place ? *place : base::fmt("block {}, statement {}", m.at.first, m.at.second);
  }
  out.append(text, pos);
  return out;
}

Invalid Invalid::worded(Wording w, std::optional<StmtPos> at, std::optional<Decl> decl) {
  return Invalid{std::move(w.text), at, decl, std::move(w.mentions)};
}

std::string Invalid::placed(const Locator& locate) const { return shown(message, mentions, locate); }

Program::Check Program::validate_located() const {
  // Each statement is typed right after the first step has checked it,
  // while it and its expressions are at hand, rather than in a pass of its
  // own over a program that no longer fits in the cache; a type failure
  // still waits for its turn, after steps 2 and 3.
  TypeChecks types(*this);
  TRY(validate_statements(&types));
  TRY(stage_shares());
  if (auto s = validate_declarations(); !s) return Invalid{s.error(), std::nullopt, std::nullopt};
  Check typed = types.result();
#ifdef RAZAVA_CHECK_KEPT
  const Check alone = validate_types();
  if (typed.ok() != alone.ok() || (!typed.ok() && !(typed.error() == alone.error())))
    base::unreachable("the type step taken beside the statement checks answers otherwise");
#endif
  TRY(std::move(typed));
  TRY(validate_whole());
  if (auto stage = unreached_stage())
    return Invalid{unreached_message(*stage), std::nullopt, std::nullopt};
  return {};
}

base::Status Program::validate() const {
  if (auto c = validate_located(); !c)
    return base::fail(c.error().placed({}));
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

std::string Program::unreached_message(std::size_t stage) const {
  const std::string_view name = name_at(stages, stage);
  constexpr std::string_view kNic = ".nic";
  if (name.ends_with(kNic)) {
    const std::string first = diagnostic::message(
        diagnostic::Code::NicUnused,
        base::fmt("the NIC `{}` carries no copy: no relation or `transfer` runs on it, so no "
                  "request reaches it and the deployment view would leave it out",
                  name));
    return base::fmt(
        "{}\nhelp: remove the `nic` of `{}` (and what reads `{}`), or copy the KV over it: "
        "`kvt.nixl_pull` or `kvt.nixl_push` between `{1}` and another queue with a `nic`",
        first, name.substr(0, name.size() - kNic.size()), name);
  }
  const bool engine = stage < stages.size() && std::holds_alternative<CStep>(stages[stage].kind);
  return base::fmt(
      "{} `{}` is run by no statement: no request reaches it, so the deployment view would leave "
      "it out\nhelp: run it, or call an entry of its queue, from the server or a gateway's "
      "`route`; or remove it",
      engine ? "engine" : "stage", name);
}

}  // namespace ir
