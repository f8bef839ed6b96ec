// Where a `workload { … }` may stand: in the workload file of a joined
// program, once; and what its `send` line may name.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kWorkloadInDeployment =
    "a workload is a file of its own, given when the program runs: `--workload "
    "W.kl` (pykelv: `workload=`)";
constexpr std::string_view kWorkloadInDeploymentHelp =
    "\nhelp: move `workload { … }`, with the `let`s, `def`s, stages and pools only it reads, to "
    "a file of its own";
constexpr std::string_view kDuplicateWorkload = "duplicate workload";
constexpr std::string_view kDuplicateWorkloadHelp =
    "\nhelp: a workload file has one `workload { … }`: its arrivals and sessions, one client";
constexpr std::string_view kSendNamesTwice = "`send` names `{}` twice";
constexpr std::string_view kDuplicateSessionWorkload = "duplicate session in workload";
constexpr std::string_view kDuplicateSendWorkload = "duplicate `send` in workload";

}  // namespace

// Tests for a paired program first and for an earlier workload second; the flag is set only once
// both tests pass, so a refused block leaves the model unchanged.
Parsed<void> Model::workload_block(std::size_t at) {
  if (!paired)
    return err_at(at, diagnostic::Coded{diagnostic::Code::WorkloadInDeployment,
                                        std::string(kWorkloadInDeployment) + std::string(kWorkloadInDeploymentHelp)});
  if (workload_read)
    return err_at(at, diagnostic::Coded{diagnostic::Code::OneWorkload,
                                        std::string(kDuplicateWorkload) + std::string(kDuplicateWorkloadHelp)});
  workload_read = true;
  return {};
}

// `written` holds the items already read for the same `send`, so this must run before the new item
// joins it, or the name would count as its own duplicate.
Parsed<void> Model::send_item(const Sends& written, std::size_t at, std::string_view name) const {
  if (holds(written.items, name)) return err_at(at, base::fmt(kSendNamesTwice, name));
  return {};
}

// Only tests: `session_body` stays empty until `close_session` fills it, so a second session is
// refused once the first has been closed.
Parsed<void> Model::open_session(std::size_t at) const {
  if (session_body) return err_at(at, std::string(kDuplicateSessionWorkload));
  return {};
}

// Stores without testing, so a call that skips `open_session` would replace a session already
// read.
void Model::close_session(std::size_t at, std::vector<ast::Stmt> body) { session_body = Block{at, std::move(body)}; }

Parsed<void> Model::open_send(std::size_t at) const {
  if (sends) return err_at(at, std::string(kDuplicateSendWorkload));
  return {};
}

// `Checks::meet_server` takes this value out again and treats an absent one as a `send` without
// items.
void Model::close_send(Sends written) { sends = std::move(written); }

// Later calls keep the first position, which is the one `Checks::meet_server` marks in its
// refusal.
void Model::hidden_line(std::size_t at) {
  if (!hidden_at) hidden_at = at;
}

}  // namespace checker
