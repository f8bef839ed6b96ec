// razava.Claim: a view of one claim row of a shared report. It keeps the
// report alive.
#include "bind.h"
#include "classes.h"
#include "fields.h"

namespace py {

namespace {

using report::ClaimReport;

// Stays null until add_claim has run. new_claim hands it to make_boxed, so the type has to be
// registered before a report gives out its first claim.
PyTypeObject* g_type = nullptr;

// The reference points into the report that the boxed view shares, so it must not be used after
// `self` is gone. The index is not checked here: whoever fills the RowView must give one below
// claims.size().
const ClaimReport& row(PyObject* self) {
  const RowView& view = unbox<RowView>(self);
  return view.report->claims[view.index];
}

template <auto Field>
constexpr getter get = field<row, Field>;

// CPython reads this table up to the entry whose name is null, so a new attribute goes before that
// last entry.
PyGetSetDef getters[] = {
    attribute("name", get<&ClaimReport::name>),
    attribute("kind", get<&ClaimReport::kind>, "`every_iteration`, `some_iteration` or `at_end`."),
    attribute("result", get<&ClaimReport::result>,
              "`holds`, `fails`, `witnessed`, `not_witnessed`, `not_evaluated` or\n"
              "`out_of_scope`."),
    attribute("checked", get<&ClaimReport::checked>,
              "Iterations read (an iteration claim), or 1 when a claim `at end` was."),
    attribute("failures", get<&ClaimReport::failures>),
    attribute("first", get<&ClaimReport::first>,
              "The time of the first failure, or of the first witness, or `None`."),
    attribute("note", get<&ClaimReport::note>, "Why the claim was not read, or `None`."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kDoc =
    "One claim: what the run found of it, by the names of `kelv run --json`.";

}  // namespace

bool add_claim(PyObject* module) {
  g_type = add_class<RowView>(module, "razava.Claim", kDoc, getters);
  return g_type != nullptr;
}

PyObject* new_claim(RowView view) { return make_boxed<RowView>(g_type, std::move(view)); }

}  // namespace py
