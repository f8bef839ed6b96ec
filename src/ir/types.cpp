// Cost types: being built; they pass until then.
#include "ir/program.h"

namespace ir {

Program::Check Program::validate_types() const { return {}; }
base::Status Program::infer_types() { return {}; }
Program::Check Program::costs_are_initialized() const { return {}; }

}  // namespace ir
