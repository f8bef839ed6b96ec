// The module's classes: each adds its type to the module at import.
#pragma once

#include "bind.h"

namespace py {

bool add_rng(PyObject* module);

}  // namespace py
