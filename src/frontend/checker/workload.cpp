// Where a `workload { … }` may stand: in the workload file of a joined
// program, once.
#include <string>
#include <string_view>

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

}  // namespace checker
