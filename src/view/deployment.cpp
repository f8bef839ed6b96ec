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
    if (owner ? owner == own : !crossing) drawn.push_back(p);
  }
  return drawn;
}

std::vector<std::size_t> Net::resident_pools(std::size_t i) const {
  // A pool held across node i and another node outside every spanning flow
  // is drawn around both, not inside i.
  auto shared = [&](std::size_t p) {
    for (const HoldSpan& span : holds) {
      if (std::find(span.enclosed.begin(), span.enclosed.end(), Enclosure{p, i}) ==
          span.enclosed.end())
        continue;
      for (const Enclosure& e : span.enclosed) {
        if (e.pool != p || e.node == i) continue;
        bool spanned = std::any_of(flows.begin(), flows.end(), [&](const auto& flow) {
          return contains(flow, e.node) && spans(flow);
        });
        if (!spanned) return true;
      }
    }
    return false;
  };
  std::vector<std::size_t> resident;
  for (std::size_t p : drawn_pools(i))
    if (!shared(p)) resident.push_back(p);
  return resident;
}

}  // namespace deployment
