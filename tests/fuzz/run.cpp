// Fuzzes runs: a program read from IR JSON or compiled from program text is
// cut to a short run and run to its end, which must be a report or a run
// error, never a crash, a hang or an internal error. Two runs of one program
// give the same outcome, and what a run hands to Python (the report's
// summary, a run error's message) is UTF-8.
//
// An input whose first non-blank byte is `{` is IR JSON; any other is program
// text, compiled whole or, failing that, as a deployment and a workload split
// as the program_text target splits them (the seeds join the sample pairs at
// a NUL byte). Programs from text reach the engine in shapes that mutated IR
// JSON rarely takes.
//
// A run is cut in its program, as a caller could cut it: the horizon, the
// arrival count, the closed or batch population, the explicit sessions and
// the candidates of every `choose` are clamped, and a program that would still take more than kEvents events
// has its horizon cut before the event that would pass that count. A program
// that names a trace replays a fixed one, so that no input reads a file.
//
// seeds: tests/data/**/*.json examples/*.json tests/fuzz/corpus/ir_json/* examples/*.kl tests/fuzz/corpus/program_text/*
// dictionaries: ir_json program_text
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "engine/interp.h"
#include "engine/plan.h"
#include "ir/program.h"
#include "ir/trace.h"
#include "lib/compile.h"
#include "lib/kelv.h"
#include "support/fuzz.h"
#include "support/pair.h"

namespace {

constexpr double kHorizon = 1000;
constexpr std::size_t kSessions = 64;
constexpr std::uint64_t kEvents = 2000;

constexpr std::string_view kTrace =
    "session,turn,new,out,think,forced\n"
    "7,0,120,40,2.5\n"
    "7,1,30,80,0,1\n"
    "8,0,64,16,-1\n";

// The program with its horizon, arrival count, populations and choices
// clamped; the warm-up stays below the horizon.
void clamp(ir::Program& p) {
  if (p.horizon > kHorizon) {
    p.horizon = kHorizon;
    if (p.warmup >= p.horizon) p.warmup = p.horizon / 2;
  }
  if (p.arrivals) p.arrivals = std::min(*p.arrivals, kSessions);
  if (auto* closed = std::get_if<ir::CArrival::Closed>(&p.arrival))
    closed->count = std::min(closed->count, kSessions);
  if (auto* batch = std::get_if<ir::CArrival::Batch>(&p.arrival))
    batch->count = std::min(batch->count, kSessions);
  if (auto* explicit_ = std::get_if<ir::CArrival::Sessions>(&p.arrival))
    if (explicit_->sessions.size() > kSessions) explicit_->sessions.resize(kSessions);
  // A choice may weigh a million candidates at every step; a count is cut to
  // min(count, kSessions).
  for (ir::Block& block : p.blocks)
    for (ir::CStmt& s : block)
      if (auto* choose = std::get_if<ir::CStmt::Choose>(&s))
        choose->count = ir::CExpr::Call{
            ir::Fun::Min, {ir::CArg::Expr{std::move(choose->count)},
                           ir::CArg::Expr{ir::CExpr::Num{static_cast<double>(kSessions)}}}};
}

// Whether the input is IR JSON rather than program text, which never opens
// with a brace.
bool is_json(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// The program the input reads as or compiles to, if any. A compiled program
// takes its horizon from the caller, as a program text gives none.
std::optional<ir::Program> program_of(std::string_view text) {
  if (is_json(text)) {
    auto read = ir::Program::from_json(text);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
  }
  static const lang::Overrides overrides = [] {
    lang::Overrides o;
    o.horizon = kHorizon;
    return o;
  }();
  auto compiled = kelv::compile_source(text, overrides);
  if (!compiled.ok()) {
    static const kelv::DisplayNames names{"deployment.kl", "workload.kl"};
    fuzz::Pair pair = fuzz::split(text);
    compiled = kelv::compile_paired(pair.deployment, pair.workload, names, overrides);
    if (!compiled.ok()) return std::nullopt;
  }
  return std::move(compiled).value();
}

std::optional<trace::Corpus> corpus_for(const ir::Program& p) {
  if (!p.trace) return std::nullopt;
  auto corpus = trace::Corpus::from_csv(kTrace);
  if (!corpus.ok()) fuzz::broken("the fixed trace does not read", corpus.error());
  return std::move(corpus).value();
}

// A run's outcome as text: the report's summary, or the run error.
std::string outcome(const std::shared_ptr<const interp::Plan>& plan, const ir::Program& p) {
  auto report = interp::Interp(plan, corpus_for(p)).run();
  if (!report.ok()) {
    if (report.error().empty()) fuzz::broken("a run error without a message", "");
    if (!base::is_utf8(report.error())) fuzz::broken("a run error that is not UTF-8", report.error());
    return "error: " + report.error();
  }
  std::string summary = report.value().json();
  if (!base::is_utf8(summary)) fuzz::broken("a report that is not UTF-8", summary);
  return summary;
}

}  // namespace

namespace interp {

// Steps a run event by event, by the loop's own step, to find where it
// would pass the event budget. The interpreter lets its test probes do this;
// the run itself then goes through `Interp::run`.
struct Probe {
  // The time of the event that would be the run's `n`th, or none when the
  // run ends, fails or passes its horizon first.
  static std::optional<double> time_of_event(std::shared_ptr<const Plan> plan,
                                             std::optional<trace::Corpus> corpus, std::uint64_t n) {
    Interp run(std::move(plan), std::move(corpus));
    if (!run.begin()) return std::nullopt;
    const double horizon = run.program().horizon;
    for (std::uint64_t taken = 0;; ++taken) {
      if (run.events_.empty()) return std::nullopt;
      const double t = run.events_.top_time();
      if (t > horizon) return std::nullopt;
      if (taken + 1 == n) return t;
      if (run.step(horizon) != Interp::Step::Took) return std::nullopt;
    }
  }
};

}  // namespace interp

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<ir::Program> input = program_of(fuzz::text(data, size));
  if (!input) return 0;
  ir::Program program = std::move(*input);
  clamp(program);
  auto plan = kelv::prepare(program);
  if (!plan.ok()) fuzz::broken("a program cut to a short run fails validation", plan.error());
  if (auto last = interp::Probe::time_of_event(*plan, corpus_for(program), kEvents)) {
    // Events after the cut are not taken; the run ends before the budget.
    double horizon = std::nextafter(*last, 0.0);
    if (!(horizon > program.warmup)) return 0;
    program.horizon = horizon;
    plan = kelv::prepare(program);
    if (!plan.ok()) fuzz::broken("a program cut to a short run fails validation", plan.error());
  }
  std::string first = outcome(*plan, program);
  if (std::string again = outcome(*plan, program); again != first)
    fuzz::broken("two runs of one program differ", first + "\n----\n" + again);
  return 0;
}

