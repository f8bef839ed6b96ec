/*
 * Maps each live session's serial to its row, and treats a double insert or the erasure of an
 * absent serial as a broken invariant.
 */
#include "engine/owners.h"

#include "base/panic.h"
#include "engine/rng.h"

namespace interp {

// Mixed so that neighbouring serials do not crowd neighbouring slots.
std::size_t Owners::Mix::operator()(uint64_t serial) const {
  return static_cast<std::size_t>(rng::mix(serial));
}

void Owners::insert(uint64_t serial, Row row) {
  if (!rows_.try_emplace(serial, row).second) base::unreachable("a serial that is already live");
}

void Owners::erase(uint64_t serial) {
  if (!rows_.erase(serial)) base::unreachable("ending a serial that is not live");
}

std::optional<Row> Owners::find(uint64_t serial) const {
  const Row* row = rows_.find(serial);
  return row ? std::optional<Row>(*row) : std::nullopt;
}

}  // namespace interp
