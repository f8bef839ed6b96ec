// Draws per second of the run generator: most draws must be a buffer read;
// and the cost of setting up a per-session stream and drawing once.
#include <chrono>
#include <cstdio>

#include "engine/rng.h"

int main() {
  rng::Generator g(1);
  const long n = 200'000'000;
  uint64_t sink = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) sink += g.next_u32();
  auto t1 = std::chrono::steady_clock::now();
  double f = 0;
  for (long i = 0; i < n / 4; ++i) f += g.random_f64();
  auto t2 = std::chrono::steady_clock::now();
  for (long i = 0; i < n / 4; ++i) sink += g.range_u64(0, 1000);
  auto t3 = std::chrono::steady_clock::now();
  // Every session and turn seeds a stream and often draws from it once.
  const long m = 20'000'000;
  for (long i = 0; i < m; ++i) {
    rng::Generator s(interp::substream(7, static_cast<uint64_t>(i), 0, 1));
    f += s.random_f64();
  }
  auto t4 = std::chrono::steady_clock::now();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("next_u32   %.1f M draws/s\n", n / secs(t0, t1) / 1e6);
  std::printf("random_f64 %.1f M draws/s\n", n / 4 / secs(t1, t2) / 1e6);
  std::printf("range_u64  %.1f M draws/s\n", n / 4 / secs(t2, t3) / 1e6);
  std::printf("substream setup and one draw %.1f ns\n", secs(t3, t4) / m * 1e9);
  std::printf("(checksum %llu %f)\n", static_cast<unsigned long long>(sink), f);
}
