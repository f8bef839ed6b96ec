/*
 * Builds the text that explains why a reading such as `batch.tokens` cannot be used in a given
 * clause, and lists the members a list of readings has. The explanation is picked by a chain of
 * tests in which the first match wins, so their order is part of the meaning. Both functions only
 * return values; reporting is left to the caller.
 */
#include "frontend/parser/device.h"

#include "base/format.h"

namespace parser::device {

std::string not_read_in(std::string_view spelling, std::string_view clause) {
  // Splits at the first dot: `running.count` gives `running` and `count`. Without a dot the whole
  // spelling is the list and the member is empty.
  const std::size_t dot = spelling.find('.');
  const std::string_view list = spelling.substr(0, dot);
  const std::string_view member = dot == std::string_view::npos ? "" : spelling.substr(dot + 1);
  if (list == "request") {
    if (member == "hit") return "`request.hit` is read at the request's admission, in `taking` and a connector's `load`";
    if (member == "loaded")
      return "`request.loaded` is what the connector's `load` read at the request's admission, read in `taking`";
    if (member == "finished") return "`request.finished` is read when the request gives its pools back, in `cache`";
    return base::fmt(
        "`{}` is the request's, read at its admission (`taking`, `reuse`, `prefix`) and in its `cache`, not "
        "in `{}`",
        spelling, clause);
  }
  if (clause == "taking" || clause == "cache")
    return base::fmt(
        "`{}` is read for one request, which reads `request.…`, the session's attributes and the engine's "
        "pools, not `{}`",
        clause, spelling);
  // Stands ahead of the worker and scheduler tests, so these two members get this answer in either
  // clause.
  if (member == "admitted" || member == "preempted")
    return base::fmt("`{}` is what the iteration's schedule did, read in its `if`, `while` and `set`, not in `{}`",
                     spelling, clause);
  if (clause == "worker") {
    const bool running = list == "running";
    // Only a `running` member other than `count` gets the hint: `running.tokens` adds
    // `batch.tokens`.
    const std::string batch_form = running && member != "count" ? base::fmt(", and the batch's is `batch.{}`", member) : "";
    return base::fmt("the worker reads what the scheduler scheduled, `batch.…`: `{}` counts the {}, in the batch or not{}",
                     spelling, running ? "residents" : "queues", batch_form);
  }
  if (clause == "scheduler")
    return base::fmt(
        "`{}` is the formed batch's, read in `worker`; a schedule's statements read the batch so far as "
        "`batch.tokens` and `batch.prefilled`, and the residents' as `running.…`",
        spelling);
  const bool so_far = member == "prefilled" || member == "tokens";
  return base::fmt("`{}` is read before the batch is formed, so it reads no `batch.…`: `{}` is read in `worker`{}",
                   clause, spelling, so_far ? ", and as the batch so far in a schedule's `if`, `while` and `set`" : "");
}

std::vector<std::string_view> members(std::string_view list) {
  std::vector<std::string_view> out;
  for (const ir::EngineSpelling& row : ir::engine_spellings()) {
    const std::string_view s = row.engine;
    // The size test guards the index after it, and the dot test keeps `batch` from matching a
    // longer word that starts with it. The views returned point into the table's text.
    if (s.size() > list.size() && s.starts_with(list) && s[list.size()] == '.') out.push_back(s.substr(list.size() + 1));
  }
  return out;
}

}  // namespace parser::device
