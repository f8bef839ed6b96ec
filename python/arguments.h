// The arguments that the module's compiling functions share, converted from
// Python into the library's inputs: the program arguments (`sets`) and
// definition overrides (`defs`) into the caller's settings, the workload
// (`workload`, `workload_source`), and the program as a path or as text
// (`path`, `source`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "bind.h"
#include "frontend/link/overrides.h"
#include "ir/program.h"

namespace py {

// Whether an optional argument was given: None is the same as omitted.
inline bool given(PyObject* obj) { return obj && obj != Py_None; }

// One value of `sets`: a number (Num) or expression text (Expr).
using SetValue = std::variant<double, std::string>;

struct Setting {
  std::string name;
  SetValue value;
};

// `sets`: a dict from str to a number (tried first: anything convertible to
// float) or a str. Raises TypeError (None included) and returns none.
std::optional<std::vector<Setting>> to_sets(PyObject* obj, const char* param);
// `defs`: a dict from str to str.
std::optional<std::vector<linker::DefOverride>> to_defs(PyObject* obj, const char* param);

// The caller's settings with the program arguments and definition
// overrides; the first refused entry gives its message.
base::Result<linker::Overrides> overriding(const std::vector<Setting>& sets,
                                           const std::vector<linker::DefOverride>& defs);

// A workload given as a file or as text.
struct Workload {
  std::string name;  // the path as given, or "workload" for text
  std::string text;
  std::optional<std::filesystem::path> path;  // for a file
  std::optional<std::filesystem::path> dir;   // a file's parent directory
};

// The workload of `workload` (a path) and `workload_source` (text): none when
// neither is given, refused when both are; a file is read whole here.
base::Result<std::optional<Workload>> workload(const std::optional<std::filesystem::path>& path,
                                               const std::optional<std::string>& source);

// The program to compile: a path or program text.
using Deployment = std::variant<std::filesystem::path, std::string>;

// "{f} takes exactly one of a path and a source".
std::string not_one_deployment(const char* f);

// Exactly one of `path` and `source`, else `not_one_deployment(f)`.
base::Result<Deployment> deployment(const char* f, const std::optional<std::filesystem::path>& path,
                                    const std::optional<std::string>& source);

// The deployment with its workload compiled to be drawn: an IR file keeps its
// own horizon, program text compiles with the largest finite one.
base::Result<ir::Program> compile_for_drawing(const Deployment& deployment,
                                              const std::optional<Workload>& workload,
                                              const linker::Overrides& overrides);

}  // namespace py
