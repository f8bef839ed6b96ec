// The interpreter's records: the evaluation context, sessions with their
// frames and status, stage and pool state. Records refer to each other by
// index (a session row, a stage, a pool, a job handle), never by pointer, and
// rows are reused, so that a long run does not grow its tables.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "engine/cache.h"
#include "engine/heap.h"
#include "engine/jobs.h"
#include "engine/plan.h"
#include "engine/rng.h"
#include "engine/ring.h"
#include "engine/stack.h"
#include "engine/stats.h"
#include "ir/vocab.h"

namespace interp {

// Who draws, and so which stream a sample takes: the run's arrival stream,
// the session's workload stream, the session's (or else the run's) server
// stream, the run's cache stream.
enum class Mode : uint8_t { Arrival, Workload, Server, Cache };

// The context variables a caller provides (`waited` … `arrived`, indexed by
// their ir::CtxVar); the clock and the request's variables are read from the
// state instead.
inline constexpr std::size_t kCtxValues = static_cast<std::size_t>(ir::CtxVar::Input);
using CtxValues = std::array<double, kCtxValues>;
inline constexpr CtxValues kNoValues{};

// What an evaluation concerns: a session (its attributes, open request and
// streams) or none, a snapshot of attributes read instead of the session's,
// and the context variables, all 0 unless the caller gives them.
struct Ctx {
  Row session{};
  const double* snapshot = nullptr;
  const CtxValues* values = &kNoValues;
};

enum class FrameKind : uint8_t {
  Plain,  // a branch, a `while` body, a leg's body, the session block
  Loop,   // a `loop` body, restarted at its end
  Hold,   // a hold's body; its end ends the innermost hold
};

struct Frame {
  BlockId block{};
  uint32_t position;  // of the next statement
  FrameKind kind;
};

enum class StatusKind : uint8_t { Ready, Queued, InStage, Growing, Joining, Ended };

struct Status {
  StatusKind kind = StatusKind::Ready;
  PoolId pool{};     // Queued: the pool whose queue holds it; Growing: where it grows
  StageId stage{};   // InStage, and Growing back into a stage
  JobHandle job{};   // InStage: the job's handle; Growing likewise
  double amount = 0;   // Growing: the growth it asked for
  bool in_stage = false;  // Growing: it goes back to its job in `stage`
};

// A session's turn, open or the last one. What each credited token reads
// comes first, in the line of the session's row that crediting reads (its
// own flags rather than optionals', which would take a word each); the
// rest follows, in the next line.
struct TurnRecord {
  bool open = false;
  bool first = false;  // its first token came, at `first_token`
  double first_token = 0;
  double number = 0;  // the `turn_no` attribute when it opened
  uint64_t decodes = 0;  // decode tokens after the first
  double start = 0;
  std::optional<double> prefill_done;  // a prefill completed before the first token
  uint32_t depth = 0;    // frames when it opened
  BlockId block{};         // the block of its `turn` statement
  uint32_t end = 0;      // where its statements end in that block
};

// A session's place in a trace or in the program's explicit sessions.
struct Cursor {
  uint32_t session;  // the trace session or explicit session
  uint32_t turn;     // its next turn
};

// Where an open request stands on its road: opened, loading through the
// engine's connector, loaded, prefilling, decoding, saving through the
// connector.
enum class RequestPhase : uint8_t { New, Loading, Loaded, Prefilling, Decoding, Saving };

// A session's request to an engine (a session has at most one open).
struct OpenRequest {
  PoolId pool{};            // the engine's memory pool, if it has one
  StageId stage{};          // the engine
  double input = 0;
  double output = 0;      // at least 1
  double known = 0;       // tokens the engine knows: the input, then each output token
  double produced = 0;    // output tokens so far: known - input
  double hit = 0;         // prefix tokens its admission found cached
  double loaded = 0;      // tokens the connector can load, set at admission
  uint32_t frame_mark = 0;  // frames before the connector's block was pushed
  uint32_t depth = 0;       // frames when it opened
  bool requeued = false;  // its hold was preempted
  bool finished = false;  // its decode is done
  bool first_done = false;
  RequestPhase phase = RequestPhase::New;
};

// The last token credited to a session (or leg), for the gaps between
// tokens. (Its own flag rather than an optional's, which would take a word
// more than the line of the row it shares with the turn's counts.)
struct LastToken {
  double turn = 0;     // the `turn_no` attribute when it was credited
  double time = 0;
  StageId stage{};       // the engine whose iteration credited it
  bool decoded = false;    // a decode token, or after one in the same turn
  bool preempted = false;  // the session was preempted since
  bool credited = false;   // a token was credited: the fields above hold
};

// A prefix chain: which tokens a hold's units stand for, segment by
// segment. Records keep their chains by value in lists whose capacity they
// keep, so copying one allocates nothing once the lists have grown.
using PrefixChain = std::vector<cache::Segment>;

// One pool of a demand: the member, the units asked and the reserve, both
// as evaluated (`reserve` and what follows only in a fresh copy, for the
// test).
struct Wanted {
  uint32_t plan;  // its clause, in Plan::wants
  PoolId pool{};
  double amount = 0;
  double reserve = 0;
  double shared = 0;  // units of its reusable prefix that other holds locked
  double found = 0;   // its reusable prefix, with a cache
  double need = 0;    // the room it needs: the reserve in blocks less `shared`
};

// The demand of a hold that waits for admission.
struct Pending {
  std::vector<Wanted> wants;  // in clause order; never empty
  PrefixChain chain;
  ExprId reuse{};
  ExprId cache{};
  PoolId lease_pool{};        // meaningful only with a lease
  ExprId lease{};             // the lease's duration
  BlockId body{};             // a `hold` statement's body block
  double since = 0;         // when it was queued
  bool request = false;     // an engine request's own demand
  bool extension = false;   // more pools for a running request
};

// One pool of an admitted hold.
struct Held {
  std::vector<cache::NodeId> nodes;  // the trie nodes it locked
  PoolId pool{};
  double allocated = 0;
  double computed = 0;  // units whose tokens it computed or reused
  double reserve = 0;
  double locked = 0;    // the reused prefix it locked at admission
};

// What a held reserved beyond what it holds.
inline double unheld_reserve(const Held& held) {
  return std::max(held.reserve - held.allocated, 0.0);
}

// What a growing hold's helds of `pool` from `from` on reserve beyond what
// they hold: the terms a fit of its growth leaves out of the pool's sum.
inline double unheld_reserve_from(const Stack<Held>& helds, std::size_t from, PoolId pool) {
  double sum = 0;
  for (std::size_t k = from; k < helds.size(); ++k)
    if (helds[k].pool == pool) sum += unheld_reserve(helds[k]);
  return sum;
}

// Integers below this add exactly in doubles, in any order.
inline constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
// (Every double at or below -2^53 is an integer; above it, an integer is
// what a conversion to int64 keeps, which spares floor's longer sequence on
// a growth's path.)
inline bool exact_integer(double x) {
  if (!(x < kExactIntegers)) return false;
  if (x <= -kExactIntegers) return true;
  return static_cast<double>(static_cast<int64_t>(x)) == x;
}

// An admitted hold, on its session's stack of holds.
struct Hold {
  Stack<Held> held;  // one per pool, in clause order
  PrefixChain chain;
  ExprId cache{};
  PoolId lease_pool{};
  ExprId lease{};
  BlockId body{};
  bool computed_only = false;  // its release caches only computed units
  bool request = false;
  bool extension = false;
};

// Units a session keeps in a pool after the hold that took them ended.
struct Lease {
  std::vector<cache::NodeId> nodes;
  // The attributes its release is evaluated with, once it moved from an
  // ending leg to the leg's parent.
  std::vector<double> saved_attrs;
  bool saved = false;
  PrefixChain chain;
  uint64_t id = 0;
  PoolId pool{};
  double allocated = 0;
  double computed = 0;  // what its release may cache
  ExprId cache{};
  double locked = 0;
  double expires = 0;
  bool suspended = false;
};

// The chain a session's fork tree last wrote into a pool.
struct WrittenChain {
  PoolId pool{};
  PrefixChain chain;
};

enum class ForkKind : uint8_t {
  Main,    // a main session
  Leg,     // a leg of a live parent
  Orphan,  // a leg whose parent ended
};

// One row of the session table: a main session or a leg. A new session
// overwrites an ended row in place, keeping the capacity of its lists, so
// that starting a session allocates nothing once the table has grown.
struct alignas(128) Session {
  // Fields come in 128-byte blocks (a pair of cache lines the hardware
  // fetches together), so that an event touches few of them: first what an
  // engine's iteration and each credited token read (its last token, its
  // fork and its turn's counts, all in the second line, after its
  // admission, serial and status), with the rest of its turn, its holds
  // and attributes; then what each pass of `exec` and the ready queue read
  // (its open request, frames, readiness at this instant, turns); then
  // each stream, drawn from in turn, with the cursor its turns read. The
  // rest, which few models use, follows.
  uint64_t admission_seq = std::numeric_limits<uint64_t>::max();
  uint64_t serial = 0;
  Row parent{};                  // Leg
  bool stuck = false;  // counted as stuck, which happens once per session
  Status status;
  LastToken last_token;
  ForkKind fork = ForkKind::Main;
  TurnRecord turn;

