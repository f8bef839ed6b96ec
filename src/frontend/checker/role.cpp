// What `transfer` and `tool` mean where the parser reads them: the stage
// that plays the role, or the stages named after `on`, which must be
// declared above; whether a `transfer` pulls the KV over its queue's NIC,
// from its entry's source; and the link's fixed wait, written once.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checker/lists.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kDidYouMeanStage = "did you mean stage `{}`?";
constexpr std::string_view kDeclareStageAbove = "declare the stage above this statement";
constexpr std::string_view kStageDeclaredAboveHelp = "`{} on {}`: no stage `{1}` is declared above\nhelp: {}";
constexpr std::string_view kStageDeclaredAbovePlays =
    "no stage declared above plays `{}`: name a stage {}, or write `{0} on STAGE (...)`";
constexpr std::string_view kSeveralStagesPlayWrite = "several stages play `{}` ({}): write `{0} on STAGE (...)`";
constexpr std::string_view kTransferFromPQ = "`transfer … from P to Q`: a transfer does not grow a pool";
constexpr std::string_view kTransferFromReadTakes =
    "`transfer … from {}`: a read takes from the entry's source, `from {}`";
constexpr std::string_view kTransferNamesLatencyServe =
    "`transfer on {}` names a `latency` and `{}`'s `serve` has one: the wait is written "
    "once, on the link or on the transfer";

std::string joined(std::span<const std::string> names, std::string_view separator) {
  std::string out;
  for (const std::string& n : names) out += base::fmt("{}{}", out.empty() ? "" : separator, n);
  return out;
}

}  // namespace

Parsed<void> Model::declared_stage(std::size_t at, std::string_view word, std::string_view stage) const {
  if (in_list(stage_names, stage)) return {};
  const std::optional<std::string> near = diagnostic::suggestion(stage, stage_names);
  return err_at(at, base::fmt(kStageDeclaredAboveHelp, word, stage,
                              near ? base::fmt(kDidYouMeanStage, *near) : std::string(kDeclareStageAbove)));
}

Parsed<std::string> Model::role_stage(std::size_t at, bool tool) {
  const std::vector<std::string> playing = role_stages(stage_names, tool);
  const std::string_view word = tool ? "tool" : "transfer";
  if (playing.empty() && tool && reading.side() == Side::Session && reading.block() == "session") {
    // The session may run the tool before the deployment declares it; a
    // check after parsing reports the first such use.
    if (!tool_at) tool_at = at;
    return std::string("tool");
  }
  if (playing.empty()) return err_at(at, base::fmt(kStageDeclaredAbovePlays, word, role_words(tool)));
  if (playing.size() > 1) return err_at(at, base::fmt(kSeveralStagesPlayWrite, word, joined(playing, ", ")));
  return playing.front();
}

bool Model::transfer_pulls() const {
  const std::optional<EntryContext>& entry = reading.entry();
  return entry && entry->from && entry->queue.value() < queues.size() && queues[entry->queue].has_nic;
}

Parsed<void> Model::transfer_from(std::size_t at, bool growing) const {
  if (growing) return err_at(at, std::string(kTransferFromPQ));
  return {};
}

Parsed<void> Model::pulled_from(std::size_t at, const ast::Ref& from) const {
  const std::string& source = *reading.entry()->from;
  if (from.index || from.name != source) return err_at(at, base::fmt(kTransferFromReadTakes, from.name, source));
  return {};
}

Parsed<void> Model::transfer_latency(std::size_t at, ast::Stmt::Run& run) const {
  // The link's fixed wait is written once: on the transfer or with the
  // `serve` of a queue it runs over.
  std::optional<ast::Expr> served = serving_latency(run.stage, run.also, queues);
  if (run.latency && served)
    return err_at(at, base::fmt(kTransferNamesLatencyServe, stage_list(run.stage, run.also),
                                serving_queue(run.stage, run.also, queues)->name));
  if (!run.latency) run.latency = std::move(served);
  return {};
}

}  // namespace checker
