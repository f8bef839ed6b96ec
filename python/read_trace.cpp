// razava.read_trace: a trace file's sessions, read as a replay reads them.
#include "functions.h"
#include "lib/kelv.h"

namespace py {

namespace {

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

}  // namespace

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
    auto corpus = kelv::read_trace(*path);
    if (!corpus) return raise_value(corpus.error());
    return new_list(corpus->sessions, [](const trace::TraceSession& session) {
      return new_list(session.turns, [](const trace::Turn& t) {
        return Py_BuildValue("(dddd)", t.new_, t.out, t.think, t.forced);
      });
    });
  });
}

}  // namespace py
