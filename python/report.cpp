// razava.Report: a run's report, in shared immutable storage. Its dict
// getters and lookups make views (`Observe`, `Gauge`, `Claim`) that share the
// report, and copies of stage and pool rows (`Stage`, `Pool`).
#include <string>
#include <vector>

#include "bind.h"
#include "classes.h"
#include "fields.h"

namespace py {

namespace {

using report::Report;

PyTypeObject* g_type = nullptr;

// Returns the shared pointer inside the box by reference. Copying it into a RowView is what makes
// a view a further owner of the report.
const SharedReport& shared(PyObject* self) { return unbox<SharedReport>(self); }
// Dereferences without a test, so new_report must be given a pointer that is not null.
const Report& report_of(PyObject* self) { return *shared(self); }

template <auto Field>
constexpr getter get = field<report_of, Field>;

// The version is a constant of the library and not a member of Report, so it cannot go through
// get<>.
PyObject* kelv_version(PyObject*, void*) { return new_str(report::kVersion); }

// A new dict of every row of `rows` by name, each a new view made by `make`.
template <class Row>
PyObject* views(PyObject* self, const std::vector<Row>& rows, bool client,
                PyObject* (*make)(RowView)) {
  // `client` is passed on in every view and must be true exactly when `rows` is the report's
  // client list, since Observe picks its list by that flag.
  return guard([&]() -> PyObject* {
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      PyObject* view = make(RowView{shared(self), i, client});
      // The name is made only if the view was. Calling on after a failed make would run Python
      // code with an exception already pending.
      PyObject* name = view ? new_str(rows[i].name) : nullptr;
      // A repeated name replaces the earlier view: rows a, b, a give two keys, with "a" standing
      // for index 2. The lookup by name returns the first match instead, index 0.
      bool ok = name && PyDict_SetItem(dict, name, view) == 0;
      // PyDict_SetItem takes references of its own, so both of ours are dropped whether it
      // succeeded or not. Either may be null here, hence the X forms.
      Py_XDECREF(name);
      Py_XDECREF(view);
      if (!ok) {
        // A partly filled dict is never returned. Dropping it also releases the views already
        // stored in it.
        Py_DECREF(dict);
        return nullptr;
      }
    }
    return dict;
  });
}

PyObject* observes(PyObject* self, void*) {
  return views(self, report_of(self).observes, false, new_observe);
}
// The same maker as for observes, but with the flag set. With false here, the views would read
// rows of `observes` at indices counted in `client`.
PyObject* client(PyObject* self, void*) {
  return views(self, report_of(self).client, true, new_observe);
}
PyObject* gauges(PyObject* self, void*) {
  return views(self, report_of(self).gauges, false, new_gauge);
}
PyObject* claims(PyObject* self, void*) {
  return views(self, report_of(self).claims, false, new_claim);
}

// New copies of the rows `rows` points at.
template <class Row>
PyObject* copies(const std::vector<const Row*>& rows, PyObject* (*make)(const Row&)) {
  // The pointers must not be null, and they need to be good only during this call because each row
  // is copied. There is no guard here: the callers run inside the one in lookup.
  return new_list(rows, [&](const Row* row) { return make(*row); });
}

// A list and not a dict, because replicas share one name and a dict would keep just the last of
// them. Each access copies every row again.
PyObject* stages(PyObject* self, void*) {
  return guard([&] { return new_list(report_of(self).stages, new_stage); });
}
PyObject* pools(PyObject* self, void*) {
  return guard([&] { return new_list(report_of(self).pools, new_pool); });
}

PyObject* json(PyObject* self, PyObject*) {
  return guard([&] { return new_str(report_of(self).json()); });
}

// Runs a lookup method: binds its one argument `name` (a str) and hands it to
// `find`.
template <class Find>
PyObject* lookup(const char* method, PyObject* args, PyObject* kwargs, Find find) {
  // `find` runs inside this guard too, so the lookup methods need none of their own. It is called
  // before lookup returns, which is why their lambdas may capture by reference.
  return guard([&]() -> PyObject* {
    const Signature sig{method, {"name"}, 1, 1};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    auto name = to_str(a[0], "name");
    // to_str has raised already when it gives nothing, so null is returned as it is.
    if (!name) return nullptr;
    return find(*name);
  });
}

// A view of the first row of `rows` named `name`, or None.
template <class Row>
PyObject* first_view(PyObject* self, const std::vector<Row>& rows, const std::string& name,
                     PyObject* (*make)(RowView)) {
  // A linear scan with an exact comparison. The flag is fixed to false, so this must not be given
  // the client rows: their indices would be applied to `observes`.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name == name) return make(RowView{shared(self), i, false});
  // A missing name is an answer and not an error. Returning nullptr here would tell CPython that
  // an exception is set.
  return Py_NewRef(Py_None);
}

PyObject* gauge(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.gauge", args, kwargs, [&](const std::string& name) {
    return first_view(self, report_of(self).gauges, name, new_gauge);
  });
}
PyObject* claim(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.claim", args, kwargs, [&](const std::string& name) {
    return first_view(self, report_of(self).claims, name, new_claim);
  });
}
// The program's observations only: the client measures are not searched.
PyObject* observe(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.observe", args, kwargs, [&](const std::string& name) {
    return first_view(self, report_of(self).observes, name, new_observe);
  });
}

