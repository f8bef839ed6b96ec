// The library's entry points: files and texts to programs, traces to their
// corpora, and programs to their reports. Each is a pure function of its arguments and of
// what it reads from disk; it writes no file, prints nothing and returns its
// result or one message ready to show.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "engine/switches.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "frontend/lang/overrides.h"
#include "ir/program.h"
#include "ir/trace.h"
#include "lib/compile.h"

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
// The plan of a program that an entry point of this library gave, which has
// passed validation already (`compile`, the compile drivers,
// `ir::Program::from_json`): lowered without validating it again.
std::shared_ptr<const interp::Plan> prepare_valid(ir::Program program);

// One run of a prepared program: its trace read against `base`, then the
// simulation to its report. `switches` are the diagnostic switches, which
// the caller reads from its environment; through `stop` the caller may end
// the run early (with the message `interp::kStopped`, and no report).
base::Result<report::Report> run_plan(std::shared_ptr<const interp::Plan> plan,
                                      const BaseDir& base, interp::Switches switches = {},
                                      interp::StopCheck stop = {});

// One run of a program: `prepare`, then `run_plan`.
base::Result<report::Report> run_ir(const ir::Program& program, const BaseDir& base,
                                    interp::Switches switches = {}, interp::StopCheck stop = {});

// Whether `path` names an IR JSON file: the extension of its last component
// is exactly `json` (prog.json, a.b.json; not prog.JSON, .json or prog.json.).
bool is_ir_file(const std::filesystem::path& path);

// Program text given directly, with the name messages show it by.
struct Text {
  std::string text;
  std::string shown;
};

// A file to read (program text, or an IR JSON file for a deployment), or
// text given directly.
using Input = std::variant<std::filesystem::path, Text>;

// What a program is compiled for: to run it, or only to draw it.
enum class Purpose { Run, Draw };

// Everything one compilation is given.
struct Inputs {
  Input deployment;
  std::optional<Input> workload;
  Purpose purpose = Purpose::Run;
  lang::Overrides overrides;
};

// The one compile entry: reads what it is given (files whole, "cannot read
// {}: {}"), joins a workload with its deployment, compiles, and writes the
// caller's run settings into the program.
// - An IR file is read, given the scalar settings, and validated again;
//   program arguments and `def` overrides are refused for it (after it is
//   read), a workload before anything is read (`kIrWithWorkload`).
// - Program text compiles alone, or joined with the workload, each file
//   shown in messages by its path as given or by the text's name.
// - Drawn, program text compiles with the caller's horizon or, without one,
//   the largest finite one; an IR keeps its own.
base::Result<ir::Program> compile(const Inputs& inputs);

// Refuses program arguments, then `def` overrides, for a program that is
// compiled already; the scalar settings pass.
base::Status refuse_text_overrides(const lang::Overrides& overrides);

// The refusal of a workload paired with an IR file, which holds its
// workload already.
inline constexpr std::string_view kIrWithWorkload =
    "--workload pairs a .kl deployment with a workload file; an IR is a whole program already";

}  // namespace kelv
