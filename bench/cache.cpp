// Prefix-cache trie operations on tries of 10^3 and 10^6 nodes: walks, locks,
// releases and drops follow one chain, so their cost must not grow with the
// trie; only the list of leaves does.
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cache.h"
#include "engine/rng.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kSerialSlot = 99;
constexpr uint64_t kPromptSlot = 3;

using Segments = std::vector<cache::Segment>;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A trie of about `nodes` nodes. Unpaged pools cache one chain per session
// below the root; paged pools share prompts, with each session's history
// below its prompt.
struct Shape {
  const char* name;
  uint64_t prompts;  // 0: session chains only
};

Segments chain_of(const Shape& shape, uint64_t serial) {
  Segments chain;
  if (shape.prompts > 0)
    chain.push_back({kPromptSlot, static_cast<double>(serial % shape.prompts), 512});
  chain.push_back({kSerialSlot, static_cast<double>(serial), kInf});
  return chain;
}

void run(const Shape& shape, uint64_t sessions) {
  cache::Trie trie(kSerialSlot);
  auto snap = std::make_shared<const std::vector<double>>(8, 1.0);
  uint64_t stamp = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t s = 1; s <= sessions; ++s) {
    Segments chain = chain_of(shape, s);
    trie.write(chain, {}, s, snap, 1024, static_cast<double>(s), ++stamp);
  }
  double build = seconds_since(t0);
  std::printf("%-7s %8zu nodes  build %6.0f ns/session\n", shape.name, trie.nodes().size(),
              build / static_cast<double>(sessions) * 1e9);

  rng::Generator g(7);
  const int n = 1'000'000;
  std::vector<Segments> chains;
  for (int i = 0; i < 4096; ++i) chains.push_back(chain_of(shape, g.range_u64(1, sessions)));
  double sink = 0;

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const Segments& c = chains[i & 4095];
    sink += trie.walk(c, true, static_cast<uint64_t>(c.back().key), kInf).total;
  }
  std::printf("%-7s %8zu nodes  walk %7.0f ns\n", shape.name, trie.nodes().size(),
              seconds_since(t0) / n * 1e9);

  // What a cached hold does from admission to release: lock the reusable
  // prefix, give it back and cache 64 more units.
  const int holds = n / 4;
  std::vector<cache::NodeId> nodes;
  auto hold_all = [&] {
    for (int i = 0; i < holds; ++i) {
      const Segments& c = chains[i & 4095];
      uint64_t owner = static_cast<uint64_t>(c.back().key);
      cache::Locked held = trie.lock(c, owner, kInf, nodes);
      trie.unlock(nodes, owner);
      sink += trie.write(c, nodes, owner, snap, held.total + 64, 0, ++stamp);
    }
  };
  t0 = std::chrono::steady_clock::now();
  hold_all();
  std::printf("%-7s %8zu nodes  lock+unlock+write %7.0f ns\n", shape.name, trie.nodes().size(),
              seconds_since(t0) / holds * 1e9);

  t0 = std::chrono::steady_clock::now();
  const int drops = 1000;
  for (int i = 0; i < drops; ++i) sink += trie.drop_owner(g.range_u64(1, sessions));
  std::printf("%-7s %8zu nodes  drop_owner %7.0f ns\n", shape.name, trie.nodes().size(),
              seconds_since(t0) / drops * 1e9);

  t0 = std::chrono::steady_clock::now();
  size_t leaves = trie.leaves().size();
  std::printf("%-7s %8zu nodes  leaves %10.0f ns (%zu leaves)\n", shape.name, trie.nodes().size(),
              seconds_since(t0) * 1e9, leaves);

  // `evict lru`: the trie keeps its leaves ordered from the first eviction
  // on; holds then pay for keeping the order, and each eviction round takes
  // the least leaf (a block of it, or the whole leaf) without a scan.
  t0 = std::chrono::steady_clock::now();
  trie.order_leaves();
  std::printf("%-7s %8zu nodes  order leaves %10.0f ns\n", shape.name, trie.nodes().size(),
              seconds_since(t0) * 1e9);
  t0 = std::chrono::steady_clock::now();
  hold_all();
  std::printf("%-7s %8zu nodes  lock+unlock+write, leaves ordered %7.0f ns\n", shape.name,
              trie.nodes().size(), seconds_since(t0) / holds * 1e9);
  t0 = std::chrono::steady_clock::now();
  int evictions = 0;
  for (; evictions < 100'000; ++evictions) {
    const std::optional<cache::NodeId> least = trie.least_leaf();
    if (!least) break;
    const double length = trie.node(*least).length;
    sink += length;
    if (length > 16)
      trie.shorten(*least, 16);
    else
      trie.remove(*least);
  }
  std::printf("%-7s %8zu nodes  evict least leaf %7.0f ns (%d rounds)\n", shape.name,
              trie.nodes().size(), seconds_since(t0) / evictions * 1e9, evictions);
  std::printf("(checksum %g)\n", sink);
}

}  // namespace

int main() {
  for (uint64_t sessions : {1'000ULL, 1'000'000ULL}) {
    run({"session", 0}, sessions);
    run({"prompt", 1000}, sessions);
  }
}
