// Declaration checks: being built; they pass until then.
#include "ir/program.h"

namespace ir {

base::Status Program::validate_declarations() const { return {}; }

}  // namespace ir
