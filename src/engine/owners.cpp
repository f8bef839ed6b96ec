#include "engine/owners.h"

#include "base/panic.h"
#include "engine/rng.h"

namespace interp {

std::size_t Owners::home(uint64_t serial) const {
  return static_cast<std::size_t>(rng::mix(serial)) & (slots_.size() - 1);
}

void Owners::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{0, 0, false});
  size_ = 0;
  for (const Slot& s : old)
    if (s.used) insert(s.serial, s.row);
}

void Owners::insert(uint64_t serial, uint32_t row) {
  if (2 * (size_ + 1) > slots_.size()) grow();
  std::size_t mask = slots_.size() - 1;
  std::size_t i = home(serial);
  while (slots_[i].used) {
    if (slots_[i].serial == serial) base::unreachable("a serial that is already live");
    i = (i + 1) & mask;
  }
  slots_[i] = Slot{serial, row, true};
  ++size_;
}

void Owners::erase(uint64_t serial) {
  std::size_t mask = slots_.size() - 1;
  std::size_t i = slots_.empty() ? 0 : home(serial);
  while (true) {
    if (slots_.empty() || !slots_[i].used) base::unreachable("ending a serial that is not live");
    if (slots_[i].serial == serial) break;
    i = (i + 1) & mask;
  }
  // Move back every later entry of the run whose home does not lie between
  // the hole and it, so that no probe meets an empty slot before its entry.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
    std::size_t h = home(slots_[j].serial);
    bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole].used = false;
  --size_;
}

std::optional<uint32_t> Owners::find(uint64_t serial) const {
  if (slots_.empty()) return std::nullopt;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(serial); slots_[i].used; i = (i + 1) & mask)
    if (slots_[i].serial == serial) return slots_[i].row;
  return std::nullopt;
}

}  // namespace interp
