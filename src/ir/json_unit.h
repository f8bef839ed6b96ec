// The JSON form of an enumeration whose variants carry nothing, shared by the
// IR's vocabulary forms: the bare string of the variant's name, read also from
// the object form {"Name": null}. The table lists the names in the
// enumeration's order.
#pragma once

#include <cstddef>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"

namespace ir {

template <class E>
void write_unit(json::Writer& w, const json::Enum& type, E value) {
  w.string(type.variants[static_cast<std::size_t>(value)].name);
}

template <class E>
json::Step read_unit(json::Reader& r, const json::Enum& type, E& out) {
  std::size_t index = 0;
  json::Step st = r.unit_variant(type, index);
  if (st.ok()) out = static_cast<E>(index);
  return st;
}

}  // namespace ir
