#include "engine/report.h"

#include <string>

#include "base/panic.h"

namespace report {

namespace {

template <class Row>
const Row* first_named(const std::vector<Row>& rows, std::string_view name) {
  for (const Row& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

template <class Row>
std::vector<const Row*> all_named(const std::vector<Row>& rows, std::string_view name) {
  std::vector<const Row*> out;
  for (const Row& row : rows)
    if (row.name == name) out.push_back(&row);
  return out;
}

}  // namespace

std::string_view name(ClaimKind kind) {
  switch (kind) {
    case ClaimKind::EveryIteration:
      return "every_iteration";
    case ClaimKind::SomeIteration:
      return "some_iteration";
    case ClaimKind::AtEnd:
      return "at_end";
  }
  base::unreachable("a claim kind out of range");
}

std::string_view name(ClaimResult result) {
  switch (result) {
    case ClaimResult::Holds:
      return "holds";
    case ClaimResult::Fails:
      return "fails";
    case ClaimResult::Witnessed:
      return "witnessed";
    case ClaimResult::NotWitnessed:
      return "not_witnessed";
    case ClaimResult::NotEvaluated:
      return "not_evaluated";
    case ClaimResult::OutOfScope:
      return "out_of_scope";
  }
  base::unreachable("a claim result out of range");
}

const StageReport* Report::stage(std::string_view name) const { return first_named(stages, name); }
const PoolReport* Report::pool(std::string_view name) const { return first_named(pools, name); }

std::vector<const StageReport*> Report::stages_named(std::string_view name) const {
  return all_named(stages, name);
}
std::vector<const PoolReport*> Report::pools_named(std::string_view name) const {
  return all_named(pools, name);
}

std::string json_index(std::optional<uint32_t> index) {
  return index ? std::to_string(*index) : "null";
}

}  // namespace report
