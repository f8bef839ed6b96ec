// razava.Observe: a view of one observation row of a shared report, the
// program's or the client's. It keeps the report alive.
#include "bind.h"
#include "classes.h"
#include "fields.h"

namespace py {

namespace {

using report::ObserveReport;

PyTypeObject* g_type = nullptr;

// `client` chooses the list that `index` counts in: index 0 is client[0] when it is set and
// observes[0] when it is not. The code that makes the view must therefore set both from the same
// list, because nothing here can tell a mismatch.
const ObserveReport& row(PyObject* self) {
  const RowView& view = unbox<RowView>(self);
  return (view.client ? view.report->client : view.report->observes)[view.index];
}

template <auto Field>
constexpr getter get = field<row, Field>;

// A new list of one component of every sample.
template <class Component>
PyObject* samples(PyObject* self, Component component) {
  // `component` must return a new reference for each mark, as the value overloads do.
  return guard([&] { return new_list(row(self).marks, component); });
}

// Reads the row's `samples` vector, whereas times, sessions and turns read `marks`. A change to
// one of the two vectors does not show in the getters of the other.
PyObject* values(PyObject* self, void*) {
  return guard([&] { return new_list(row(self).samples, [](double x) { return value(x); }); });
}
PyObject* times(PyObject* self, void*) {
  return samples(self, [](const report::Mark& m) { return value(m.time); });
}
PyObject* sessions(PyObject* self, void*) {
  return samples(self, [](const report::Mark& m) { return value(m.session); });
}
PyObject* turns(PyObject* self, void*) {
  return samples(self, [](const report::Mark& m) { return value(m.turn); });
}

// The Python attribute `samples` is served by the function `values`. The C++ template `samples` is
// the shared helper behind the three attributes that read marks, and is not a getter itself.
PyGetSetDef getters[] = {
    attribute("name", get<&ObserveReport::name>),
    attribute("count", get<&ObserveReport::count>),
    attribute("mean", get<&ObserveReport::mean>),
    attribute("ci", get<&ObserveReport::ci>, "Batch-means 95 % half-width (+inf below 40 samples)."),
    attribute("cv2", get<&ObserveReport::cv2>),
    attribute("p99", get<&ObserveReport::p99>),
    attribute("samples", values),
    attribute("times", times),
    attribute("sessions", sessions),
    attribute("turns", turns),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kDoc =
    "One observation, the program's or the client's: its statistics as `kelv\n"
    "run --json` prints them, and its samples as `kelv run --dump` writes\n"
    "them. Each access to `samples`, `times`, `sessions` or `turns` makes a\n"
    "new list: bind it once.";

}  // namespace

bool add_observe(PyObject* module) {
  g_type = add_class<RowView>(module, "razava.Observe", kDoc, getters);
  return g_type != nullptr;
}

PyObject* new_observe(RowView view) { return make_boxed<RowView>(g_type, std::move(view)); }

}  // namespace py
