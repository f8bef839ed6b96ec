// The extension module `razava`: its classes, functions and attributes, in the
// order they are registered. The module keeps no state of its own.
#include "bind.h"
#include "classes.h"
#include "functions.h"
#include "engine/report.h"
#include "ir/program.h"

namespace {

// A PyMethodDef slot is typed for a function of two arguments, and these take three, hence
// with_keywords. METH_KEYWORDS must stay with it, as it makes CPython pass the third argument.
PyMethodDef functions[] = {
    {"compile", py::with_keywords(py::compile), METH_VARARGS | METH_KEYWORDS, py::compile_doc},
    {"run", py::with_keywords(py::run), METH_VARARGS | METH_KEYWORDS, py::run_doc},
    {"read_trace", py::with_keywords(py::read_trace),
     METH_VARARGS | METH_KEYWORDS, py::read_trace_doc},
    {"draw", py::with_keywords(py::draw), METH_VARARGS | METH_KEYWORDS, py::draw_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The size -1 tells CPython that the module relies on global state, which fits the g_type pointers
// that the class files keep.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "razava", "", -1, nullptr,
                          nullptr,               nullptr,  nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_razava() {
  // Runs before the module object exists, so a failure here leaves nothing to release.
  if (!py::init_panic()) return nullptr;
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  // The chain stops at the first step that fails. The classes come before the functions, so each
  // g_type is set by the time a function can make an object.
  bool ok = py::add_program(module) && py::add_rng(module) && py::add_report(module) &&
            py::add_observe(module) && py::add_gauge(module) && py::add_claim(module) &&
            py::add_stage(module) && py::add_pool(module) &&
            PyModule_AddFunctions(module, functions) == 0 &&
            PyModule_AddIntConstant(module, "IR_VERSION", ir::IR_VERSION) == 0 &&
            PyModule_AddIntConstant(module, "REPORT_VERSION", report::REPORT_VERSION) == 0 &&
            PyModule_AddStringConstant(module, "__version__", report::kVersion.data()) == 0;
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
