// Stage shares: being built; every stage unshared until then.
#include "ir/program.h"

namespace ir {

base::Result<std::vector<std::optional<Share>>, Invalid> Program::stage_shares() const {
  return std::vector<std::optional<Share>>(stages.size());
}

}  // namespace ir
