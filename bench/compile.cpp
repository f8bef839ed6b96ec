// Compile time against program size, shape by shape: each shape is a
// generated deployment and workload grown by one count, compiled end to end
// through the paired driver (joining, parsing with the expansion of `def`
// uses and queue entry calls, linking and validation) and then lowered into
// the plan its runs share, as the Python module's `compile` and first run do
// (the compile has validated it: it is not validated again). Each shape is
// measured at about 10,000, 25,000, 50,000 and 100,000 tokens; a compile
// that grows with its program alone keeps its time per token flat across the
// row.
//
//   bench_compile               the whole table, best of 11 per cell
//   bench_compile SHAPE TOKENS [ROUNDS]  one cell, best of ROUNDS (20; 1
//                                        under a profiler)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "cpu_clock.h"
#include "frontend/lexer.h"
#include "lib/compile.h"
#include "lib/kelv.h"

namespace {

struct Pair {
  std::string deployment;
  std::string workload;
};

// The three-line workload the generated deployments run with.
std::string send_prompt(std::string_view extra = "") {
  return base::fmt("{}workload {\n  arrive poisson (1);\n  send (prompt: 100);\n}\n", extra);
}

// N fifo stages, a gauge over each and a server that runs each once.
Pair stages(int n) {
  std::string text = "fn main() {\n";
  for (int i = 0; i < n; ++i) text += base::fmt("  stage s{} : fifo (1);\n", i);
  for (int i = 0; i < n; ++i) text += base::fmt("  gauge g{} = queue(s{0}) + busy(s{0}) * 2;\n", i);
  text += "  server (prompt) {\n";
  for (int i = 0; i < n; ++i) text += base::fmt("    run s{} (cost(s{0}, 0.001 * prompt + {0}));\n", i);
  return {text + "  }\n}\n", send_prompt()};
}

// The same server spliced into a session at each of its four `turn;`s.
Pair four_turns(int n) {
  Pair p = stages(n);
  p.workload =
      "stage user : delay;\n"
      "workload {\n  arrive poisson (1);\n  send (prompt: 100);\n"
      "  session { turn; run user (cost(user, 1)); turn; run user (cost(user, 1)); turn; "
      "run user (cost(user, 1)); turn; }\n}\n";
  return p;
}

// `let`s, stages and gauges, then a server of `set`s, `if`s and `run`s.
Pair plain(int n) {
  std::string text = "fn main() {\n";
  for (int k = 0; k < 2 * n; ++k) text += base::fmt("  let c{} = {};\n", k, k);
  for (int k = 0; k < n; ++k) text += base::fmt("  stage s{} : fifo (2);\n", k);
  for (int k = 0; k < n; ++k) text += base::fmt("  gauge g{} = c{} * 2 + 1;\n", k, k);
  text += "  server (prompt) {\n";
  for (int k = 0; k < 2 * n; ++k)
    text += base::fmt("    set x{} = prompt + {0};\n    if (x{0} > 2) { run s{} (cost(s{1}, x{0})); } else { set y{0} = x{0} * 2; }\n",
                      k, k % n);
  return {text + "  }\n}\n", send_prompt()};
}

// A server of statements that each use an expression definition twice, and
// a statement definition. Each use is spliced into the token list in place
// of its text, which it outgrows by little: the list holds at most 100,000
// tokens.
Pair def_uses(int n) {
  std::string text =
      "def add(p, q) { p + q }\ndef charge(t, w) { run t (w); }\nfn main() {\n  stage s : fifo (2);\n"
      "  server (a) {\n    set x0 = a;\n";
  for (int k = 0; k < n; ++k)
    text += base::fmt("    set x{} = add(a, x{}) * add(x{1}, a) - add(a, a);\n    charge(s, cost(s, x{0}));\n", k + 1, k);
  return {text + "  }\n}\n", "workload {\n  arrive poisson (1);\n  send (a: 100);\n}\n"};
}

// Many small definitions, each recorded with what its body reads and uses.
Pair many_defs(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += base::fmt("def f{}(p) { p + {0} }\n", k);
  text += base::fmt(
      "fn main() {\n  stage s : fifo (1);\n  gauge g = f1(2) + f{}(3);\n"
      "  server (prompt) { run s (cost(s, f0(prompt))); }\n}\n",
      n - 1);
  return {text, send_prompt()};
}

// Queues of one engine each with an entry, every one called from a
// gateway's route.
Pair queues(int n) {
  std::string text = "fn main() {\n";
  for (int q = 0; q < n; ++q)
    text += base::fmt(R"(  queue q{} : agg {
    device gpu { kv cap 16384; }
    engine on gpu {
      tokens cap 2048;
      scheduler { advance running; admit waiting taking kv (request.known); }
      worker { forward (0.004 + 0.00002 * batch.tokens); }
    }
    pool kv on gpu { block 16; }
    decode (n) { set d = n + {0}; q{0} (d, 64); }
  }
)",
                      q);
  text += "  queue gw : gateway {\n    route {\n";
  for (int q = 0; q < n; ++q)
    text += base::fmt("      if (n > {}) { q{0}.decode (n); }\n", q);
  text += "    }\n  }\n  server (n) { gw.route (); }\n}\n";
  return {text, "workload {\n  arrive poisson (1);\n  send (n: 100);\n}\n"};
}

