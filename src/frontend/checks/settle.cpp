// The step's driver: the passes in their fixed order over the parser's
// state, then the program handed on.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checks/checks.h"
#include "frontend/checker/lookups.h"

namespace checks {

namespace {

constexpr std::string_view kNamesImportedStdModule =
    "`{}` names the imported std/{0} module; give the declaration another name";
constexpr std::string_view kWorkloadToolRunsStage =
    "the workload's `tool` runs on a stage `tool` the parser supplies, and `tool` is {} at "
    "{}\nhelp: {}";
constexpr std::string_view kDeclareToolAbove =
    "declare `stage tool` above the workload to use it, or remove that declaration";
constexpr std::string_view kUnknownOverride = "unknown `def` override `{}`";
constexpr std::string_view kUnknownOverrideListed =
    "unknown `def` override `{}`\nhelp: an override replaces the body of a declared `def "
    "NAME(...) { expr }`; the program declares: {}";

}  // namespace

using namespace checker;

// Both arguments are moved into one `Checks`, whose state all passes share. Overrides are checked
// last, so an error in the program itself is reported before an unknown override. `program` is a
// member, so without `std::move` the return would copy it.
Parsed<ast::Program> settle(checker::Model model, ast::Program program) {
  Checks c(std::move(model), std::move(program));
  TRY(c.run());
  TRY(c.unused_overrides());
  return std::move(c.program);
}

// The first failing pass ends the run. `imports_and_tool` comes first because it may append the
// stage `tool`, which later passes such as `relations` then walk with the rest. `sites` and
// `costs` are moved out at the end, so no pass may use them afterwards.
Parsed<void> Checks::run() {
  TRY(imports_and_tool());
  TRY(check_engine_runs());
  TRY(relations());
  TRY(assemble());
  TRY(link_engines());
  TRY(check_binding_names());
  TRY(check_body_bindings());
  TRY(check_declared_names());
  TRY(check_deferred());
  program.definitions = std::move(sites);
  for (auto& [name, resources] : costs) program.costs.push_back(ast::CostRecord{name, std::move(resources)});
  return {};
}

Parsed<void> Checks::imports_and_tool() {
  // A module's name is refused only when its flag is set: without it, a program may declare a
  // `kvt` of its own.
  for (const auto& [used, module] : {std::pair{use_kvt, "kvt"}, {use_share, "share"}, {use_args, "args"}})
    if (used && declares(module))
      return err_at(end(), base::fmt(kNamesImportedStdModule, module));
  if (!tool_at) return {};
  // The supplied stage is described as a declaration before it exists, so that it can be compared
  // with the program's own.
  const Declaration stage{Scope{}, "tool", *tool_at, DeclKind::Stage};
  if (const Declaration* other = tool_declaration(stage)) {
    const bool is_stage = other->kind == DeclKind::Stage;
    return err_at(*tool_at,
                  diagnostic::fmt(kWorkloadToolRunsStage, is_stage ? "a stage declared below it" : other->described(),
                                  diagnostic::Message::naming(span_at(other->token)),
                            is_stage ? std::string(kDeclareToolAbove) : other->help(DeclKind::Stage)));
  }
  // Reached only when nothing clashes. The name list and the program must both receive the stage,
  // or they would disagree.
  stage_names.emplace_back("tool");
  program.stages.push_back(ast::StageDecl{span_at(*tool_at), "tool", ast::StageKind::Delay{}, 1, false});
  return {};
}

// All five kinds of declaration count as one set of names here.
bool Checks::declares(std::string_view name) const {
  return holds(program.lets, name) || holds(program.pools, name) || holds(program.stages, name) ||
         holds(queues, name) || holds(defs, name);
}

Parsed<void> Checks::unused_overrides() const {
  // Only the first unused override is reported.
  const auto unused = std::find_if(overrides.begin(), overrides.end(), [](const Override& o) { return !o.used; });
  if (unused == overrides.end()) return {};
  // A joined program names an override as the caller did, and lists nothing.
  if (paired) return diagnostic::parse_error(base::fmt(kUnknownOverride, unused->name), 0, 0);
  std::vector<std::string> declared;
  // A `def` made of statements has no expression body to replace, so it is not offered.
  for (const Def& d : defs)
    if (!d.statements) declared.push_back(d.name);
  // Sorting makes the list independent of declaration order: `g` then `f` is shown as "f, g".
  std::sort(declared.begin(), declared.end());
  std::string listed;
  for (const std::string& name : declared) listed += (listed.empty() ? "" : ", ") + name;
  return diagnostic::parse_error(base::fmt(kUnknownOverrideListed, unused->name, declared.empty() ? "none" : listed), 0, 0);
}

}  // namespace checks
