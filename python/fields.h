// The getters of the result classes. Each converts one field of a report row
// into a new Python value on every access; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bind.h"
#include "engine/report.h"

namespace py {

inline PyObject* value(double v) { return PyFloat_FromDouble(v); }
inline PyObject* value(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject* value(uint32_t v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* value(bool v) { return PyBool_FromLong(v); }
inline PyObject* value(const std::string& v) { return new_str(v); }
inline PyObject* value(report::ClaimKind v) { return new_str(report::name(v)); }
inline PyObject* value(report::ClaimResult v) { return new_str(report::name(v)); }
// (queue, need)
inline PyObject* value(const report::OverCap& v) {
  return Py_BuildValue("(Nd)", new_str(v.queue), v.need);
}
template <class T>
PyObject* value(const std::optional<T>& v) {
  return v ? value(*v) : Py_NewRef(Py_None);
}

// The getter of field `Field` of the row that `Row(self)` gives.
template <auto Row, auto Field>
PyObject* field(PyObject* self, void*) {
  return value(Row(self).*Field);
}

// A read-only attribute with its documentation (none when null).
constexpr PyGetSetDef attribute(const char* name, getter get, const char* doc = nullptr) {
  return {name, get, nullptr, doc, nullptr};
}

}  // namespace py
