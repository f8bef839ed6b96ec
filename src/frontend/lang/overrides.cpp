/*
 * Copies each run setting the caller gave over the program's own and leaves the others; `sets` and
 * `defs` are not applied here.
 */
#include "frontend/lang/overrides.h"

#include "ir/program.h"

namespace lang {

void write_settings(const Overrides& overrides, ir::Program& program) {
  if (overrides.horizon) program.horizon = *overrides.horizon;
  if (overrides.warmup) program.warmup = *overrides.warmup;
  if (overrides.seed) program.seed = *overrides.seed;
  if (overrides.arrivals) program.arrivals = *overrides.arrivals;
  if (overrides.trace) program.trace = *overrides.trace;
}

}  // namespace lang
