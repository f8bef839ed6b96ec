/*
 * Answers questions about a finished net: what a node is called, which instance holds it, how a
 * flow lies across instances, and which pools belong to a node. The methods build on each other:
 * `inst` places a node, `spans` and `crosses` judge flows by it, `drawn_pools` selects pools from
 * those, and `resident_pools` narrows that selection. Nothing is cached, so each call reads the
 * net as it stands.
 */
#include "view/deployment.h"

#include <algorithm>

#include "base/format.h"

namespace deployment {

namespace {

bool contains(const std::vector<std::size_t>& list, std::size_t x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

}  // namespace

std::string Net::name(const ir::Program& program, std::size_t i) const {
  const Node& n = node(i);
  if (n.stage) return std::string(ir::name_at(program.stages, *n.stage));
  if (n.kind == NodeKind::Gateway) return base::fmt("{}.{}", n.label, "route");
  return base::fmt("#{}", i);
}

std::optional<std::size_t> Net::inst(std::size_t i) const {
  for (std::size_t k = 0; k < instances.size(); ++k)
    if (contains(instances[k].stations, i)) return k;
  return std::nullopt;
}

bool Net::spans(const std::vector<std::size_t>& flow) const {
  // Neighbours in the same instance collapse into one run. Instances 0, 0, 1 give two runs and
  // span; 0, 1, 0 give three and do not. A node in no instance makes an empty run, which fails the
  // test.
  std::vector<std::optional<std::size_t>> runs;
  for (std::size_t m : flow) {
    std::optional<std::size_t> k = inst(m);
    if (runs.empty() || runs.back() != k) runs.push_back(k);
  }
  return runs.size() == 2 && runs[0] && runs[1];
}

bool Net::crosses(const std::vector<std::size_t>& flow) const {
  if (spans(flow)) return true;
  for (std::size_t a : flow) {
    std::optional<std::size_t> k = inst(a);
    if (!k || !instances[*k].stackable) continue;
    // A node in no instance counts as outside too, since an empty `inst` differs from `k`.
    for (std::size_t b : flow)
      if (inst(b) != k) return true;
  }
  return false;
}

std::vector<std::size_t> Net::drawn_pools(std::size_t i) const {
  const Node& n = node(i);
  const std::optional<std::size_t> own = inst(i);
  bool crossing = false;
  for (const std::vector<std::size_t>& flow : flows) {
    if (!contains(flow, i)) continue;
    if (spans(flow)) return {};
    if (own && instances[*own].stackable && crosses(flow)) crossing = true;
  }
  std::vector<std::size_t> drawn;
  for (std::size_t p : n.pools) {
    std::optional<std::size_t> owner;
    for (std::size_t k = 0; k < instances.size() && !owner; ++k)
      if (contains(instances[k].pools, p)) owner = k;
    // A pool that an instance owns is drawn only at nodes of that instance; an unowned one is
    // drawn unless a flow leaves this node's stackable instance.
    if (owner ? owner == own : !crossing) drawn.push_back(p);
  }
  return drawn;
}

std::vector<std::size_t> Net::resident_pools(std::size_t i) const {
  std::vector<std::size_t> drawn = drawn_pools(i);
  if (drawn.empty()) return drawn;
  // A pool held across node i and another node outside every spanning flow
  // is drawn around both, not inside i. One pass over each hold span, so
  // that long chains under many holds stay linear in the spans' size.
  std::vector<char> spanned(nodes.size());
  auto in_span = [&](std::size_t m) -> char& { return entry(spanned, m, "a node outside the net"); };
  for (const std::vector<std::size_t>& flow : flows)
    if (spans(flow))
      for (std::size_t m : flow) in_span(m) = true;
  std::vector<std::size_t> shared, here;
  for (const HoldSpan& span : holds) {
    here.clear();
    for (const Enclosure& e : span.enclosed)
      if (e.node == i) here.push_back(e.pool);
    if (here.empty()) continue;
    for (const Enclosure& e : span.enclosed)
      if (e.node != i && !in_span(e.node) &&
          contains(here, e.pool) && !contains(shared, e.pool))
        shared.push_back(e.pool);
  }
  std::erase_if(drawn, [&](std::size_t p) { return contains(shared, p); });
  return drawn;
}

}  // namespace deployment
