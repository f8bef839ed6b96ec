// The checker's typed ids: the model's records refer to each other by their
// place in the model's tables, each kind of place a type of its own
// (`base::Id`), so that one kind passed where another is asked for does not
// compile.
#pragma once

#include "base/id.h"

namespace checker {

using QueueId = base::Id<struct QueueTag>;    // a queue: its place in the model's `queues`
using DeviceId = base::Id<struct DeviceTag>;  // a device: its place in the model's `devices`
using EngineId = base::Id<struct EngineTag>;  // an engine: its place in the model's `engines`
using DefId = base::Id<struct DefTag>;        // a `def` definition: its place in the model's `defs`
// A declaration of the single name space: its place in the model's
// `declarations`.
using DeclarationId = base::Id<struct DeclarationTag>;

}  // namespace checker