namespace {

// Numbers at and beyond what the run settings and the arrival process hold.
constexpr std::string_view kHugeNumbers[] = {"1e308", "1e-300", "4.9e-324", "18446744073709551615",
                                             "1000000", "0.5", "1e-9"};

// Keys of the run settings and the arrival process.
constexpr std::string_view kRunKeys[] = {"\"horizon\": ", "\"warmup\": ", "\"arrivals\": ",
                                         "\"Poisson\": ", "\"Closed\": ", "\"seed\": "};

}  // namespace

std::vector<std::string> fuzz::hostile_seeds(const std::vector<std::string>& samples) {
  std::vector<std::string> seeds;
  // A variant is kept only where it changes the sample: program text holds
  // none of these keys.
  auto vary = [&seeds](const std::string& sample, std::string variant) {
    if (variant != sample) seeds.push_back(std::move(variant));
  };
  for (const std::string& sample : samples) {
    for (std::string_view key : kRunKeys)
      for (std::string_view huge : kHugeNumbers) vary(sample, with_value(sample, key, huge));
    // Every number of the program tiny, huge or zero: service in no time at
    // all, or never.
    for (std::string_view value : {"1e-300", "1e308", "0.0"})
      vary(sample, with_every_value(sample, "\"Num\": ", value));
  }
  // The sample deployments run with the sample workloads.
  std::vector<std::string> texts;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(texts),
               [](const std::string& sample) { return !is_json(sample); });
  for (std::string& pair : pairs(texts)) seeds.push_back(std::move(pair));
  return seeds;
}
