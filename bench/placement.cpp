// Parsing a device of n capacities with as many pools placed on it, from n =
// 5,000 to 80,000: each pool finds its capacity, registers its placement and
// is checked held by name, so the time per pool should stay flat as n grows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"

namespace {

std::string deployment(std::size_t n) {
  std::string text = "fn main() {\n  device gpu {";
  for (std::size_t k = 0; k < n; ++k) text += base::fmt(" c{} cap {};", k, k);
  text += " }\n";
  for (std::size_t k = 0; k < n; ++k) text += base::fmt("  pool c{} on gpu { block 2; }\n", k);
  return text + "}\n";
}

// The best of five parses, in milliseconds; a negative time when it fails.
double parse_ms(const std::string& text) {
  double best = 1e18;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    parser::Parsed<ast::Program> program = syntax::parse_with(text, {}, {});
    const auto t1 = std::chrono::steady_clock::now();
    if (!program) {
      std::printf("parse error: %s\n", checker::display(program.error()).c_str());
      return -1;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  for (std::size_t n = 5000; n <= 80000; n *= 2) {
    const double ms = parse_ms(deployment(n));
    if (ms < 0) return 1;
    std::printf("%6zu capacities and pools: %8.2f ms, %6.2f us per pool (best of 5)\n", n, ms, ms * 1000 / n);
  }
}
