// Fuzzes the compiler: compile_source on any text, and compile_paired on the
// same text split in two, a deployment and a workload. A program that
// compiles writes IR JSON that reads back and writes again byte for byte; a
// failure is one message, UTF-8 whenever the text is. Two written texts may
// be refused on purpose: one that holds a plain number that is not finite,
// which the form writes as null, and one that nests deeper than the reader
// allows (the parser's limit lets an expression nest deeper than that).
//
// The text splits as `fuzz::split` says: at its first NUL byte, which a seed
// puts between a deployment file and a workload file, or else at a hashed
// point, so that every text is tried as a pair too.
//
// The C++ suites are samples too: the program texts their string literals
// hold become seeds.
//
// seeds: examples/*.kl tests/data/**/*.kl tests/cpp/**/*.cpp tests/cpp/**/*.h
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "ir/program.h"
#include "lib/compile.h"
#include "support/fuzz.h"
#include "support/pair.h"

namespace {

// The most arrays and objects the IR JSON reader holds open at once.
constexpr std::size_t kJsonDepth = 127;

// The most arrays and objects the JSON text holds open at once.
std::size_t depth(std::string_view json) {
  std::size_t open = 0, most = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++open);
    } else if (c == ']' || c == '}') {
      --open;
    }
  }
  return most;
}

// Compile with a horizon, which a program text alone does not give.
lang::Overrides settings() {
  lang::Overrides o;
  o.horizon = 100;
  return o;
}

// What must hold of one compilation; `utf8` says whether the text(s) were.
void check(const base::Result<ir::Program>& program, bool utf8) {
  if (!program.ok()) {
    if (program.error().empty()) fuzz::broken("a failure without a message", "");
    if (utf8 && !base::is_utf8(program.error()))
      fuzz::broken("a message about UTF-8 text that is not UTF-8", program.error());
    return;
  }
  std::string written = program.value().to_json();
  auto again = ir::Program::from_json(written);
  if (!again.ok()) {
    if (again.error().starts_with("IR: invalid type: null, expected f64 at ")) return;
    if (again.error().starts_with("IR: recursion limit exceeded at ") && depth(written) > kJsonDepth) return;
    fuzz::broken("a compiled program's IR does not read back: " + again.error(), written);
  }
  if (std::string rewritten = again.value().to_json(); rewritten != written)
    fuzz::broken("a compiled program's IR read back writes another text", written + "\n----\n" + rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text(data, size);
  static const lang::Overrides overrides = settings();
  check(kelv::compile_source(text, overrides), base::is_utf8(text));

  static const kelv::DisplayNames names{"deployment.kl", "workload.kl"};
  fuzz::Pair pair = fuzz::split(text);
  check(kelv::compile_paired(pair.deployment, pair.workload, names, overrides),
        base::is_utf8(pair.deployment) && base::is_utf8(pair.workload));
  return 0;
}

namespace {

constexpr std::size_t kMegabyte = 1 << 20;

// A program whose main declares `line` and nothing else.
std::string main_with(std::string_view line) {
  return "fn main() {\n  " + std::string(line) + "\n}\n";
}

// Numbers at and beyond the ends of the doubles, and past what any integer
// kind holds.
constexpr std::string_view kHugeNumbers[] = {
    "1e308", "1e309", "1e-400", "4.9e-324", "1111e9223372036854775807", "1e-9223372036854775808",
    "18446744073709551616", "123456789012345678901234567890", "1e308 * 10", "0 / 0", "-(1e308 * 10)"};

// Byte sequences that are not UTF-8: a stray continuation byte, an overlong
// NUL, a surrogate, a code point above U+10FFFF, a sequence cut short.
constexpr std::string_view kNotUtf8[] = {"\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                          "\xe2\x82", "\xff\xfe"};

}  // namespace

std::vector<std::string> fuzz::hostile_seeds(const std::vector<std::string>& samples) {
  std::vector<std::string> seeds;
  // The pairs one suite's file, or the sample files, compile together.
  auto pair_up = [&seeds](const std::vector<std::string>& texts) {
    for (std::string& pair : pairs(texts)) seeds.push_back(std::move(pair));
  };
  std::vector<std::string> files;
  for (const std::string& sample : samples) {
    std::vector<std::string> literals = fuzz::program_literals(sample);
    pair_up(literals);
    for (std::string& text : literals) seeds.push_back(std::move(text));
    if (sample.find("#include") != std::string::npos || !(is_deployment(sample) || is_workload(sample))) continue;
    files.push_back(sample);
    seeds.push_back(replace_all(sample, "\n", "\r\n"));
    seeds.push_back(sample.substr(0, sample.size() / 2));
  }
  pair_up(files);
  // Nesting at and past the parser's limit, and far past it: parentheses,
  // prefix operators, calls, blocks.
  for (std::size_t depth : {999, 1000, 1001, 100000}) {
    seeds.push_back(main_with("gauge g = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";"));
    seeds.push_back(main_with("gauge g = " + std::string(depth, '-') + "1;"));
    std::string calls;
    for (std::size_t i = 0; i < depth; ++i) calls += "abs(";
    seeds.push_back(main_with("gauge g = " + calls + "1" + std::string(depth, ')') + ";"));
    seeds.push_back(main_with(std::string(depth, '{') + std::string(depth, '}')));
  }
  // 100,000 tokens: constants, and one long sum.
  std::string lets = "fn main() {\n", sum = "1";
  for (int i = 0; i < 20000; ++i) lets += "  let c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 50000; ++i) sum += " + 1";
  seeds.push_back(lets + "}\n");
  seeds.push_back(main_with("gauge g = " + sum + ";"));
  for (std::string_view huge : kHugeNumbers) {
    seeds.push_back(main_with("pool p { cap " + std::string(huge) + "; }"));
    seeds.push_back(main_with("let n = " + std::string(huge) + ";\n  pool p[n] { cap 1; }"));
  }
  for (std::string_view bad : kNotUtf8) {
    seeds.push_back(main_with("let a" + std::string(bad) + "b = 1;"));
    seeds.push_back("use \"std/" + std::string(bad) + "\";\n" + main_with(""));
    seeds.push_back("// " + std::string(bad) + "\n" + main_with(""));
    seeds.push_back(main_with("") + std::string(bad));
  }
  // Megabyte lines: a comment, a name, a string, blanks, a number's digits.
  seeds.push_back("// " + std::string(kMegabyte, 'c') + "\n" + main_with(""));
  seeds.push_back(main_with("let " + std::string(kMegabyte, 'n') + " = 1;"));
  seeds.push_back("use \"" + std::string(kMegabyte, 's') + "\";\n" + main_with(""));
  seeds.push_back(main_with(std::string(kMegabyte, ' ')));
  seeds.push_back(main_with("pool p { cap 1" + std::string(kMegabyte, '0') + "; }"));
  seeds.push_back(main_with("pool p { cap 0." + std::string(kMegabyte, '0') + "1; }"));
  return seeds;
}
