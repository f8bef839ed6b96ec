// The IR's boxes are the shared foundation's (`base/box.h`): a heap-held
// child that behaves as a plain value, and an optional value held on the heap.
#pragma once

#include "base/box.h"

namespace ir {

using base::Box;
using base::OptionalBox;

}  // namespace ir
