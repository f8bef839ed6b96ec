/*
 * Turns what a run recorded of one claim into its report row. The row starts out holding; a failed
 * `given` then settles it before the claim's kind is looked at, and otherwise the kind decides how
 * the counts are read. Just one kind runs its expression here, through `evaluate`.
 */
#include "engine/claim.h"

#include <utility>

#include "base/format.h"

namespace interp {

report::ClaimReport claim_verdict(std::string name, report::ClaimKind kind,
                                  const ClaimRecord& record, uint64_t live_at_end, double end,
                                  const std::function<double()>& evaluate) {
  using report::ClaimKind;
  using report::ClaimResult;
  report::ClaimReport row;
  row.name = std::move(name);
  row.kind = kind;
  row.result = ClaimResult::Holds;
  row.checked = record.checked;
  row.failures = record.failures;
  row.first = record.first;
  if (record.given_failed) {
    row.result = ClaimResult::OutOfScope;
    row.note = base::fmt("session {} fails `given`", *record.given_failed);
    return row;
  }
  switch (kind) {
    case ClaimKind::EveryIteration:
      row.result = record.failures > 0 ? ClaimResult::Fails : ClaimResult::Holds;
      break;
    case ClaimKind::SomeIteration:
      // For this kind `first` is the time of a witness, so its presence is good news and the
      // failure count plays no part.
      row.result = record.first ? ClaimResult::Witnessed : ClaimResult::NotWitnessed;
      break;
    case ClaimKind::AtEnd:
      if (live_at_end > 0) {
        row.result = ClaimResult::NotEvaluated;
        row.note = base::fmt("{} session{} live at the end", live_at_end,
                             live_at_end == 1 ? "" : "s");
        break;
      }
      // The evaluation just below is the one check this row reports.
      row.checked = 1;
      // Only exactly 0 refutes: NaN is not a refutation.
      if (evaluate() == 0) {
        row.result = ClaimResult::Fails;
        row.failures = 1;
        row.first = end;
      }
      break;
  }
  return row;
}

}  // namespace interp