// `let`s that each read earlier ones, folded as they are read, with a stage
// run by the last.
Pair lets(int n) {
  std::string text = "let c0 = 1;\nfn main() {\n";
  for (int k = 1; k < n; ++k)
    text += base::fmt("  let c{} = c{} / 2 + {0} * 2 - c{} / 3 + min(c{1}, {0});\n", k, k - 1, k / 2);
  text += base::fmt("  stage s : fifo (1);\n  server (prompt) { run s (cost(s, prompt + c{})); }\n}\n", n - 1);
  return {text, send_prompt()};
}

// A workload whose turns set N attributes, which its sessions read and the
// server is sent one of.
Pair attributes(int n) {
  const std::string dep = "fn main() {\n  stage s : fifo (1);\n  server (prompt) { run s (cost(s, prompt)); }\n}\n";
  std::string wl = "stage user : delay;\nworkload {\n  arrive poisson (1);\n  turn {\n";
  for (int k = 0; k < n; ++k) wl += base::fmt("    set a{} = floor(~uniform(1, {0} + 2)) * 2;\n", k);
  wl += "  }\n  send (prompt: a0);\n  session {\n    loop {\n      turn;\n";
  for (int k = 0; k < n; ++k) wl += base::fmt("      if (a{} > {0}) { run user (cost(user, a{0})); }\n", k);
  return {dep, wl + "    }\n  }\n}\n"};
}

// Queues of one engine each with a decode entry, shared stages, and a long
// server over a model's few names that branches, runs the stages and calls
// every queue's entry; a workload of `let`s whose sessions loop over their
// turns.
Pair mixed(int n) {
  const int queues = std::max(1, n / 20), stages = std::max(1, n / 6);
  constexpr int kNames = 64;
  std::string text = "fn main() {\n";
  for (int q = 0; q < queues; ++q)
    text += base::fmt(R"(  queue q{} : agg {
    device gpu { kv cap 16384; }
    engine on gpu {
      tokens cap 2048;
      scheduler { advance running; admit waiting taking kv (request.known); }
      worker { forward (0.004 + 0.00002 * batch.tokens); }
    }
    pool kv on gpu { block 16; }
    decode (n) { q{0} (n, 64); }
  }
)",
                      q);
  for (int s = 0; s < stages; ++s) text += base::fmt("  stage s{} : fifo (2);\n", s);
  text += "  server (prompt) {\n";
  for (int k = 0; k < kNames; ++k) text += base::fmt("    set x{} = prompt + {0};\n", k);
  for (int k = 0; k < n; ++k)
    text += base::fmt("    set x{} = x{} + {};\n    if (x{0} > {2}) { run s{} (cost(s{3}, 1)); } else { set y{} = x{1} * 2; }\n",
                      (k + 1) % kNames, k % kNames, k, k % stages, k % kNames);
  for (int q = 0; q < queues; ++q) text += base::fmt("    q{}.decode (prompt);\n", q);
  text += "  }\n}\n";
  std::string wl;
  for (int k = 0; k < n / 6; ++k) wl += base::fmt("let w{} = {} + 1;\n", k, k);
  wl += "stage user : delay;\n";
  wl += "workload {\n  arrive poisson (1);\n  send (prompt: w1 * 100);\n";
  wl += "  session { loop { turn; run user (cost(user, 2)); } }\n}\n";
  return {text, wl};
}

