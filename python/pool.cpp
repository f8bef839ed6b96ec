// razava.Pool: a copy of one pool row of a report (one member of a pool
// family), which does not keep the report alive.
#include "bind.h"
#include "classes.h"
#include "fields.h"

namespace py {

namespace {

using report::PoolReport;

// Set by add_pool at import and used by new_pool for every object it makes, so new_pool must not
// be called before add_pool has succeeded.
PyTypeObject* g_type = nullptr;

// The box holds the PoolReport itself and not a RowView, so there is no index or shared pointer to
// follow. The reference is valid while `self` lives, whatever becomes of the report the row came
// from.
const PoolReport& row(PyObject* self) { return unbox<PoolReport>(self); }

// Binds this file's row() to the shared field getter, so an attribute needs no function of its
// own. The field's type must have a value overload in fields.h, or the table below does not
// compile.
template <auto Field>
constexpr getter get = field<row, Field>;

// An optional field comes out as None when it is empty and as its plain value otherwise, so an
// index of 0 is the integer 0 and must be told apart from None with `is None`. `over_cap` has a
// compound value, given as the tuple (queue, need).
PyGetSetDef getters[] = {
    attribute("name", get<&PoolReport::name>),
    attribute("index", get<&PoolReport::index>,
              "The member's index in a pool array (`kvD[1]`), `None` for a single\n"
              "pool."),
    attribute("mean_used", get<&PoolReport::mean_used>),
    attribute("mean_cached", get<&PoolReport::mean_cached>),
    attribute("mean_queue", get<&PoolReport::mean_queue>),
    attribute("mean_holders", get<&PoolReport::mean_holders>),
    attribute("mean_wait", get<&PoolReport::mean_wait>),
    attribute("admissions", get<&PoolReport::admissions>),
    attribute("evicted_entries", get<&PoolReport::evicted_entries>),
    attribute("evicted_units", get<&PoolReport::evicted_units>),
    attribute("preemptions", get<&PoolReport::preemptions>),
    attribute("spills", get<&PoolReport::spills>),
    attribute("rejected", get<&PoolReport::rejected>),
    attribute("stuck", get<&PoolReport::stuck>,
              "Sessions preempted a second time without progress past their\n"
              "previous preemption: a livelock the run would otherwise hide."),
    attribute("over_cap", get<&PoolReport::over_cap>,
              "The run ended with the head of a queue asking this pool for more\n"
              "than its cap: the queue's pool and what the head asks. A hold whose\n"
              "units or `reserve` read the deployment's state is not rejected when\n"
              "it joins the queue, and waits (#364)."),
    attribute("growing_at_end", get<&PoolReport::growing_at_end>,
              "Holds waiting to grow in this pool when the run ends: a growth that\n"
              "did not fit and that the pool's `preempt` did not make room for\n"
              "waits, for room another holder may free (#238)."),
    attribute("growing_stalled", get<&PoolReport::growing_stalled>,
              "Every session with an allocation in this pool is one of those\n"
              "waiting to grow in it: none will free room, so they wait for ever\n"
              "(a hold around one on the same pool, or holders waiting on each\n"
              "other)."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

bool add_pool(PyObject* module) {
  g_type = add_class<PoolReport>(module, "razava.Pool", nullptr, getters);
  return g_type != nullptr;
}

// `row` is a const reference, so the box gets a copy, strings included. The caller's row may be
// destroyed as soon as this returns.
PyObject* new_pool(const PoolReport& row) { return make_boxed<PoolReport>(g_type, row); }

}  // namespace py
