// razava.Stage: a copy of one stage row of a report (one member of a stage
// family), which does not keep the report alive.
#include "bind.h"
#include "classes.h"
#include "fields.h"

namespace py {

namespace {

using report::StageReport;

// Set by `add_stage` and read by `new_stage`, so the class must be added to the module before the
// first row is wrapped; until then it is null.
PyTypeObject* g_type = nullptr;

// Gives a reference into the Python object itself, not a copy, so it is good only while `self` is
// alive. It is a function of its own so that it can be a template argument of `field`.
const StageReport& row(PyObject* self) { return unbox<StageReport>(self); }

// Makes one plain C getter for each member at compile time: `get<&StageReport::index>` is `field`
// instantiated with `row`, which finds the record, and the pointer to `index`, which picks the
// member. No closure data is needed to tell the getters apart.
template <auto Field>
constexpr getter get = field<row, Field>;

// A member of StageReport is visible in Python only through an entry here, so a new one needs its
// line. The name and the member pointer are paired by hand, and the compiler does not notice when
// they disagree. The type refers to this table after it is made, so it must stay in static
// storage, and the entry of nulls must stay last because it marks the end.
PyGetSetDef getters[] = {
    attribute("name", get<&StageReport::name>),
    attribute("index", get<&StageReport::index>,
              "The member's index in a stage array (`rep[1]`), `None` for a single\n"
              "stage."),
    attribute("mean_number", get<&StageReport::mean_number>,
              "Time-average jobs present (waiting and in service)."),
    attribute("utilization", get<&StageReport::utilization>,
              "Fraction of time with at least one job present; on a shared stage,\n"
              "the time-average capacity its flows carry (`Σ rate / φ`)."),
    attribute("completed", get<&StageReport::completed>),
    attribute("throughput", get<&StageReport::throughput>),
    attribute("mean_wait", get<&StageReport::mean_wait>),
    attribute("mean_service", get<&StageReport::mean_service>),
    attribute("iterations", get<&StageReport::iterations>,
              "Step stages: iterations run (0 otherwise)."),
    attribute("prefill_only", get<&StageReport::prefill_only>,
              "Step stages: the fraction of the measured time an iteration of\n"
              "prefill only, of decodes only, or of both was running (0 otherwise;\n"
              "the rest of the time the engine was idle)."),
    attribute("decode_only", get<&StageReport::decode_only>),
    attribute("mixed", get<&StageReport::mixed>),
    attribute("mean_decodes", get<&StageReport::mean_decodes>,
              "Step stages: time-average decodes in the running iteration (0 while\n"
              "none runs)."),
    attribute("mean_decode_batch", get<&StageReport::mean_decode_batch>,
              "Step stages: the decodes of an iteration that carried any, and its\n"
              "duration, averaged over such iterations started after warm-up (NaN\n"
              "otherwise): the batch a decode is in and the step it waits for."),
    attribute("mean_decode_step", get<&StageReport::mean_decode_step>),
    attribute("mean_itl", get<&StageReport::mean_itl>,
              "Step stages: the gaps between a turn's successive tokens (a session's\n"
              "tokens with the same `turn_no`) that end on this stage after warm-up,\n"
              "wherever the earlier token was: their mean, and their median and\n"
              "99th percentile within 0.5 % (NaN without any). A turn's tokens are\n"
              "its decodes' and its prefills' ends; a prefill's end is the next\n"
              "token after a decode, or after a preemption on the previous token's\n"
              "stage, and its gap holds the preemption; otherwise it is the first,\n"
              "and replaces any before it (a decoder's recompute replaces a\n"
              "prefiller's dropped token). A turn's gaps add up to its last token\n"
              "less its first."),
    attribute("itl_p50", get<&StageReport::itl_p50>),
    attribute("itl_p99", get<&StageReport::itl_p99>),
    attribute("idle_with_work", get<&StageReport::idle_with_work>,
              "Step stages: the run ended with the stage holding residents or a\n"
              "waiting queue it serves, and its last try at an iteration scheduled\n"
              "nothing (a body or `serve only` that served and admitted nobody)."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

bool add_stage(PyObject* module) {
  // The result is stored before it is tested, so a failed call leaves `g_type` null and the caller
  // is told by false.
  g_type = add_class<StageReport>(module, "razava.Stage", nullptr, getters);
  return g_type != nullptr;
}

// The parameter `row` hides the function `row` above: what is boxed here is the caller's record,
// not one taken out of a Python object.
PyObject* new_stage(const StageReport& row) { return make_boxed<StageReport>(g_type, row); }

}  // namespace py
