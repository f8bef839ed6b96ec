/*
 * Gives cost targets a total order and uses it to bring a list of them to one normal form, so that
 * the same targets compare equal however they were listed.
 */
#include "ir/expr.h"

#include <algorithm>

namespace ir {

std::strong_ordering operator<=>(const CostTarget& a, const CostTarget& b) {
  if (auto c = a.index() <=> b.index(); c != 0) return c;
  if (const auto* ja = std::get_if<CostTarget::Joint>(&a)) {
    // The indexes are equal here, so `b` is a `Joint` too and this cannot throw.
    const auto& jb = std::get<CostTarget::Joint>(b);
    return std::lexicographical_compare_three_way(ja->members.begin(), ja->members.end(),
                                                  jb.members.begin(), jb.members.end());
  }
  auto fields = [](const CostTarget& t) {
    if (const auto* p = std::get_if<CostTarget::Pool>(&t)) return std::pair(p->base, p->count);
    const auto& s = std::get<CostTarget::Stage>(t);
    return std::pair(s.base, s.count);
  };
  return fields(a) <=> fields(b);
}

CostTarget joint(std::vector<CostTarget> targets) {
  // Most costs are priced on one resource: nothing to sort.
  if (targets.size() == 1) return std::move(targets.front());
  std::stable_sort(targets.begin(), targets.end(),
                   [](const CostTarget& a, const CostTarget& b) { return a < b; });
  // `unique` drops only neighbouring repeats, hence the sort: {B, A, B} becomes {A, B}, and {A, A}
  // leaves one.
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  if (targets.size() == 1) return std::move(targets.front());
  return CostTarget::Joint{std::move(targets)};
}

}  // namespace ir