struct Shape {
  const char* name;
  std::function<Pair(int)> make;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"stages", stages},      {"def-uses", def_uses},     {"defs", many_defs},
      {"plain", plain},        {"queues", queues},         {"lets", lets},
      {"attributes", attributes}, {"four-turns", four_turns}, {"mixed", mixed},
  };
  return all;
}

std::size_t tokens(const Pair& p) {
  auto a = lexer::lex(p.deployment), b = lexer::lex(p.workload);
  return (a ? a->size() : 0) + (b ? b->size() : 0);
}

// The count whose program is closest to `target` tokens without passing it,
// less a few for the growth of its `def` uses (a program's token list holds
// at most 100,000 once they are spliced): a shape's size grows linearly in
// its count.
int count_for(const Shape& shape, std::size_t target) {
  target -= 16;
  const double small = static_cast<double>(tokens(shape.make(100)));
  const double large = static_cast<double>(tokens(shape.make(200)));
  const double per = (large - small) / 100;
  int n = std::max(2, static_cast<int>((static_cast<double>(target) - (small - 100 * per)) / per));
  while (tokens(shape.make(n + 1)) <= target) ++n;
  while (n > 2 && tokens(shape.make(n)) > target) --n;
  return n;
}

struct Cell {
  std::size_t tokens = 0;
  double compile = 1e9;  // milliseconds, the paired driver
  double prepare = 1e9;  // milliseconds, the lowering into a plan
};

// One compile and preparation, timed; false after printing why it failed.
bool once(const Pair& p, Cell& cell) {
  lang::Overrides overrides;
  overrides.horizon = 100;
  const kelv::DisplayNames names{"bench.kl", "bench-workload.kl"};
  const auto t0 = bench::CpuClock::now();
  auto program = kelv::compile_paired(p.deployment, p.workload, names, overrides);
  const auto t1 = bench::CpuClock::now();
  if (!program) {
    std::printf("compile error: %s\n", program.error().c_str());
    return false;
  }
  const auto plan = kelv::prepare_valid(std::move(*program));
  const auto t2 = bench::CpuClock::now();
  const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  cell.compile = std::min(cell.compile, ms(t0, t1));
  cell.prepare = std::min(cell.prepare, ms(t1, t2));
  return true;
}

constexpr std::size_t kSizes[] = {10000, 25000, 50000, 100000};
constexpr int kRounds = 11;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 || argc == 4) {
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 20;
    for (const auto& shape : shapes()) {
      if (shape.name != std::string_view(argv[1])) continue;
      const Pair p = shape.make(count_for(shape, std::strtoul(argv[2], nullptr, 10)));
      Cell cell;
      for (int round = 0; round < rounds; ++round)
        if (!once(p, cell)) return 1;
      std::printf("%s, %zu tokens: compile %.2f ms, prepare %.2f ms (best of %d)\n", shape.name, tokens(p),
                  cell.compile, cell.prepare, rounds);
      return 0;
    }
    std::printf("no shape %s\n", argv[1]);
    return 1;
  }
  std::printf("%-11s %8s %7s %9s %9s %8s %9s\n", "shape", "tokens", "count", "compile", "prepare", "us/tok",
              "growth");
  for (const auto& shape : shapes()) {
    std::vector<Pair> programs;
    std::vector<int> counts;
    std::vector<Cell> cells(std::size(kSizes));
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      counts.push_back(count_for(shape, kSizes[i]));
      programs.push_back(shape.make(counts.back()));
      cells[i].tokens = tokens(programs.back());
    }
    // The sizes take turns, round by round: a host whose speed drifts over
    // seconds slows every size of a row alike, and the best of each is kept.
    for (int round = 0; round < kRounds; ++round)
      for (std::size_t i = 0; i < programs.size(); ++i)
        if (!once(programs[i], cells[i])) return 1;
    double first = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Cell& cell = cells[i];
      const double per = (cell.compile + cell.prepare) * 1000 / static_cast<double>(cell.tokens);
      if (first == 0) first = per;
      std::printf("%-11s %8zu %7d %6.2f ms %6.2f ms %8.3f %8.2fx\n", shape.name, cell.tokens, counts[i], cell.compile,
                  cell.prepare, per, per / first);
    }
  }
  std::printf("(best of %d per cell, the sizes of a shape taking turns, in the thread's processor time; us/tok counts "
              "compile and prepare; growth against the first size)\n",
              kRounds);
}
