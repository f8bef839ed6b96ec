// The module's classes: each adds its type to the module at import.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "bind.h"
#include "ir/program.h"

namespace py {

// What a `razava.Program` holds: the IR and the directory a relative trace is
// read against (none: the current directory). Immutable once made, and
// shared, so a run keeps it without the interpreter lock.
struct ProgramRecord {
  ir::Program ir;
  std::optional<std::filesystem::path> dir;
};

bool add_program(PyObject* module);
// A new `razava.Program` holding the record; nullptr with an exception set
// when Python cannot make the object.
PyObject* new_program(std::shared_ptr<const ProgramRecord> record);

bool add_rng(PyObject* module);

}  // namespace py
