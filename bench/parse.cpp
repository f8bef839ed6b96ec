// Lexing and parsing generated programs of about 100,000 tokens: one of plain
// declarations and bodies, one made mostly of small `def` uses, each spliced
// into the token list where it stands, and one of many small definitions.
// Each is a deployment with the workload file its server needs, read as the
// compile driver reads them: both files lexed and joined, then parsed and
// checked.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "cpu_clock.h"
#include "frontend/checks/checks.h"
#include "frontend/paired.h"
#include "frontend/parser.h"

namespace {

// `let`s, stages and gauges, then a server of `set`s, `if`s and `run`s.
std::string plain_program() {
  std::string text = "fn main() {\n";
  for (int k = 0; k < 2000; ++k) text += base::fmt("  let c{} = {};\n", k, k);
  for (int k = 0; k < 1000; ++k) text += base::fmt("  stage s{} : fifo (2);\n", k);
  for (int k = 0; k < 1000; ++k) text += base::fmt("  gauge g{} = c{} * 2 + 1;\n", k, k);
  text += "  server (prompt) {\n";
  for (int k = 0; k < 2350; ++k)
    text += base::fmt("    set x{} = prompt + {0};\n    if (x{0} > 2) { run s{} (x{0}); } else { set y{0} = x{0} * 2; }\n",
                      k, k % 1000);
  return text + "  }\n}\n";
}

// A server of statements that each use an expression definition twice, and
// a statement definition.
std::string defs_program() {
  std::string text = "def dbl(p) { p * 2 }\ndef charge(w) { run s (w); }\nfn main() {\n  stage s : fifo (2);\n  server (a) {\n";
  for (int k = 0; k < 4750; ++k) text += base::fmt("    set x{} = dbl(a) + dbl(x{});\n    charge(x{0});\n", k + 1, k);
  return text + "  }\n}\n";
}

// Many small definitions, each recorded with what its body reads and uses.
std::string many_defs_program() {
  std::string text;
  for (int k = 0; k < 8000; ++k) text += base::fmt("def f{}(p) { p + {0} }\n", k);
  return text +
         "fn main() {\n  stage s : fifo (1);\n  gauge g = f1(2) + f7999(3);\n"
         "  server (prompt) { run s (cost(s, f0(prompt))); }\n}\n";
}

struct Timing {
  double lex = 0;    // milliseconds
  double parse = 0;  // milliseconds
  std::size_t tokens = 0;  // lexed and joined
  std::size_t spliced = 0;  // once every use is spliced
};

// The workload a server of one parameter is served with.
std::string workload(std::string_view parameter) {
  return base::fmt("workload {\n  arrive poisson (1);\n  send ({}: 100);\n}\n", parameter);
}

// Best of 7; nullopt after printing why the program failed.
std::optional<Timing> measure(const paired::Paired& files) {
  Timing best{1e9, 1e9, 0, 0};
  for (int round = 0; round < 7; ++round) {
    const auto t0 = bench::CpuClock::now();
    auto joined = files.tokens();
    const auto t1 = bench::CpuClock::now();
    if (!joined) {
      std::printf("lex error: %s\n", files.sources().render(joined.error()).c_str());
      return std::nullopt;
    }
    const std::size_t lexed = joined->tokens.size();
    parser::Parsed<parser::Read> read = parser::read_paired(*joined, {}, {});
    const std::size_t spliced = read ? read->model.tokens.size() : 0;
    parser::Parsed<ast::Program> program =
        read ? checks::settle(std::move(read->model), std::move(read->program))
             : parser::Parsed<ast::Program>(std::move(read).take_error());
    const auto t2 = bench::CpuClock::now();
    if (!program) {
      std::printf("parse error: %s\n", files.sources().render(program.error()).c_str());
      return std::nullopt;
    }
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    best.lex = std::min(best.lex, ms(t0, t1));
    best.parse = std::min(best.parse, ms(t1, t2));
    best.tokens = lexed;
    best.spliced = spliced;
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<std::pair<const char*, paired::Paired>> programs = {
      {"plain", {plain_program(), workload("prompt"), "plain.kl", "workload.kl"}},
      {"def uses", {defs_program(), workload("a"), "def-uses.kl", "workload.kl"}},
      {"defs", {many_defs_program(), workload("prompt"), "defs.kl", "workload.kl"}}};
  for (const auto& [name, files] : programs) {
    const std::optional<Timing> t = measure(files);
    if (!t) return 1;
    std::printf("%-9s %7zu tokens lexed, %7zu parsed: lex %6.2f ms, parse %6.2f ms (best of 7)\n", name, t->tokens,
                t->spliced, t->lex, t->parse);
  }
  std::printf("(lex: both files lexed and joined; parse: read, with every use spliced, and checked)\n");
}
