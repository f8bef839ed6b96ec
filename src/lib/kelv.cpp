#include "lib/kelv.h"

#include <limits>
#include <utility>

#include "base/format.h"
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
  auto text = read_text(path);
  if (!text) return base::fail(base::fmt(kCannotReadTrace, show_path(path), text.error()));
  auto corpus = trace::Corpus::from_csv(*text);
  if (!corpus) return base::fail(base::fmt(kTraceRefused, show_path(path), corpus.error()));
  return corpus;
}

base::Result<std::optional<trace::Corpus>> load_trace(const ir::Program& program,
                                                      const BaseDir& base) {
  if (!program.trace) return std::optional<trace::Corpus>();
  std::filesystem::path path(*program.trace);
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
  ASSIGN_OR_RETURN(auto corpus, load_trace(plan->program, base));
  return interp::Interp(std::move(plan), std::move(corpus), switches, stop).run();
}

base::Result<report::Report> run_ir(const ir::Program& program, const BaseDir& base,
                                    interp::Switches switches, interp::StopCheck stop) {
  ASSIGN_OR_RETURN(auto plan, prepare(program));
  return run_plan(std::move(plan), base, switches, stop);
}

bool is_ir_file(const std::filesystem::path& path) { return path.extension().native() == ".json"; }

base::Result<ir::Program> load(const std::filesystem::path& path, const lang::Overrides& overrides) {
  ASSIGN_OR_RETURN(auto text, read_file(path));
  if (!is_ir_file(path)) return compile_source(text, overrides);
  TRY(refuse_text_overrides(overrides));
  ASSIGN_OR_RETURN(auto program, ir::Program::from_json(text));
  if (overrides.horizon) program.horizon = *overrides.horizon;
  if (overrides.warmup) program.warmup = *overrides.warmup;
  if (overrides.seed) program.seed = *overrides.seed;
  if (overrides.arrivals) program.arrivals = *overrides.arrivals;
  if (overrides.trace) program.trace = *overrides.trace;
  TRY(program.validate());
  return program;
}

base::Result<ir::Program> load_paired(const std::filesystem::path& deployment,
                                      const std::filesystem::path& workload,
                                      const lang::Overrides& overrides) {
  if (is_ir_file(deployment)) return base::fail(std::string(kIrWithWorkload));
  ASSIGN_OR_RETURN(auto deployment_text, read_file(deployment));
  ASSIGN_OR_RETURN(auto workload_text, read_file(workload));
  return compile_paired(deployment_text, workload_text, {show_path(deployment), show_path(workload)},
                        overrides);
}

lang::Overrides inspected(const lang::Overrides& overrides) {
  lang::Overrides out = overrides;
  if (!out.horizon) out.horizon = std::numeric_limits<double>::max();
  return out;
}

base::Result<ir::Program> load_inspected(const std::filesystem::path& path,
                                         const lang::Overrides& overrides) {
  return is_ir_file(path) ? load(path, overrides) : load(path, inspected(overrides));
}

base::Result<ir::Program> compile_inspected(std::string_view text, const lang::Overrides& overrides) {
  return compile_source(text, inspected(overrides));
}

base::Result<ir::Program> load_paired_inspected(const std::filesystem::path& deployment,
                                                const std::filesystem::path& workload,
                                                const lang::Overrides& overrides) {
  return load_paired(deployment, workload, inspected(overrides));
}

base::Result<ir::Program> compile_paired_inspected(std::string_view deployment, std::string_view workload,
                                                   const DisplayNames& names,
                                                   const lang::Overrides& overrides) {
  return compile_paired(deployment, workload, names, inspected(overrides));
}

base::Status refuse_text_overrides(const lang::Overrides& overrides) {
  if (!overrides.sets.empty()) return base::fail(std::string(kArgumentsForIr));
  if (!overrides.defs.empty()) return base::fail(std::string(kDefsForIr));
  return {};
}

}  // namespace kelv
