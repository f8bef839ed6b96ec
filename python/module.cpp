// The extension module `razava`: its classes, functions and attributes, in the
// order they are registered. The module keeps no state of its own.
#include "bind.h"
#include "classes.h"
#include "functions.h"
#include "ir/program.h"

namespace {

constexpr long kIrVersion = ir::IR_VERSION;
constexpr long kReportVersion = 1;
constexpr const char* kVersion = "0.1.7-dev.3";

PyMethodDef functions[] = {
    {"read_trace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py::read_trace)),
     METH_VARARGS | METH_KEYWORDS, py::read_trace_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "razava", "", -1, nullptr,
                          nullptr,               nullptr,  nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_razava() {
  if (!py::init_panic()) return nullptr;
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  bool ok = py::add_rng(module) && PyModule_AddFunctions(module, functions) == 0 &&
            PyModule_AddIntConstant(module, "IR_VERSION", kIrVersion) == 0 &&
            PyModule_AddIntConstant(module, "REPORT_VERSION", kReportVersion) == 0 &&
            PyModule_AddStringConstant(module, "__version__", kVersion) == 0;
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
