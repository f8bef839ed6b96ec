// razava.Program: a compiled program. It holds its record through a shared
// pointer to const; a run keeps the record's plan alive and reads it without
// the interpreter lock while Python goes on using (or drops) the object. The
// record lowers its program at the first run and keeps the plan, so a sweep
// of many runs lowers once.
#include <memory>
#include <string>
#include <utility>

#include "bind.h"
#include "classes.h"
#include "lib/kelv.h"

namespace py {

namespace {

using Shared = std::shared_ptr<const ProgramRecord>;

// The type, made once when the module is imported.
PyTypeObject* g_type = nullptr;

PyObject* to_json(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* { return new_str(unbox<Shared>(self)->ir().to_json()); });
}

PyObject* from_json(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const Signature sig{"Program.from_json", {"s"}, 1, 1};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    auto text = to_str(a[0], "s");
    if (!text) return nullptr;
    auto program = ir::Program::from_json(*text);
    if (!program) return raise_value(program.error());
    // No base directory: a relative trace is read from the current one.
    return new_program(std::move(*program), std::nullopt);
  });
}

PyMethodDef methods[] = {
    {"to_json", to_json, METH_NOARGS, "to_json($self)\n--\n\nThe IR as JSON (`kelv ir`)."},
    {"from_json", with_keywords(from_json),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "from_json(s)\n--\n\n"
     "An IR read from JSON; it is validated, and a relative trace in it is\n"
     "read against the current directory."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc =
    "A compiled program: its IR, and the directory a relative trace is read\n"
    "against (the program file's, as `kelv run` does; none for text).";

}  // namespace

bool add_program(PyObject* module) {
  g_type = add_class<Shared>(module, "razava.Program", kDoc, nullptr, methods);
  return g_type != nullptr;
}

PyObject* new_program(ir::Program program, std::optional<std::filesystem::path> dir) {
  return make_boxed<Shared>(g_type, std::make_shared<const ProgramRecord>(std::move(program), std::move(dir)));
}

std::shared_ptr<const interp::Plan> ProgramRecord::plan() const {
  if (!plan_) plan_ = kelv::prepare_valid(program_);
  return plan_;
}

std::shared_ptr<const ProgramRecord> program_record(PyObject* obj, const char* param) {
  if (!is_instance(obj, g_type, param)) return nullptr;
  return unbox<Shared>(obj);
}

std::shared_ptr<const ProgramRecord> as_program(PyObject* obj) {
  return PyObject_TypeCheck(obj, g_type) ? unbox<Shared>(obj) : nullptr;
}

}  // namespace py
