// A worker's time resources: the time resources of the device an engine
// runs on are definitions only while its worker's `forward` is read, so that
// the batch's time is written in them and nothing else reads them.
#include <cstddef>
#include <vector>

#include "frontend/checker/model.h"

namespace checker {

Model::WorkerTimes::WorkerTimes(Model& model, DeviceId device) : model_(model), defined_(model.defs.size()) {
  const std::vector<Def>& times = model.devices[device].times;
  model.defs.insert(model.defs.end(), times.begin(), times.end());
}

Model::WorkerTimes::~WorkerTimes() {
  model_.defs.erase(model_.defs.begin() + static_cast<std::ptrdiff_t>(defined_), model_.defs.end());
  // The index of definitions by name may hold the time resources: built
  // again when next asked.
  if (model_.def_index.seen > defined_) model_.def_index = DefIndex{};
}

}  // namespace checker
