#include "bind.h"

#include <cstring>

namespace py {

namespace {

PyObject* g_panic = nullptr;

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as CPython lists missing names.
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += std::string("'") + names[i] + "'";
  }
  return out;
}

}  // namespace

// Re-raises the current exception with "argument '{}': " before its message,
// as an exception of the same type when the type can be built from a message
// alone, else of its nearest base class that can: a UnicodeEncodeError (a str
// that UTF-8 cannot encode) needs its encoding, object and range, and becomes
// a UnicodeError; an exception of the caller's own with a constructor of its
// own becomes the first of its bases that takes the message.
void prefix_argument(const char* param) {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  Py_XDECREF(trace);
  // The message as a str, so that whatever it quotes stays as it was.
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  if (!text) {
    PyErr_Clear();
    text = PyUnicode_FromString("");
  }
  Py_XDECREF(value);
  PyObject* message = text ? PyUnicode_FromFormat("argument '%s': %U", param, text) : nullptr;
  Py_XDECREF(text);
  PyObject* mro = message ? PyObject_GetAttrString(type, "__mro__") : nullptr;
  Py_XDECREF(type);
  PyObject* error = nullptr;
  Py_ssize_t n = mro ? PyTuple_Size(mro) : 0;
  for (Py_ssize_t i = 0; i < n && !error; ++i) {
    PyObject* base = PyTuple_GetItem(mro, i);
    if (PyObject_IsSubclass(base, PyExc_BaseException) != 1) continue;
    error = PyObject_CallFunctionObjArgs(base, message, nullptr);
    if (!error) PyErr_Clear();
  }
  Py_XDECREF(mro);
  Py_XDECREF(message);
  if (!error) {
    // Only a failed allocation gets here: BaseException takes any message.
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return;
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
}

std::string type_name(PyTypeObject* type, const char* unknown) {
  std::string name = unknown;
  if (PyObject* n = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__")) {
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(n, nullptr)) name = utf8;
    Py_DECREF(n);
  }
  PyErr_Clear();
  return name;
}

bool init_panic() {
  if (g_panic) return true;
  g_panic = PyErr_NewExceptionWithDoc(
      "razava.PanicException",
      "An internal failure of razava (a broken invariant), not an error in the input.",
      PyExc_BaseException, nullptr);
  return g_panic != nullptr;
}

PyObject* panic_type() { return g_panic; }

namespace {

// Raises `type` with the whole message: a NUL byte inside it must not cut it
// short, and bytes that are not UTF-8 are replaced rather than lost.
PyObject* raise_with(PyObject* type, const std::string& message) {
  if (PyObject* text = new_str(message)) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  return nullptr;
}

}  // namespace

PyObject* raise_value(const std::string& message) { return raise_with(PyExc_ValueError, message); }

PyObject* raise_type(const std::string& message) { return raise_with(PyExc_TypeError, message); }

PyObject* raise_panic(const std::string& message) {
  return raise_with(g_panic ? g_panic : PyExc_SystemError, message);
}

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, std::vector<PyObject*>& out) {
  const size_t n = sig.params.size();
  out.assign(n, nullptr);
  const std::string fn = std::string(sig.name) + "()";
  Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  if (given < 0) return false;
  if (static_cast<size_t>(given) > sig.positional) {
    std::string takes;
    size_t lowest = std::min(sig.required, sig.positional);
    if (lowest == sig.positional)
      takes = std::to_string(sig.positional) + " positional argument" +
              (sig.positional == 1 ? "" : "s");
    else
      takes = "from " + std::to_string(lowest) + " to " + std::to_string(sig.positional) +
              " positional arguments";
    raise_type(fn + " takes " + takes + " but " + std::to_string(given) +
               (given == 1 ? " was" : " were") + " given");
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<size_t>(i)] = PyTuple_GetItem(args, i);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        raise_type(fn + " keywords must be strings");
        return false;
      }
      // Compared as given: a name that UTF-8 cannot encode is unknown like
      // any other, and the message shows it as it was written.
      size_t slot = n;
      for (size_t i = 0; i < n; ++i)
        if (PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) slot = i;
      if (slot == n) {
        if (PyObject* message = PyUnicode_FromFormat(
                "%s got an unexpected keyword argument '%U'", fn.c_str(), key)) {
          PyErr_SetObject(PyExc_TypeError, message);
          Py_DECREF(message);
        }
        return false;
      }
      if (out[slot]) {
        raise_type(fn + " got multiple values for argument '" + sig.params[slot] + "'");
        return false;
      }
      out[slot] = value;
    }
  }
  std::vector<const char*> missing_pos, missing_kw;
  for (size_t i = 0; i < sig.required; ++i)
    if (!out[i]) (i < sig.positional ? missing_pos : missing_kw).push_back(sig.params[i]);
  auto missing = [&](const std::vector<const char*>& names, const char* kind) {
    raise_type(fn + " missing " + std::to_string(names.size()) + " required " + kind +
               " argument" + (names.size() == 1 ? "" : "s") + ": " + name_list(names));
  };
  if (!missing_pos.empty()) {
    missing(missing_pos, "positional");
    return false;
  }
  if (!missing_kw.empty()) {
    missing(missing_kw, "keyword-only");
    return false;
  }
  return true;
}

