// What may stand where the cursor reads: the statements that belong to one
// side, one body or a queue's entries, refused elsewhere before they are read.
#include "frontend/checker/reading.h"

namespace checker {

namespace {

constexpr std::string_view kServerCannotDeclareRequest =
    "a server cannot declare a request Size; calculate a separate value or Cost";
constexpr std::string_view kEndQueueEntryEntry =
    "`end` in a queue's entry: an entry is what a station does with a request; the `server` refuses a "
    "request, with `end;` there";
constexpr std::string_view kEndInsideHoldServer =
    "`end` inside a `hold` in a server: the request would end while it holds what it was admitted with, "
    "before the hold releases it and caches; refuse it before the hold";
constexpr std::string_view kEndInsideForkServer =
    "`end` inside a `fork` in a server: a leg runs beside the request and cannot end the session it is a "
    "leg of";
constexpr std::string_view kTurnSessionNextTurn =
    "`turn` is the session's: the next turn is the workload's decision, not the server's";
constexpr std::string_view kMarkQueueEntryStatement =
    "`mark` is a queue entry's statement: it names a moment the caller reads";
constexpr std::string_view kQueueEntriesBelongServer =
    "queue entries belong in `server`; a session describes turns with `turn;`";
constexpr std::string_view kSelfReadQueueEntry = "`self` is read in a queue's entry, as its member's index";

}  // namespace

// The tests run from the widest reason to the narrowest, and the first that holds picks the
// message. With the side set to the server's, an `end` inside a `hold` within a queue's entry gets
// the entry message, since moving it out of the hold would not make it legal there. A hold is
// likewise tested before a fork, whichever encloses the other.
std::optional<std::string_view> Reading::end_refused() const {
  if (side_ != Side::Server) return std::nullopt;
  if (entry_) return kEndQueueEntryEntry;
  if (in_hold()) return kEndInsideHoldServer;
  if (in_fork()) return kEndInsideForkServer;
  return std::nullopt;
}

// Refuses on the server's side alone; with `Side::None`, as before any body is entered, it has no
// objection.
std::optional<std::string_view> Reading::turn_refused() const {
  if (side_ == Side::Server) return kTurnSessionNextTurn;
  return std::nullopt;
}

// Asks for an entry and not for a side: the `server` body is on the server's side too, yet has no
// entry, so `mark` is refused there as in a session.
std::optional<std::string_view> Reading::mark_refused() const {
  if (!entry_) return kMarkQueueEntryStatement;
  return std::nullopt;
}

std::optional<std::string_view> Reading::entry_call_refused() const {
  if (side_ == Side::Session) return kQueueEntriesBelongServer;
  return std::nullopt;
}

std::optional<std::string_view> Reading::size_refused() const {
  if (side_ == Side::Server) return kServerCannotDeclareRequest;
  return std::nullopt;
}

// The index comes from the entry's context, so without one a read of `self` is refused on either
// side.
std::optional<std::string_view> Reading::self_refused() const {
  if (!entry_) return kSelfReadQueueEntry;
  return std::nullopt;
}

}  // namespace checker
