// The refusals of what a queue entry reads that its queue does not give it.
#include "frontend/checker/entry_checks.h"

#include <string_view>

#include "base/format.h"

namespace checker {

namespace {

constexpr std::string_view kNotItsOwn =
    "`{}.{}` reads `{}`, which is not a pool or stage of `{0}`: a queue sees its own; the deployment "
    "reads across queues";
constexpr std::string_view kPoolAsNumber =
    "`{}.{}` reads `{}` as a number, but a pool is none: read `queued({})` or `holders({3})`";
constexpr std::string_view kOwnPoolDotted = "`{}.{}` reads `{}`, its own pool: inside the queue write `{}`";
constexpr std::string_view kADevice =
    "`{}.{}` reads `{}`, a device, which holds no value: an entry reads its queue's pools "
    "(`queued(p)`, `holders(p)`)";

}  // namespace

std::string not_its_own(std::string_view queue, std::string_view verb, std::string_view name) {
  return base::fmt(kNotItsOwn, queue, verb, name);
}

std::string pool_as_number(std::string_view queue, std::string_view verb, std::string_view name,
                           std::string_view pool) {
  return base::fmt(kPoolAsNumber, queue, verb, name, pool);
}

std::string own_pool_dotted(std::string_view queue, std::string_view verb, std::string_view name,
                            std::string_view pool) {
  return base::fmt(kOwnPoolDotted, queue, verb, name, pool);
}

std::string a_device(std::string_view queue, std::string_view verb, std::string_view name) {
  return base::fmt(kADevice, queue, verb, name);
}

}  // namespace checker
