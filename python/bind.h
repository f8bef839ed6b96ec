// The binding layer between the library and CPython's limited API. Every
// Python-visible function and method goes through it: arguments are bound
// with CPython's wording for calls, converted in signature order with the
// parameter's name as a prefix ("argument '{}': "), library messages become
// ValueError, and internal failures become the panic exception. No C++
// exception crosses into Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.h"

namespace py {

// Creates the panic exception (derived from BaseException) once per process.
bool init_panic();
PyObject* panic_type();

// Raises and returns nullptr, for `return raise_value(...)`.
PyObject* raise_value(const std::string& message);
PyObject* raise_type(const std::string& message);
PyObject* raise_panic(const std::string& message);

// Runs `body`, turning any C++ exception into a Python exception; `body`
// returns a new reference or nullptr with an exception set.
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return body();
  } catch (const base::InternalError& e) {
    return raise_panic(e.what());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_panic(std::string("internal error: ") + e.what());
  } catch (...) {
    return raise_panic("internal error: unknown exception");
  }
}

// A function taking keywords, as a method table stores it (with
// METH_VARARGS | METH_KEYWORDS); the cast through a plain function pointer
// keeps the compiler from warning about the differing signature.
inline PyCFunction with_keywords(PyCFunctionWithKeywords f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// How a function or method takes its arguments.
struct Signature {
  const char* name;                  // as calls show it: "compile", "Rng.range_u32"
  std::vector<const char*> params;   // in signature order
  size_t positional;                 // how many leading params may come by position
  size_t required;                   // how many leading params must be given
};

// Runs `body` with the interpreter lock released, so that other Python
// threads go on meanwhile; the lock is taken back however `body` ends, before
// its result or its exception reaches the caller. `body` must not touch any
// Python object.
template <class F>
decltype(auto) without_gil(F&& body) {
  struct Unlocked {
    PyThreadState* state = PyEval_SaveThread();
    ~Unlocked() { PyEval_RestoreThread(state); }
  } unlocked;
  return body();
}

// Binds a call's arguments to the parameters: out[i] is a borrowed reference
// or nullptr when param i was not given. Raises TypeError in CPython's wording
// for missing, surplus, duplicated and unknown arguments.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, std::vector<PyObject*>& out);

// Converters: on failure they raise with the "argument '{}': " prefix and
// return nothing (as the fault's own type, or as its nearest base class when
// that type cannot be built from a message alone). `None` is never accepted here; callers that treat None as
// omitted check for it first.
std::optional<uint64_t> to_u64(PyObject* obj, const char* param);
std::optional<uint32_t> to_u32(PyObject* obj, const char* param);
std::optional<double> to_f64(PyObject* obj, const char* param);
std::optional<std::string> to_str(PyObject* obj, const char* param);
// A str, bytes or os.PathLike as the bytes the file system knows the file by
// (a str encoded as os.fsencode does), so that a name that is not UTF-8 still
// opens; kelv::show_path makes it text for messages.
std::optional<std::filesystem::path> to_path(PyObject* obj, const char* param);
// Raises TypeError "'{type}' object cannot be converted to '{want}'{detail}"
// with the argument prefix, as the converters word a value of the wrong kind.
void raise_kind(PyObject* obj, const char* want, const char* param, const char* detail = "");
// Re-raises the current exception with "argument '{}': " before its message,
// for conversions written outside this layer.
void prefix_argument(const char* param);
// A type's `__name__`, as messages show it; `unknown` when it cannot be had.
std::string type_name(PyTypeObject* type, const char* unknown = "object");
// Whether `obj` is an instance of `type`; raises TypeError otherwise, worded
// as the converters word a value of the wrong kind.
bool is_instance(PyObject* obj, PyTypeObject* type, const char* param);

// New Python values.
PyObject* new_str(std::string_view s);

// A new list of `items`, each made by `make` (a new reference or nullptr).
template <class T, class Make>
PyObject* new_list(const std::vector<T>& items, Make make) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* item = make(items[i]);
    // PyList_SetItem takes the item over, even when it fails.
    if (!item || PyList_SetItem(list, static_cast<Py_ssize_t>(i), item) != 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

// Heap types. `tp_new` of a class without a constructor raises
// "No constructor defined for {}".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Adds a type made from `spec` to the module under its short name; returns the
// type (a new reference kept by the caller for the process) or nullptr.
PyTypeObject* add_type(PyObject* module, PyType_Spec* spec);

// Storage for a C++ value inside a Python object.
template <class T>
struct Boxed {
  PyObject_HEAD
  T value;
};

template <class T, class... A>
PyObject* make_boxed(PyTypeObject* type, A&&... args) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (!obj) return nullptr;
  auto* box = reinterpret_cast<Boxed<T>*>(obj);
  try {
    new (&box->value) T(std::forward<A>(args)...);
  } catch (...) {
    // Leave the object unusable but safe to free: only tp_free runs.
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(obj);
    Py_DECREF(type);
    throw;
  }
  return obj;
}

// Adds a class whose objects box a T and that Python cannot construct: its
// documentation, read-only attributes and methods (each may be null; the
// tables must outlive the type). Returns the type as `add_type` does.
template <class T>
PyTypeObject* add_class(PyObject* module, const char* name, const char* doc,
                        PyGetSetDef* getters, PyMethodDef* methods = nullptr);

template <class T>
T& unbox(PyObject* obj) {
  return reinterpret_cast<Boxed<T>*>(obj)->value;
}

template <class T>
void dealloc_boxed(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  reinterpret_cast<Boxed<T>*>(obj)->value.~T();
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(obj);
  Py_DECREF(type);
}

template <class T>
PyTypeObject* add_class(PyObject* module, const char* name, const char* doc,
                        PyGetSetDef* getters, PyMethodDef* methods) {
  std::vector<PyType_Slot> slots = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<T>)},
  };
  if (doc) slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  if (getters) slots.push_back({Py_tp_getset, getters});
  if (methods) slots.push_back({Py_tp_methods, methods});
  slots.push_back({0, nullptr});
  PyType_Spec spec = {name, sizeof(Boxed<T>), 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return add_type(module, &spec);
}

}  // namespace py
