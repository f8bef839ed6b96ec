// Where a `workload { … }` may stand: in the workload file of a joined
// program, once; and what its `send` line may name.
#include <string>
#include <string_view>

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

}  // namespace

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

Parsed<void> Model::send_item(const Sends& written, std::size_t at, std::string_view name) const {
  if (holds(written.items, name)) return err_at(at, base::fmt(kSendNamesTwice, name));
  return {};
}

}  // namespace checker
