// The module's functions, registered in python/module.cpp's table: each
// entry point and its documentation (with CPython's text signature).
#pragma once

#include "bind.h"

namespace py {

PyObject* compile(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char compile_doc[];

PyObject* run(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char run_doc[];

PyObject* read_trace(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char read_trace_doc[];

PyObject* draw(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char draw_doc[];

}  // namespace py
