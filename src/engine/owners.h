// The live main sessions by serial number: the row each occupies. An open
// addressing table (linear probing, deletion by moving later entries back),
// so that starting and ending a session costs a probe or two and, once the
// table has grown to the largest live population, no allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace interp {

class Owners {
 public:
  // The serial must not be present.
  void insert(uint64_t serial, uint32_t row);
  // The serial must be present.
  void erase(uint64_t serial);
  std::optional<uint32_t> find(uint64_t serial) const;
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t serial;
    uint32_t row;
    bool used;
  };
  std::size_t home(uint64_t serial) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two, at most half full
  std::size_t size_ = 0;
};

}  // namespace interp
