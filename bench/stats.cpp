// The cost of one push into the log histogram that keeps an engine's
// inter-token latencies: values spread over a few decades, as latencies are.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/rng.h"
#include "engine/stats.h"

int main() {
  rng::Generator g(3);
  std::vector<double> values(1 << 20);
  for (double& v : values) v = std::exp(g.range_f64(-8, 2));
  stats::LogHistogram h;
  const long n = 100'000'000;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) h.push(values[static_cast<std::size_t>(i) & (values.size() - 1)]);
  auto t1 = std::chrono::steady_clock::now();
  double secs = std::chrono::duration<double>(t1 - t0).count();
  std::printf("LogHistogram::push %.1f ns\n", secs / n * 1e9);
  std::printf("(p99 %g)\n", h.quantile(0.99));
}
