// The module's classes: each adds its type to the module at import, and the
// module's functions and the other classes make their objects through the
// makers here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "bind.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "ir/program.h"

namespace py {

// What a `razava.Program` holds: the program, validated, and the directory a
// relative trace is read against (none: the current directory). The program
// is lowered into the plan that every run of it shares at its first run, not
// when it is made: one that is read or compiled to be written out, drawn or
// looked at never pays for the lowering, and a sweep of many runs lowers
// once. The record is shared; its plan is made under the interpreter lock,
// and a run keeps the plan, which is immutable and keeps its own copy of the
// IR, without the lock.
class ProgramRecord {
 public:
  ProgramRecord(ir::Program program, std::optional<std::filesystem::path> dir)
      : program_(std::move(program)), dir_(std::move(dir)) {}

  const ir::Program& ir() const { return program_; }
  const std::optional<std::filesystem::path>& dir() const { return dir_; }
  // The plan, lowered at the first call. Only under the interpreter lock.
  std::shared_ptr<const interp::Plan> plan() const;

 private:
  ir::Program program_;
  std::optional<std::filesystem::path> dir_;
  mutable std::shared_ptr<const interp::Plan> plan_;
};

bool add_program(PyObject* module);
// A new `razava.Program` of the program and its base directory. The program
// is one the library gave, validated already (compiled, loaded or read from
// JSON); it is lowered at its first run, once.
PyObject* new_program(ir::Program program, std::optional<std::filesystem::path> dir);
// The record of a `razava.Program` argument; null with TypeError raised for
// any other object.
std::shared_ptr<const ProgramRecord> program_record(PyObject* obj, const char* param);
// The record of a `razava.Program`, or null for any other object (nothing
// raised), for an argument that takes a Program among other kinds.
std::shared_ptr<const ProgramRecord> as_program(PyObject* obj);

bool add_rng(PyObject* module);

// A run's report, shared by the `Report` and every view made from it.
using SharedReport = std::shared_ptr<const report::Report>;

// A view into one row of a shared report: an `Observe` (of the program's
// observations, or of the client measures when `client` is set), a `Gauge`
// or a `Claim`. The index is within its row list.
struct RowView {
  SharedReport report;
  std::size_t index = 0;
  bool client = false;
};

bool add_report(PyObject* module);
PyObject* new_report(SharedReport report);

bool add_observe(PyObject* module);
PyObject* new_observe(RowView view);
bool add_gauge(PyObject* module);
PyObject* new_gauge(RowView view);
bool add_claim(PyObject* module);
PyObject* new_claim(RowView view);

// `Stage` and `Pool` objects are copies of a row: they do not keep the
// report alive.
bool add_stage(PyObject* module);
PyObject* new_stage(const report::StageReport& row);
bool add_pool(PyObject* module);
PyObject* new_pool(const report::PoolReport& row);

}  // namespace py
