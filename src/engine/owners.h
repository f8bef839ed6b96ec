// The live main sessions by serial number: the row each occupies. An open
// addressing table (linear probing, deletion by moving later entries back),
// so that starting and ending a session costs a probe or two and, once the
// table has grown to the largest live population, no allocation.
#pragma once

#include <cstdint>
#include <optional>

#include "base/flat_map.h"
#include "engine/ids.h"

namespace interp {

class Owners {
 public:
  // The serial must not be present.
  void insert(uint64_t serial, Row row);
  // The serial must be present.
  void erase(uint64_t serial);
  std::optional<Row> find(uint64_t serial) const;
  std::size_t size() const { return rows_.size(); }

 private:
  struct Mix {
    std::size_t operator()(uint64_t serial) const;
  };
  base::FlatMap<uint64_t, Row, Mix> rows_;
};

}  // namespace interp
