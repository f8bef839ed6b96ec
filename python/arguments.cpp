/*
 * Turns already bound Python arguments into the values the library compiles from. Conversion comes
 * first: `to_inputs` fills an `Inputs`, and a failure there leaves a Python exception set. The
 * later steps touch no Python object and report failure through `base::Result` instead:
 * `overriding` folds the settings and definitions into the overrides, while `workload` and
 * `deployment` settle path against source. `inputs` then joins their results for the library, and
 * `base_directory` works from the same deployment and workload.
 */
#include "arguments.h"

#include <utility>

#include "base/format.h"
#include "frontend/parser/overrides.h"
#include "lib/files.h"
#include "lib/kelv.h"

namespace py {

namespace {

constexpr std::string_view kBothWorkloads =
    "give the workload as a path or as a source (`workload_source`), not both";
constexpr std::string_view kNotOneDeployment = "{} takes exactly one of a path and a source";

// The entries of a dict argument, each key a str and each value converted by
// `convert`; TypeError for anything but a dict. The entries are taken as a
// list first, so that a value's conversion (which may run Python code)
// cannot change what is being walked.
template <class T, class Convert>
std::optional<std::vector<T>> entries(PyObject* obj, const char* param, Convert convert) {
  if (!PyDict_Check(obj)) {
    raise_kind(obj, "dict", param);
    return std::nullopt;
  }
  // The list is a new reference that keeps its keys and values alive, so the borrowed ones used in
  // the loop hold until the release after it.
  PyObject* items = PyDict_Items(obj);
  if (!items) return std::nullopt;
  std::vector<T> out;
  bool ok = true;
  for (Py_ssize_t i = 0, n = PyList_Size(items); ok && i < n; ++i) {
    PyObject* item = PyList_GetItem(items, i);
    auto name = to_str(PyTuple_GetItem(item, 0), param);
    // A key that failed has already set its exception, so the value is not converted on top of it;
    // the loop then ends at this first failure.
    auto value = name ? convert(PyTuple_GetItem(item, 1), param) : std::nullopt;
    ok = value.has_value();
    if (ok) out.push_back(T{std::move(*name), std::move(*value)});
  }
  Py_DECREF(items);
  if (!ok) return std::nullopt;
  return out;
}

// A number first (whatever converts to float), else a str.
std::optional<SetValue> to_set_value(PyObject* obj, const char* param) {
  // -1.0 is both the error mark and a legal value, so the error state decides: -1 gives the number
  // -1.0, while "2*n" raises TypeError and goes on to be taken as text.
  double number = PyFloat_AsDouble(obj);
  if (!(number == -1.0 && PyErr_Occurred())) return SetValue(number);
  // Only "not a number" lets a str through; any other failure is the value's.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
    prefix_argument(param);
    return std::nullopt;
  }
  // The failed float attempt must be cleared, or a str would be returned with an exception still
  // pending.
  PyErr_Clear();
  if (!PyUnicode_Check(obj)) {
    raise_kind(obj, "SetValue", param, " (Num: a number, Expr: a str)");
    return std::nullopt;
  }
  auto text = to_str(obj, param);
  if (!text) return std::nullopt;
  return SetValue(std::move(*text));
}

}  // namespace

std::optional<std::vector<Setting>> to_sets(PyObject* obj, const char* param) {
  return entries<Setting>(obj, param, to_set_value);
}

std::optional<std::vector<lang::DefOverride>> to_defs(PyObject* obj, const char* param) {
  return entries<lang::DefOverride>(obj, param, to_str);
}

bool to_inputs(const std::vector<PyObject*>& a, Inputs& out) {
  if (!optional_arg(a[1], "source", to_str, out.source) || !optional_arg(a[2], "workload", to_path, out.workload) ||
      !optional_arg(a[3], "workload_source", to_str, out.workload_source))
    return false;
  // `sets` and `defs` refuse None.
  if (a[4]) {
    // An omitted argument is a null pointer and leaves `out.sets` empty; None is not null, so it
    // reaches the dict check and raises there.
    auto sets = to_sets(a[4], "sets");
    if (!sets) return false;
    out.sets = std::move(*sets);
  }
  if (a[5]) {
    auto defs = to_defs(a[5], "defs");
    if (!defs) return false;
    out.defs = std::move(*defs);
  }
  return true;
}

base::Result<lang::Overrides> overriding(lang::Overrides scalars, const std::vector<Setting>& sets,
                                           const std::vector<lang::DefOverride>& defs) {
  lang::Overrides overrides = std::move(scalars);
  for (const Setting& s : sets) {
    const double* number = std::get_if<double>(&s.value);
    base::Status added = number ? parser::set_num(overrides, s.name, *number)
                                : parser::set(overrides, s.name, std::get<std::string>(s.value));
    if (!added) return std::move(added).take_error();
  }
  for (const lang::DefOverride& d : defs)
    TRY(parser::define(overrides, d.name, d.body));
  return overrides;
}

base::Result<std::optional<Workload>> workload(const std::optional<std::filesystem::path>& path,
                                               const std::optional<std::string>& source) {
  // Tested before the file is read, so giving both is reported even when the path cannot be read.
  if (path && source) return base::fail(std::string(kBothWorkloads));
  if (source) return std::optional<Workload>(Workload{"workload", *source, std::nullopt, std::nullopt});
  if (!path) return std::optional<Workload>();
  ASSIGN_OR_RETURN(auto text, kelv::read_file(*path));
  return std::optional<Workload>(
      Workload{kelv::show_path(*path), std::move(text), *path, path->parent_path()});
}

std::string not_one_deployment(const char* f) { return base::fmt(kNotOneDeployment, f); }

base::Result<Deployment> deployment(const char* f, const std::optional<std::filesystem::path>& path,
                                    const std::optional<std::string>& source) {
  // Equal means both given or neither, and one message serves for both.
  if (path.has_value() == source.has_value()) return base::fail(not_one_deployment(f));
  if (path) return Deployment(*path);
  return Deployment(kelv::Text{*source, "deployment"});
}

kelv::Inputs inputs(Deployment deployment, const std::optional<Workload>& workload, lang::Overrides overrides,
                    kelv::Purpose purpose) {
  std::optional<kelv::Input> joined;
  // A workload file goes on as the text already read, under its shown path.
  if (workload) joined = kelv::Text{workload->text, workload->name};
  return kelv::Inputs{std::move(deployment), std::move(joined), purpose, std::move(overrides)};
}

std::optional<std::filesystem::path> base_directory(const Deployment& deployment,
                                                    const std::optional<Workload>& workload,
                                                    bool trace_given) {
  if (trace_given) return std::nullopt;
  // Workload text has no directory, and this returns none for it rather than falling back to the
  // deployment's.
  if (workload) return workload->dir;
  if (const auto* path = std::get_if<std::filesystem::path>(&deployment)) return path->parent_path();
  return std::nullopt;
}

}  // namespace py
