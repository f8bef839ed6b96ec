/*
 * Turns files and texts into programs, and programs into reports, handing failures back as
 * base::Result messages. `compile` chooses by the deployment's extension between parsing IR JSON
 * and compiling program text, alone or joined with a workload. `run_ir` goes through `prepare`,
 * which validates and lowers, and on to `run_plan`, which loads the trace and runs the simulation.
 * Nothing is kept between calls here: the plan is const and shared, so one plan can serve many
 * runs.
 */
#include "lib/kelv.h"

#include <limits>
#include <utility>

#include "base/format.h"
#include "engine/interp.h"
#include "lib/files.h"

namespace kelv {

namespace {

constexpr std::string_view kCannotReadTrace = "cannot read trace {}: {}";
constexpr std::string_view kTraceRefused = "trace {}: {}";
constexpr std::string_view kArgumentsForIr =
    "a program argument applies to program text, not to IR (an IR's constants are already "
    "folded)\nhelp: override the program text (.kl) this IR was compiled from";
constexpr std::string_view kDefsForIr =
    "a `def` override applies to program text, not to IR (an IR's definitions are already "
    "expanded)\nhelp: override the program text (.kl) this IR was compiled from";

}  // namespace

base::Result<trace::Corpus> read_trace(const std::filesystem::path& path) {
  // The reader judges the bytes itself, so that one that is not UTF-8 is
  // shown with its line.
  auto text = read_bytes(path);
  if (!text) return base::fail(base::fmt(kCannotReadTrace, show_path(path), text.error()));
  // From here on the file was readable, so a failure is about its content and gets the other
  // message.
  auto corpus = trace::Corpus::from_csv(*text);
  if (!corpus) return base::fail(base::fmt(kTraceRefused, show_path(path), corpus.error()));
  return corpus;
}

base::Result<std::optional<trace::Corpus>> load_trace(const ir::Program& program,
                                                      const BaseDir& base) {
  // A program without a trace is a success holding an empty optional, not an error, and the run
  // goes on without a corpus.
  if (!program.trace) return std::optional<trace::Corpus>();
  std::filesystem::path path(*program.trace);
  // With the base `/data`, `traces/a.csv` is read as `/data/traces/a.csv`.
  if (base && !path.is_absolute()) path = *base / path;
  ASSIGN_OR_RETURN(auto corpus, read_trace(path));
  return std::optional<trace::Corpus>(std::move(corpus));
}

base::Result<std::shared_ptr<const interp::Plan>> prepare(ir::Program program) {
  TRY(program.validate());
  return prepare_valid(std::move(program));
}

std::shared_ptr<const interp::Plan> prepare_valid(ir::Program program) {
  return interp::Plan::lower(std::move(program));
}

base::Result<report::Report> run_plan(std::shared_ptr<const interp::Plan> plan,
                                      const BaseDir& base, interp::Switches switches,
                                      interp::StopCheck stop) {
  // The trace is loaded first because the next line moves `plan` away, after which `plan->program`
  // can no longer be reached from here.
  ASSIGN_OR_RETURN(auto corpus, load_trace(plan->program, base));
  return interp::Interp(std::move(plan), std::move(corpus), switches, stop).run();
}

base::Result<report::Report> run_ir(const ir::Program& program, const BaseDir& base,
                                    interp::Switches switches, interp::StopCheck stop) {
  // `prepare` takes its program by value, so this copies it and the caller's own stays as it was.
  ASSIGN_OR_RETURN(auto plan, prepare(program));
  return run_plan(std::move(plan), base, switches, stop);
}

bool is_ir_file(const std::filesystem::path& path) { return path.extension().native() == ".json"; }

namespace {

// The IR in `text` with the caller's run settings, validated again as
// written; settings that only program text takes are refused first.
base::Result<ir::Program> read_ir(std::string_view text, const lang::Overrides& overrides) {
  TRY(refuse_text_overrides(overrides));
  ASSIGN_OR_RETURN(auto program, ir::Program::from_json(text));
  // The settings overwrite values that `from_json` has already checked, so the result needs a
  // validation of its own before `prepare_valid` may take it.
  lang::write_settings(overrides, program);
  TRY(program.validate());
  return program;
}

base::Result<std::string> text_of(const Input& input) {
  // `read_file` also checks that a file is UTF-8 and names it in its message; text given directly
  // is passed on as it is.
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) return read_file(*path);
  return std::get<Text>(input).text;
}

std::string shown(const Input& input) {
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) return show_path(*path);
  return std::get<Text>(input).shown;
}

}  // namespace

base::Result<ir::Program> compile(const Inputs& inputs) {
  const auto* path = std::get_if<std::filesystem::path>(&inputs.deployment);
  // Only a path can name an IR. Direct text is taken as program text whatever its `shown` name
  // says, even `x.json`.
  const bool ir = path && is_ir_file(*path);
  if (ir && inputs.workload) return base::fail(std::string(kIrWithWorkload));
  ASSIGN_OR_RETURN(std::string deployment, text_of(inputs.deployment));
  if (ir) return read_ir(deployment, inputs.overrides);
  // Program text compiles only with a horizon: one to draw it by is the
  // largest there is.
  lang::Overrides overrides = inputs.overrides;
  // An IR has returned by now, so this touches program text alone, and only the local copy of the
  // overrides.
  if (inputs.purpose == Purpose::Draw && !overrides.horizon) overrides.horizon = std::numeric_limits<double>::max();
  if (!inputs.workload) return compile_source(deployment, overrides);
  ASSIGN_OR_RETURN(std::string workload, text_of(*inputs.workload));
  return compile_paired(deployment, workload, {shown(inputs.deployment), shown(*inputs.workload)}, overrides);
}

base::Status refuse_text_overrides(const lang::Overrides& overrides) {
  if (!overrides.sets.empty()) return base::fail(std::string(kArgumentsForIr));
  if (!overrides.defs.empty()) return base::fail(std::string(kDefsForIr));
  return {};
}

}  // namespace kelv
