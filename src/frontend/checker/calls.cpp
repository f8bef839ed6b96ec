// What a call means where the cursor reads, when no definition of its name
// is spliced there: a device's time resource is a definition only in a
// worker's `forward`, and a cost names a resource family, never one drawn
// member of it.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/format.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kDeviceTimeResourceRead = "`{}` is a device's time resource, read in an engine's `worker`";
constexpr std::string_view kCostNamesResourceFamily =
    "a cost names a resource family; its type annotation cannot draw a member index";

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

}  // namespace checker
