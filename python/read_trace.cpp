// razava.read_trace: a trace file's sessions, read as a replay reads them.
#include "functions.h"
#include "lib/kelv.h"

namespace py {

extern const char read_trace_doc[] =
    "read_trace(path)\n--\n\n"
    "`read_trace(path)`: a trace's sessions, each a list of its turns\n"
    "`(new, out, think, forced)`: the corpus a replay draws its sessions\n"
    "from, read as a replay reads it. A relative path is read from the\n"
    "current directory.";

PyObject* read_trace(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const Signature sig{"read_trace", {"path"}, 1, 1};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    auto path = to_path(a[0], "path");
    if (!path) return nullptr;
    // The error is returned as a value and becomes a Python exception on the next line, so
    // `corpus` is read only when it holds sessions.
    auto corpus = kelv::read_trace(*path);
    if (!corpus) return raise_value(corpus.error());
    // One outer entry per session and one tuple per turn: sessions of two turns and one turn give
    // [[t, t], [t]].
    return new_list(corpus->sessions, [](const trace::TraceSession& session) {
      return new_list(session.turns, [](const trace::Turn& t) {
        // Each "d" takes a double from a variadic call that converts no integers, so the four
        // fields must stay floating point.
        return Py_BuildValue("(dddd)", t.new_, t.out, t.think, t.forced);
      });
    });
  });
}

}  // namespace py