// A copy of the row, or None.
template <class Row>
PyObject* copy_or_none(const Row* row, PyObject* (*make)(const Row&)) {
  // The null test comes first because `make` takes a reference. The row is copied, so the object
  // returned does not depend on the report.
  return row ? make(*row) : Py_NewRef(Py_None);
}

PyObject* stage(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.stage", args, kwargs, [&](const std::string& name) {
    return copy_or_none(report_of(self).stage(name), new_stage);
  });
}
// When no row matches, the result is an empty list and not None, so a caller can loop over it
// untested. Use stage for a single row or None.
PyObject* stages_named(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.stages_named", args, kwargs, [&](const std::string& name) {
    return copies(report_of(self).stages_named(name), new_stage);
  });
}
PyObject* pool(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.pool", args, kwargs, [&](const std::string& name) {
    return copy_or_none(report_of(self).pool(name), new_pool);
  });
}
PyObject* pools_named(PyObject* self, PyObject* args, PyObject* kwargs) {
  return lookup("Report.pools_named", args, kwargs, [&](const std::string& name) {
    return copies(report_of(self).pools_named(name), new_pool);
  });
}

// The entries with a function of their own build a new dict or list on every access, except
// `kelv_version`, which makes a string. Code that reads `observes` in a loop should bind it once.
PyGetSetDef getters[] = {
    attribute("horizon", get<&Report::horizon>),
    attribute("end", get<&Report::end>),
    attribute("warmup", get<&Report::warmup>),
    attribute("seed", get<&Report::seed>),
    attribute("events", get<&Report::events>),
    attribute("arrivals", get<&Report::arrivals>),
    attribute("ended", get<&Report::ended>),
    attribute("turns", get<&Report::turns>),
    attribute("mean_live", get<&Report::mean_live>),
    attribute("kelv_version", kelv_version,
              "The kelv that ran (`__version__`), as `kelv run --json` records it."),
    attribute("observes", observes, "The observations by name, in the program's order."),
    attribute("client", client,
              "What each turn's client saw: `ttft`, `tpot` and `response`, in\n"
              "that order, whatever the program observes."),
    attribute("gauges", gauges, "The gauges by name, in the program's order."),
    attribute("claims", claims, "The claims by name, in the program's order."),
    attribute("stages", stages,
              "One row per stage (a replicated stage has a row per replica, under\n"
              "one name)."),
    attribute("pools", pools),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr int kLookup = METH_VARARGS | METH_KEYWORDS;

// `json` takes no arguments and has the plain two-argument form, so it is stored directly. The
// lookups take keywords and need both with_keywords and the kLookup flags.
PyMethodDef methods[] = {
    {"json", json, METH_NOARGS, "json($self)\n--\n\nThe summary `kelv run --json` prints."},
    {"gauge", with_keywords(gauge), kLookup,
     "gauge($self, name)\n--\n\nThe gauge `name`, or `None` (`kelv::Report::gauge`)."},
    {"claim", with_keywords(claim), kLookup,
     "claim($self, name)\n--\n\nThe claim `name`, or `None` (`kelv::Report::claim`)."},
    {"observe", with_keywords(observe), kLookup,
     "observe($self, name)\n--\n\nThe observation `name`, or `None` (`kelv::Report::observe`)."},
    {"stage", with_keywords(stage), kLookup,
     "stage($self, name)\n--\n\nThe first stage named `name`, or `None`."},
    {"stages_named", with_keywords(stages_named), kLookup,
     "stages_named($self, name)\n--\n\n"
     "Every row of the stage `name`: a replicated stage's members, in\n"
     "index order."},
    {"pool", with_keywords(pool), kLookup,
     "pool($self, name)\n--\n\nThe first pool named `name`, or `None`."},
    {"pools_named", with_keywords(pools_named), kLookup,
     "pools_named($self, name)\n--\n\n"
     "Every row of the pool `name`: a pool array's members, in index\n"
     "order."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc =
    "What a run reports: the fields of `kelv run --json`, by the same names\n"
    "(`REPORT_VERSION`), with each observation's samples.";

}  // namespace

bool add_report(PyObject* module) {
  // The boxed type here must match the one in shared() and new_report: unbox is told the type by
  // its caller, so all three have to change together.
  g_type = add_class<SharedReport>(module, "razava.Report", kDoc, getters, methods);
  return g_type != nullptr;
}

// Takes the pointer by value and moves it into the box, so the Python object becomes one owner
// among those that may already share the report.
PyObject* new_report(SharedReport report) {
  return make_boxed<SharedReport>(g_type, std::move(report));
}

}  // namespace py
