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
#include "frontend/lang/overrides.h"
#include "ir/program.h"
#include "lib/kelv.h"

namespace py {

// Whether an optional argument was given: None is the same as omitted.
inline bool given(PyObject* obj) { return obj && obj != Py_None; }

// Converts an optional argument with `convert`: none when it is omitted or
// None; false when the conversion raised.
template <class T, class Convert>
bool optional_arg(PyObject* obj, const char* param, Convert convert, std::optional<T>& out) {
  if (!given(obj)) return true;
  out = convert(obj, param);
  return out.has_value();
}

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
std::optional<std::vector<lang::DefOverride>> to_defs(PyObject* obj, const char* param);

// The arguments `compile` and `draw` both take after `path`, converted.
struct Inputs {
  std::optional<std::string> source;
  std::optional<std::filesystem::path> workload;
  std::optional<std::string> workload_source;
  std::vector<Setting> sets;
  std::vector<lang::DefOverride> defs;
};

// Converts `source`, `workload`, `workload_source`, `sets` and `defs` from
// the bound arguments a[1] to a[5], in that order; false when one raised.
bool to_inputs(const std::vector<PyObject*>& a, Inputs& out);

// The caller's settings: `scalars` (the run settings `compile` takes; none
// for `draw`) with the program arguments and the definition overrides, each
// added through its check; the first refused entry gives its message.
base::Result<lang::Overrides> overriding(lang::Overrides scalars, const std::vector<Setting>& sets,
                                           const std::vector<lang::DefOverride>& defs);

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

// The program to compile: a path, or program text (shown as "deployment"
// when a workload is joined with it).
using Deployment = kelv::Input;

// "{f} takes exactly one of a path and a source".
std::string not_one_deployment(const char* f);

// Exactly one of `path` and `source`, else `not_one_deployment(f)`.
base::Result<Deployment> deployment(const char* f, const std::optional<std::filesystem::path>& path,
                                    const std::optional<std::string>& source);

// What the compile entry is given: the deployment, the workload (read
// already, shown by its name), the purpose and the caller's settings.
kelv::Inputs inputs(Deployment deployment, const std::optional<Workload>& workload, lang::Overrides overrides,
                    kelv::Purpose purpose);

// The directory a compiled program's relative trace is read against: none
// when the trace is given by the caller; else the workload's directory when
// there is a workload (none for workload text), else the program file's
// (none for program text; empty, the current directory, for a bare name).
std::optional<std::filesystem::path> base_directory(const Deployment& deployment,
                                                    const std::optional<Workload>& workload,
                                                    bool trace_given);

}  // namespace py
