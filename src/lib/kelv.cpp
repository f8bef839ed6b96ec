#include "lib/kelv.h"

#include <utility>

#include "base/format.h"
#include "lib/files.h"

namespace kelv {

namespace {

constexpr std::string_view kCannotReadTrace = "cannot read trace {}: {}";
constexpr std::string_view kTraceRefused = "trace {}: {}";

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
  auto corpus = read_trace(path);
  if (!corpus) return std::move(corpus).take_error();
  return std::optional<trace::Corpus>(std::move(*corpus));
}

base::Result<std::shared_ptr<const interp::Plan>> prepare(ir::Program program) {
  if (auto valid = program.validate(); !valid) return std::move(valid).take_error();
  return interp::Plan::lower(std::move(program));
}

base::Result<report::Report> run_plan(std::shared_ptr<const interp::Plan> plan,
                                      const BaseDir& base, interp::Switches switches) {
  auto corpus = load_trace(plan->program, base);
  if (!corpus) return std::move(corpus).take_error();
  return interp::Interp(std::move(plan), std::move(*corpus), switches).run();
}

base::Result<report::Report> run_ir(const ir::Program& program, const BaseDir& base,
                                    interp::Switches switches) {
  auto plan = prepare(program);
  if (!plan) return std::move(plan).take_error();
  return run_plan(std::move(*plan), base, switches);
}

}  // namespace kelv
