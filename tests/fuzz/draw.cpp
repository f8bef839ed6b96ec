// Fuzzes drawings: a program read from IR JSON, or compiled from program text
// whole or as a deployment and a workload split as the `run` target splits
// them, is drawn as `razava.draw` draws it, in both formats. The drawing is a
// figure or the view's refusal (one UTF-8 message), never a crash, a hang or
// an internal error; both texts are UTF-8; the SVG text is a well-formed XML
// document whose root is an `svg` element in the SVG namespace.
//
// Each figure also goes through the view suites' overlap check (lines or
// marks over text, edges along one stretch), whose findings are counted,
// not failed: at exit the target prints a line "counted: …" with the
// figures drawn, those with findings, and the findings of each kind.
//
// An input whose first non-blank byte is `{` is IR JSON; any other is
// program text, compiled in drawing form (no horizon needed) whole or,
// failing that, as a pair (the seeds join the sample pairs at a NUL byte).
//
// The C++ suites are samples too: the program texts their string literals
// hold become seeds, alone, paired within their file, and each deployment
// paired with each workload file among the samples.
//
// seeds: tests/data/**/*.json examples/*.json tests/fuzz/corpus/ir_json/* examples/*.kl tests/data/draw/*.kl tests/fuzz/corpus/program_text/* tests/cpp/**/*.cpp tests/cpp/**/*.h
// dictionaries: ir_json program_text
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../cpp/view/long_names.h"
#include "../cpp/view/overlaps.h"
#include "base/utf8.h"
#include "ir/program.h"
#include "lib/kelv.h"
#include "support/fuzz.h"
#include "support/pair.h"
#include "support/xml.h"
#include "view/deployment_layout.h"
#include "view/view.h"

namespace {

// Whether the input is IR JSON rather than program text, which never opens
// with a brace.
bool is_json(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// The program the input reads as or compiles to in drawing form, if any.
std::optional<ir::Program> program_of(std::string_view text) {
  if (is_json(text)) {
    auto read = ir::Program::from_json(text);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
  }
  auto compiled = kelv::compile({kelv::Text{std::string(text), "program.kl"}, std::nullopt, kelv::Purpose::Draw, {}});
  if (!compiled.ok()) {
    fuzz::Pair pair = fuzz::split(text);
    compiled = kelv::compile({kelv::Text{std::string(pair.deployment), "deployment.kl"},
                              kelv::Text{std::string(pair.workload), "workload.kl"}, kelv::Purpose::Draw, {}});
    if (!compiled.ok()) return std::nullopt;
  }
  return std::move(compiled).value();
}

// The overlap check's findings, by kind.
constexpr std::array<std::string_view, 5> kKinds = {"edge-text", "head-text", "dot-text", "text-text",
                                                    "edge-edge"};

struct Counts {
  std::uint64_t figures = 0;
  std::uint64_t refused = 0;
  std::uint64_t with_findings = 0;
  std::array<std::uint64_t, kKinds.size()> findings{};

  void count(const std::vector<overlaps::Finding>& found) {
    ++figures;
    if (!found.empty()) ++with_findings;
    for (const overlaps::Finding& f : found) ++findings[static_cast<std::size_t>(f.kind)];
  }

  void print() const {
    std::fprintf(stderr, "counted: %llu figures, %llu refusals, %llu figures with findings",
                 static_cast<unsigned long long>(figures), static_cast<unsigned long long>(refused),
                 static_cast<unsigned long long>(with_findings));
    for (std::size_t k = 0; k < kKinds.size(); ++k)
      std::fprintf(stderr, ", %.*s %llu", static_cast<int>(kKinds[k].size()), kKinds[k].data(),
                   static_cast<unsigned long long>(findings[k]));
    std::fprintf(stderr, "\n");
  }
};

Counts& counts() {
  static Counts* c = [] {
    auto* made = new Counts;
    std::atexit([] { counts().print(); });
    return made;
  }();
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<ir::Program> program = program_of(fuzz::text(data, size));
  if (!program) return 0;
  base::Result<figure::Figure> figure = deployment::figure(*program);
  if (!figure.ok()) {
    if (figure.error().empty()) fuzz::broken("a refusal without a message", "");
    if (!base::is_utf8(figure.error())) fuzz::broken("a refusal that is not UTF-8", figure.error());
    ++counts().refused;
    return 0;
  }
  for (std::string_view format : {"svg", "tikz"}) {
    base::Result<std::string> text = view::render(*figure, format);
    if (!text.ok()) fuzz::broken("a known format refused", text.error());
    if (!base::is_utf8(*text)) fuzz::broken("a drawing that is not UTF-8", *text);
    if (format == "svg")
      if (std::optional<std::string> fault = fuzz::xml::svg_fault(*text))
        fuzz::broken("an SVG drawing that is not an SVG document: " + *fault, *text);
  }
  counts().count(overlaps::findings(*figure));
  return 0;
}

std::vector<std::string> fuzz::hostile_seeds(const std::vector<std::string>& samples) {
  std::vector<std::string> seeds;
  // Each program text as it is and with every queue name made long.
  auto add = [&seeds](std::string text) {
    std::string longer = long_names::longer_queues(text, "_of_a_much_longer_name");
    if (longer != text) seeds.push_back(std::move(longer));
    seeds.push_back(std::move(text));
  };
  std::vector<std::string> files, workloads;
  for (const std::string& sample : samples)
    if (sample.find("#include") == std::string::npos && !is_json(sample)) {
      files.push_back(sample);
      if (is_workload(sample)) workloads.push_back(sample);
    }
  for (const std::string& sample : samples) {
    // Every name of an IR file made long.
    if (is_json(sample)) {
      seeds.push_back(long_names::prefixed_names(sample, "a_much_longer_name_"));
      continue;
    }
    // The programs a suite's file holds, alone, in the pairs they make, and
    // each deployment with each workload file, since a drawing needs one.
    std::vector<std::string> literals = program_literals(sample);
    for (std::string& pair : pairs(literals)) add(std::move(pair));
    std::vector<std::string> deployments;
    std::copy_if(literals.begin(), literals.end(), std::back_inserter(deployments),
                 [](const std::string& text) { return is_deployment(text); });
    deployments.insert(deployments.end(), workloads.begin(), workloads.end());
    for (std::string& pair : pairs(deployments)) add(std::move(pair));
    for (std::string& text : literals) add(std::move(text));
  }
  // The pairs the sample files make.
  for (std::string& pair : pairs(files)) add(std::move(pair));
  return seeds;
}