  Stack<Hold> holds;   // innermost last
  std::vector<double> attrs;   // one per program attribute

  std::optional<OpenRequest> request;
  std::vector<Frame> frames;   // innermost last
  double ready_instant = 0;  // NaN until first taken from the ready queue
  uint64_t ready_count = 0;
  uint64_t turn_count = 0;

  alignas(128) rng::Generator workload_rng{0};
  std::optional<Cursor> trace_cursor;
  // The workload stream is made at its first draw (`Interp::stream`): until
  // then it is the stream of (seed, serial, turn_count, workload) at its
  // start, which the session's blocks may never draw from.
  bool workload_unmade = false;

  alignas(128) rng::Generator server_rng{0};
  std::optional<Cursor> explicit_cursor;

  // (What an event reads ends here: kSessionHotBytes.)
  uint32_t leg = 0;            // Leg: its number among the parent's legs
  uint32_t live_legs = 0;
  // The demand of the hold it waits to be admitted with (when `pending`).
  Pending demand;
  bool pending = false;
  Stack<Lease> leases;  // in the order they were made
  // On the root of a fork tree: the chain it last wrote into each pool.
  Stack<WrittenChain> pool_chains;
  // Per pool where it was preempted and has held since: the units it had
  // computed there then.
  std::vector<std::pair<PoolId, double>> preempted_at;
  uint64_t forks = 0;
  // A closed population's guard against replacing sessions forever without
  // time passing: when the session started, and how many replacements in a
  // row before it started and ended at that instant.
  double started = 0;
  uint64_t instant_chain = 0;
};

// The size of a session row's first blocks, which hold what an event reads.
inline constexpr std::size_t kSessionHotBytes = 5 * 128;
// What crediting a token reads, in the row's second line: the last token,
// the fork and the turn's counts.
static_assert(offsetof(Session, last_token) == 64 &&
              offsetof(Session, turn) + offsetof(TurnRecord, start) == 128);

// What an admission attempt evaluated for its waiter: the bound the
// engine's `reuse` puts on `request.hit`, the connector's load, the
// demand's `reuse`; and the `request.hit` it wrote.
struct Evaluated {
  double engine_reuse = 0;
  double loaded = 0;
  double reuse = 0;
  double hit = 0;
};

// A trie node an attempt's walk went through, and its eviction stamp then.
struct Through {
  PoolId pool{};
  cache::NodeId node;
  uint64_t evicted;
};

// The last attempt to admit a pool's chosen waiter (admission.cpp): while
// the same queue entry is chosen again, what it evaluated is taken again
// when `kept`, and its walks too while the tries it walked (`tries`, the
// sum of their change counts) have not changed, nor the nodes it went
// through been shortened or removed.
struct Attempt {
  bool kept = false;
  uint64_t seq = 0;
  Pending demand;
  Evaluated values;
  std::optional<uint64_t> tries;
  std::vector<Through> through;
};

}  // namespace interp
