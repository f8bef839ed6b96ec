// What a pool's declaration means as the parser reads it: the name it
// enters, in the scope of the queue whose members are read, and its `cap`,
// which a placed pool takes from its owner rather than writes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kPoolDeviceEngineTakes =
    "a pool on a device or an engine takes its capacity from it: write `NAME cap c;` there";

}  // namespace

Parsed<void> Model::declare_pool(std::size_t at, std::string name) {
  const std::optional<QueueId> queue = reading.queue();
  Scope scope = queue ? Scope{Scope::Kind::Queue, queues[*queue].name} : Scope{};
  return declare(std::move(scope), at, std::move(name), DeclKind::Pool);
}

Parsed<void> Model::pool_cap(std::size_t at, const device::PlacedPool& read) const {
  if (read.on) return err_at(at, std::string(kPoolDeviceEngineTakes));
  return {};
}

}  // namespace checker
