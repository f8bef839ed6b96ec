// The library's entry points: files to the objects of the pipeline, and
// programs to their reports. Each is a pure function of its arguments and of
// what it reads from disk; it writes no file, prints nothing and returns its
// result or one message ready to show.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.h"
#include "engine/interp.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "ir/program.h"
#include "ir/trace.h"

namespace kelv {

// The directory a program's relative trace path is read against; none (or an
// empty path) reads it from the current directory.
using BaseDir = std::optional<std::filesystem::path>;

// The trace corpus in the CSV file at `path` (a relative path is read from
// the current directory). Messages name the file: "cannot read trace {}: {}"
// and "trace {}: {}".
base::Result<trace::Corpus> read_trace(const std::filesystem::path& path);

// The corpus of the trace the program names, or none when it names none. A
// relative trace path is joined to `base`; an absolute one is read as it is.
base::Result<std::optional<trace::Corpus>> load_trace(const ir::Program& program,
                                                      const BaseDir& base);

// The program made ready to run: validated, then lowered into the plan that
// every run of it shares. A caller that runs a program many times prepares
// it once and runs the plan.
base::Result<std::shared_ptr<const interp::Plan>> prepare(ir::Program program);

// One run of a prepared program: its trace read against `base`, then the
// simulation to its report. `switches` are the diagnostic switches, which
// the caller reads from its environment.
base::Result<report::Report> run_plan(std::shared_ptr<const interp::Plan> plan,
                                      const BaseDir& base, interp::Switches switches = {});

// One run of a program: `prepare`, then `run_plan`.
base::Result<report::Report> run_ir(const ir::Program& program, const BaseDir& base,
                                    interp::Switches switches = {});

}  // namespace kelv
