// razava.Gauge: a view of one gauge row of a shared report. It keeps the
// report alive.
#include "bind.h"
#include "classes.h"
#include "fields.h"

namespace py {

namespace {

using report::GaugeReport;
using Point = std::pair<double, double>;

PyTypeObject* g_type = nullptr;

// Goes through the view's shared pointer to the row, so the result lives as long as the view in
// `self` does. The index must be below gauges.size(), since it is not checked.
const GaugeReport& row(PyObject* self) {
  const RowView& view = unbox<RowView>(self);
  return view.report->gauges[view.index];
}

template <auto Field>
constexpr getter get = field<row, Field>;

// times and values walk the same points in the same order, so their entries pair up by position.
// Points (0.0, 2.0) and (1.5, 3.0) give times [0.0, 1.5] and values [2.0, 3.0].
PyObject* times(PyObject* self, void*) {
  return guard([&] { return new_list(row(self).points, [](const Point& p) { return value(p.first); }); });
}
PyObject* values(PyObject* self, void*) {
  return guard([&] { return new_list(row(self).points, [](const Point& p) { return value(p.second); }); });
}

// `times` and `values` have getters of their own because each takes one half of every pair in
// `points`, which get<> cannot do: it converts a whole field.
PyGetSetDef getters[] = {
    attribute("name", get<&GaugeReport::name>),
    attribute("mean", get<&GaugeReport::mean>, "Time average over `[warmup, end]`."),
    attribute("ci", get<&GaugeReport::ci>, "Batch-means 95 % half-width over 20 equal windows."),
    attribute("min", get<&GaugeReport::min>),
    attribute("max", get<&GaugeReport::max>),
    attribute("times", times),
    attribute("values", values),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kDoc =
    "One gauge: its statistics as `kelv run --json` prints them, and its\n"
    "change points as `kelv run --dump` writes them (`times`, `values`; each\n"
    "access makes a new list).";

}  // namespace

bool add_gauge(PyObject* module) {
  g_type = add_class<RowView>(module, "razava.Gauge", kDoc, getters);
  return g_type != nullptr;
}

PyObject* new_gauge(RowView view) { return make_boxed<RowView>(g_type, std::move(view)); }

}  // namespace py
