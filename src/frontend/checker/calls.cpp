// What a call means where the cursor reads, when no definition of its name
// is spliced there: a device's time resource is a definition only in a
// worker's `forward`, and a cost names a resource family, never one drawn
// member of it; `floor(x, step)` rounds numbers, by a step that draws
// nothing.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kDeviceTimeResourceRead = "`{}` is a device's time resource, read in an engine's `worker`";
constexpr std::string_view kCostNamesResourceFamily =
    "a cost names a resource family; its type annotation cannot draw a member index";
constexpr std::string_view kFloorStepTakes = "`floor(x, step)` takes two numbers, not a resource";
constexpr std::string_view kStepIsFloor =
    "the step of `floor(x, step)` may not draw: the rounding `floor(x / step) * step` reads it twice";

}  // namespace

Parsed<void> Model::call(std::size_t at, std::string_view name, std::span<const ast::Arg> args) const {
  for (const device::DeviceDecl& d : devices)
    for (const Def& t : d.times)
      if (t.name == name) return err_at(at, base::fmt(kDeviceTimeResourceRead, name));
  if (name == "cost" && args.size() >= 2) {
    const bool draws_member = std::any_of(args.begin(), args.end() - 1, [](const ast::Arg& a) {
      const auto* r = std::get_if<ast::Ref>(&a);
      return r && r->index && ast::draws(*r->index);
    });
    if (draws_member) return err_at(at, std::string(kCostNamesResourceFamily));
  }
  return {};
}

Parsed<void> Model::floor_args(std::size_t at, const std::optional<ast::Expr>& x,
                              const std::optional<ast::Expr>& step) const {
  if (!x || !step) return err_at(at, std::string(kFloorStepTakes));
  if (ast::draws(*step)) return err_at(at, std::string(kStepIsFloor));
  return {};
}

}  // namespace checker
