// razava.run: one run of a compiled program, without the interpreter lock
// but for the moments in which a run in the main thread lets Python handle
// the signals that came.
#include <cstdlib>
#include <memory>
#include <optional>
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

// Python runs signal handlers in its main thread only. A run there asks now
// and then whether to stop: it takes the lock for the moment of the
// question and lets Python run the handlers of the signals that came; when
// one raises (SIGINT raises KeyboardInterrupt), the run stops and `run`
// raises that exception. The exception waits in the thread's state, which
// the run holds on to while the lock is released.
struct Signals {
  PyThreadState* thread;
  bool raised = false;
};

bool handler_raised(void* context) {
  Signals& signals = *static_cast<Signals*>(context);
  PyEval_RestoreThread(signals.thread);
  signals.raised = PyErr_CheckSignals() != 0;
  signals.thread = PyEval_SaveThread();
  return signals.raised;
}

// Whether the calling thread is Python's main thread (a child forked from
// another thread has that one as its main thread); none with an exception
// set when it cannot be told.
std::optional<bool> in_main_thread() {
  PyObject* threading = PyImport_ImportModule("threading");
  if (!threading) return std::nullopt;
  PyObject* main = PyObject_CallMethod(threading, "main_thread", nullptr);
  Py_DECREF(threading);
  if (!main) return std::nullopt;
  PyObject* ident = PyObject_GetAttrString(main, "ident");
  Py_DECREF(main);
  if (!ident) return std::nullopt;
  unsigned long id = PyLong_AsUnsignedLong(ident);
  Py_DECREF(ident);
  if (id == static_cast<unsigned long>(-1) && PyErr_Occurred()) return std::nullopt;
  return id == PyThread_get_thread_ident();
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
    std::optional<bool> main = in_main_thread();
    if (!main) return nullptr;
    // A run in another thread never takes the lock before its end, so that
    // runs in threads go on in parallel as before.
    Signals signals{PyThreadState_Get()};
    interp::StopCheck stop;
    if (*main) stop = {handler_raised, &signals};
    // Lowered, at a program's first run, while the lock is held.
    std::shared_ptr<const interp::Plan> plan = program->plan();
    auto report = without_gil([&] { return kelv::run_plan(std::move(plan), program->dir(), on, stop); });
    if (signals.raised) return nullptr;  // the handler's exception, and no report
    if (!report) return raise_value(report.error());
    return new_report(std::make_shared<const report::Report>(std::move(*report)));
  });
}

}  // namespace py
