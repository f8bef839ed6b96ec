// razava.run: one run of a compiled program, without the interpreter lock.
#include <cstdlib>
#include <memory>
#include <utility>

#include "classes.h"
#include "functions.h"
#include "lib/kelv.h"

namespace py {

namespace {

// The diagnostic switches, each on when its variable is present whatever its
// value. Read while the interpreter lock is held: Python changes the
// environment only under the lock, so a run in a thread never reads it while
// it changes.
interp::Switches switches() {
  auto present = [](const char* name) { return std::getenv(name) != nullptr; };
  return {present("KELV_TRACE_ITER"), present("KELV_TRACE_EVICT"), present("KELV_DUMP_POOLS")};
}

}  // namespace

extern const char run_doc[] =
    "run(program)\n--\n\n"
    "`run(program)`: run it. The run does not hold the GIL, so runs in\n"
    "threads proceed in parallel.";

PyObject* run(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const Signature sig{"run", {"program"}, 1, 1};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    auto program = program_record(a[0], "program");
    if (!program) return nullptr;
    interp::Switches on = switches();
    auto report = without_gil([&] { return kelv::run_plan(program->plan, program->dir, on); });
    if (!report) return raise_value(report.error());
    return new_report(std::make_shared<const report::Report>(std::move(*report)));
  });
}

}  // namespace py