std::optional<uint64_t> to_u64(PyObject* obj, const char* param) {
  PyObject* index = PyNumber_Index(obj);
  if (!index) {
    prefix_argument(param);
    return std::nullopt;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    prefix_argument(param);
    return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

std::optional<uint32_t> to_u32(PyObject* obj, const char* param) {
  auto v = to_u64(obj, param);
  if (!v) return std::nullopt;
  if (*v > 0xFFFFFFFFULL) {
    PyErr_SetString(PyExc_OverflowError, "int too big to convert");
    prefix_argument(param);
    return std::nullopt;
  }
  return static_cast<uint32_t>(*v);
}

std::optional<double> to_f64(PyObject* obj, const char* param) {
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    prefix_argument(param);
    return std::nullopt;
  }
  return v;
}

void raise_kind(PyObject* obj, const char* want, const char* param, const char* detail) {
  std::string message = "'";
  message += type_name(Py_TYPE(obj));
  message += "' object cannot be converted to '";
  message += want;
  message += "'";
  message += detail;
  raise_type(message);
  prefix_argument(param);
}

std::optional<std::string> to_str(PyObject* obj, const char* param) {
  if (!PyUnicode_Check(obj)) {
    raise_kind(obj, "str", param);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!utf8) {
    prefix_argument(param);
    return std::nullopt;
  }
  return std::string(utf8, static_cast<size_t>(size));
}

std::optional<std::filesystem::path> to_path(PyObject* obj, const char* param) {
  PyObject* fs = PyOS_FSPath(obj);
  // A str holds undecodable name bytes as lone surrogates, which the file
  // system encoding gives back as they were.
  PyObject* bytes = !fs                  ? nullptr
                    : PyUnicode_Check(fs) ? PyUnicode_EncodeFSDefault(fs)
                                          : Py_NewRef(fs);
  Py_XDECREF(fs);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!bytes || PyBytes_AsStringAndSize(bytes, &data, &size) != 0) {
    Py_XDECREF(bytes);
    prefix_argument(param);
    return std::nullopt;
  }
  std::filesystem::path out(std::string(data, static_cast<size_t>(size)));
  Py_DECREF(bytes);
  return out;
}

bool is_instance(PyObject* obj, PyTypeObject* type, const char* param) {
  if (PyObject_TypeCheck(obj, type)) return true;
  raise_kind(obj, type_name(type).c_str(), param);
  return false;
}

PyObject* new_str(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  return raise_type("No constructor defined for " + type_name(type));
}

PyTypeObject* add_type(PyObject* module, PyType_Spec* spec) {
  PyObject* type = PyType_FromSpec(spec);
  if (!type) return nullptr;
  const char* dot = std::strrchr(spec->name, '.');
  const char* short_name = dot ? dot + 1 : spec->name;
  Py_INCREF(type);
  if (PyModule_AddObject(module, short_name, type) < 0) {
    Py_DECREF(type);
    Py_DECREF(type);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace py
