/*
 * Finds rows that wait on each other at the end of a run and words them as one message. Queued and
 * joining rows start as suspects, live legs are grouped under their parents, and passes then
 * strike out each row that something outside the suspects could still free. What survives is
 * reported only if a joining row is among it.
 */
#include "engine/deadlock.h"

#include "base/format.h"

namespace interp {

namespace {

constexpr std::string_view kDeadlock =
    "the run ends with sessions that wait for each other: {}. A leg waits for memory that a "
    "lease holds until its session's copy, and the session waits for the leg inside a hold "
    "another leg needs: a hold-and-wait cycle, which a finite `lease` (the prefiller's lease "
    "expiry) breaks";

}  // namespace

std::optional<std::string> waiting_for_each_other(
    const Table<Row, Session>& rows,
    const std::function<bool(Row row, const Table<Row, bool>& suspects)>& stuck_in_queue,
    const std::function<std::string_view(PoolId pool)>& pool_name) {
  const std::size_t n = rows.size();
  Table<Row, bool> suspect(n);
  bool any = false;
  for (Row r : rows.ids()) {
    StatusKind k = rows[r].status.kind;
    suspect[r] = k == StatusKind::Queued || k == StatusKind::Joining;
    any = any || suspect[r];
  }
  if (!any) return std::nullopt;

  // The live legs of each row, grouped by parent: those of row r are
  // legs[first[r] .. first[r + 1]).
  std::vector<uint32_t> first(n + 1, 0);
  std::vector<Row> legs;
  // Counting at parent + 1 lets the running sum turn counts into starts: live legs of 2, 0 and 1
  // give 0 2 0 1, then 0 2 2 3, so row 2 owns legs[2 .. 3).
  for (const Session& s : rows)
    if (s.fork == ForkKind::Leg && s.status.kind != StatusKind::Ended) ++first[s.parent.value() + 1];
  for (std::size_t r = 0; r < n; ++r) first[r + 1] += first[r];
  legs.resize(first[n]);
  // The starts are copied as write positions, so `first` stays intact for `stays`.
  std::vector<uint32_t> next(first.begin(), first.end() - 1);
  for (Row r : rows.ids())
    if (rows[r].fork == ForkKind::Leg && rows[r].status.kind != StatusKind::Ended)
      legs[next[rows[r].parent.value()]++] = r;

  auto stays = [&](Row r) {
    if (rows[r].status.kind == StatusKind::Queued) return stuck_in_queue(r, suspect);
    const uint32_t from = first[r.value()], to = first[r.value() + 1];
    if (from == to) return false;
    for (uint32_t i = from; i < to; ++i)
      if (!suspect[legs[i]]) return false;
    return true;
  };
  // Clearing a row may free one the pass has already gone by, so passes repeat until one clears
  // nothing. Suspects are never added back, which bounds the loop.
  for (bool cleared = true; cleared;) {
    cleared = false;
    for (Row r : rows.ids())
      if (suspect[r] && !stays(r)) {
        suspect[r] = false;
        cleared = true;
      }
  }

  bool joining = false;
  std::string listed;
  for (Row r : rows.ids()) {
    if (!suspect[r]) continue;
    const Session& s = rows[r];
    std::string who = s.fork == ForkKind::Main ? base::fmt("session {}", s.serial)
                                               : base::fmt("a leg of session {}", s.serial);
    if (!listed.empty()) listed += "; ";
    if (s.status.kind == StatusKind::Joining) {
      joining = true;
      listed += base::fmt("{} waits at a `join`", who);
    } else {
      listed += base::fmt("{} waits at `{}`", who, pool_name(s.status.pool));
    }
  }
  if (!joining) return std::nullopt;
  return base::fmt(kDeadlock, listed);
}

}  // namespace interp
