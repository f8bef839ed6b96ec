// The waiters of a keyed pool queue in the order its choice takes them,
// where that order cannot change while they wait (admission.cpp): session
// rows in a slot heap, each row's place kept in `Session::waiter_slot`, so
// that a waiter leaving the queue from anywhere leaves the order in
// O(log n). The first key is kept in the entry, in its total-order form, as
// most lists differ there.
#pragma once

#include <cstdint>

#include "base/slot_heap.h"

namespace interp {

struct WaiterEntry {
  int64_t first;  // base::total_order_key of the first kept key, or 0
  uint64_t seq;   // the entry's place in the queue
  uint32_t item;  // the session row
};

using WaiterHeap = base::SlotHeap<WaiterEntry>;

}  // namespace interp
