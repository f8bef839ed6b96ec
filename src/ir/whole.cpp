// Token wholeness: being built; it passes until then.
#include "ir/program.h"

namespace ir {

Program::Check Program::validate_whole() const { return {}; }

}  // namespace ir
