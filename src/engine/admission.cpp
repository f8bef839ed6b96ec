// Holds and admission: what a hold or a request asks of its pools (its
// demand), how it waits in the queue of its first pool, refused when it can
// never fit, how a waiting hold is chosen and tested against the room in
// every pool it takes, and what admission does: reuse through the pool's
// prefix cache, allocation, and the records it writes. Queue ticks and the
// engines that admit through their pools choose differently.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/panic.h"
#include "engine/kv.h"
#include "engine/slack.h"
#include "engine/keys.h"

namespace interp {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr std::size_t at(ir::CtxVar v) { return static_cast<std::size_t>(v); }

// A value read as an amount of units that below 0 counts as 0.
double at_least_zero(double x) { return x < 0 ? 0 : x; }

}  // namespace

Kv::Kv(Kernel& kernel)
    : k_(kernel),
      plan_(kernel.plan()),
      sessions_(kernel.sessions()),
      jobs_(kernel.jobs()),
      events_(kernel.events()),
      pools_(kernel.plan()) {
  attempts_.resize(program().pools.size());
  evicting_.assign(program().pools.size(), 0);
}

void Kv::session_chain(uint64_t serial, PrefixChain& out) const {
  out.assign(1, cache::Segment{program().slot_serial, static_cast<double>(serial), kInf});
}

bool Kv::is_session_chain(const PrefixChain& chain, uint64_t serial) const {
  return chain.size() == 1 && chain[0].identity == program().slot_serial &&
         chain[0].key == static_cast<double>(serial) && chain[0].length == kInf;
}

Kv::PoolChain Kv::pool_chain(PoolId pool, const PrefixChain& chain,
                                     uint64_t serial) const {
  PoolChain c;
  // Prefixes are shared between sessions only in a paged pool; any other
  // caches each session's own history.
  if (pools_.blocks(pool).block()) {
    c.given = &chain;
    c.session = is_session_chain(chain, serial);
  } else {
    c.own = cache::Segment{program().slot_serial, static_cast<double>(serial), kInf};
    c.session = true;
  }
  return c;
}

std::string Kv::member_name(PoolId pool) const {
  const ir::CPool& p = pool_decl(pool);
  return p.index ? base::fmt("{}[{}]", p.name, *p.index) : p.name;
}

void Kv::chain_of(Row row, const DemandPlan& d, PrefixChain& out) {
  if (!d.prefixed) {
    session_chain(sessions_[row].serial, out);
    return;
  }
  out.clear();
  for (uint32_t i = 0; i < d.prefix_count; ++i) {
    const SegmentPlan& seg = plan().segments[d.prefix_first + i];
    const double key = k_.eval(seg.key, k_.session_ctx(row), Mode::Server);
    const double length = k_.eval(seg.length, k_.session_ctx(row), Mode::Server);
    const bool last = i + 1 == d.prefix_count;
    const bool wrong = std::isinf(length) ? length < 0 || std::isnan(key) || !last
                                          : length < 0 || std::isnan(length) || std::isnan(key);
    if (wrong)
      k_.fail(base::fmt("a `prefix` segment is ({}: {}): a key is a number, a length is not "
                     "negative, and only the last segment is endless",
                     key, length));
    if (length > 0) out.push_back(cache::Segment{seg.identity, key, length});
  }
}

void Kv::wanted(Row row, const DemandPlan& d, std::vector<Wanted>& out) {
  out.clear();
  for (uint32_t k = 0; k < d.wants_count; ++k) {
    const uint32_t index = d.wants_first + k;
    const WantPlan& w = plan().wants[index];
    const PoolId pool = k_.member<PoolId>(w.pool, k_.session_ctx(row), Mode::Server);
    for (const Wanted& earlier : out)
      if (earlier.pool == pool) {
        k_.fail(base::fmt("`{}` and `{}` name the same member, `{}`: a hold takes each pool once",
                       plan().wants[earlier.plan].shown, w.shown, member_name(pool)));
        break;
      }
    const double units = k_.amount(w.units, row, Label{"hold {}", pool_decl(pool).name});
    out.push_back(Wanted{index, pool, units, 0, 0});
  }
}

void Kv::make_demand(Row row, const DemandPlan& d, Pending& out) {
  wanted(row, d, out.wants);
  chain_of(row, d, out.chain);
  out.reuse = d.reuse;
  out.cache = d.cache;
  out.lease = ExprId::none();
  out.lease_pool = PoolId::none();
  out.body = BlockId::none();
  out.since = k_.now();
  out.request = false;
  out.extension = false;
}

void Kv::hold_demand(Row row, const HoldStmt& h) {
  make_demand(row, h.demand, demand_);
  if (!h.lease.is_none()) {
    demand_.lease_pool = k_.member<PoolId>(h.lease_pool, k_.session_ctx(row), Mode::Server);
    demand_.lease = h.lease;
  }
  demand_.body = h.body;
}

bool Kv::hold(Row row, const HoldStmt& h) {
  hold_demand(row, h);
  enqueue_hold(row, demand_, false);
  return false;
}

void Kv::enqueue_hold(Row row, const Pending& demand, bool front) {
  // The least each pool can ever be asked: a demand above a pool's cap can
  // never be admitted, and its session ends at once.
  for (const Wanted& w : demand.wants) {
    const WantPlan& wp = plan().wants[w.plan];
    double least = wp.units_move ? 0 : w.amount;
    if (!wp.reserve.is_none() && !wp.reserve_moves)
      least = std::max(least, k_.amount(wp.reserve, row,
                                     Label{"hold {} reserve", pool_decl(w.pool).name}));
    if (pools_.round_up(w.pool, least) > pools_.cap(w.pool)) {
      pools_.count_rejection(w.pool);
      k_.end_refused(row);
      return;
    }
  }
  Session& s = sessions_[row];
  if (&s.demand != &demand) s.demand = demand;
  s.pending = true;
  pools_.forget_keys(row);
  const PoolId first = demand.wants.front().pool;
  s.status = Status{StatusKind::Queued, first};
  // Every demand is queued the moment it is made (its `since` is now), so
  // along the entries put at the back `since` never falls: the waiter
  // index relies on it.
  pools_.enqueue(first, row, front);
  k_.queued(first);
  schedule_queue_tick(first);
}

void Kv::schedule_queue_tick(PoolId pool) {
  const std::optional<double>& every = pool_decl(pool).queue_every;
  if (!every || pools_.queue_tick_pending(pool)) return;
  const double e = *every;
  double k = std::floor(k_.now() / e) + 1;
  if (e * k <= k_.now()) k += 1;
  pools_.queue_tick_scheduled(pool, static_cast<uint64_t>(k));
  events_.push(e * k, QueueTick{pool});
}

Pending& Kv::pending_now(Row row) {
  fresh_demand_ = sessions_[row].demand;
  Evaluated values;
  fill_pending(row, fresh_demand_, values, true, nullptr);
  return fresh_demand_;
}

double Kv::reusable(PoolId pool, const PrefixChain& chain, uint64_t serial,
                        std::vector<Through>* through) {
  const PoolChain c = pool_chain(pool, chain, serial);
  const cache::Trie& trie = pools_.trie(pool);
  if (!through) return pools_.round_down(pool, trie.reach(c.view(), true, serial, kInf));
  walked_.clear();
  const double units = trie.reach(c.view(), true, serial, kInf, walked_);
  for (const cache::NodeId node : walked_)
    through->push_back(Through{pool, node, trie.node(node).evicted});
  return pools_.round_down(pool, units);
}

void Kv::fill_pending(Row row, Pending& d, Evaluated& v, bool evaluate,
                          std::vector<Through>* through) {
  if (through) through->clear();
  const Session& s = sessions_[row];
  if (!s.pending) base::unreachable("queued session has a hold");
  const uint64_t serial = s.serial;
  // The reusable prefix of the waiting demand's chain in the request's
  // memory, once read for `request.hit` (nothing in between changes the
  // trie): read again below for that pool, it would be the same.
  PoolId reached_pool;
  double reached = 0;
  if (d.request) {
    // What the request finds cached and what its connector can load, as
    // `request.hit` and `request.loaded` read them.
    if (!s.request) base::unreachable("a request");
    const StageId stage = s.request->stage;
    const PoolId memory = s.request->pool;
    const EnginePlan& e = plan().engine(stage);
    double hit = 0;
    // own_entry_size reads the waiting demand's chain when it takes the
    // pool, of which `d` is a copy.
    if (!memory.is_none() && std::any_of(d.wants.begin(), d.wants.end(),
                                       [&](const Wanted& w) { return w.pool == memory; })) {
      hit = reusable(memory, d.chain, serial, through);
      reached_pool = memory;
      reached = hit;
    } else if (!memory.is_none()) {
      hit = own_entry_size(memory, row);
    }
    if (!e.demand.reuse.is_none()) {
      if (evaluate)
        v.engine_reuse = at_least_zero(k_.eval(e.demand.reuse, k_.session_ctx(row), Mode::Server));
      hit = std::fmin(hit, v.engine_reuse);
    }
    // The connector's load may read `request.hit`: the hit is the request's
    // before its load is evaluated.
    OpenRequest& q = *sessions_[row].request;
    q.hit = hit;
    if (evaluate) {
      v.loaded = 0;
      if (const auto& connector = k_.step_decl(stage).connector) {
        if (connector->from && sessions_[row].attrs[*connector->from] < 0)
          v.loaded = 0;
        else if (!e.load.is_none())
          v.loaded =
              k_.amount(e.load, row, Label{"connector of {} load", k_.stage_decl(stage).name});
      }
    }
    q.loaded = v.loaded;
    v.hit = hit;
  }
  if (evaluate)
    for (Wanted& w : d.wants) {
      const WantPlan& wp = plan().wants[w.plan];
      const std::string_view name = pool_decl(w.pool).name;
      w.amount = k_.amount(wp.units, row, Label{"hold {}", name});
      w.reserve = wp.reserve.is_none()
                      ? w.amount
                      : std::max(w.amount, k_.amount(wp.reserve, row, Label{"hold {} reserve", name}));
    }
  if (!d.cache.is_none()) {
    // The reusable prefix that holds of other sessions have locked already
    // counts as used once: it is not asked again.
    const bool limited = !d.reuse.is_none();
    if (evaluate)
      v.reuse = limited ? at_least_zero(k_.eval(d.reuse, k_.session_ctx(row), Mode::Server)) : 0;
    for (Wanted& w : d.wants) {
      const PoolChain c = pool_chain(w.pool, d.chain, serial);
      const cache::Trie& trie = pools_.trie(w.pool);
      double a = pools_.round_up(w.pool, w.amount);
      const double found =
          w.pool == reached_pool ? reached : reusable(w.pool, d.chain, serial, through);
      if (c.session) a = kInf;
      if (limited) a = std::fmin(v.reuse, a);
      a = pools_.round_down(w.pool, a);
      w.shared = trie.locked_along(c.view(), serial, std::fmin(found, a));
      w.found = found;
    }
  }
  for (Wanted& w : d.wants) w.need = pools_.round_up(w.pool, w.reserve) - w.shared;
}

bool Kv::steady_demand(Row row, const Pending& d) const {
  auto steady = [&](ExprId e) { return e.is_none() || plan().steady[e]; };
  if (d.request) {
    const EnginePlan& e = plan().engine(sessions_[row].request->stage);
    if (!steady(e.demand.reuse) || !steady(e.load)) return false;
  }
  for (const Wanted& w : d.wants) {
    const WantPlan& wp = plan().wants[w.plan];
    if (!steady(wp.units) || !steady(wp.reserve)) return false;
  }
  return d.cache.is_none() || steady(d.reuse);
}

uint64_t Kv::trie_changes(const Pending& d) const {
  // Each count only grows, so the sum stays only while every count does.
  uint64_t sum = 0;
  for (const Wanted& w : d.wants) sum += pools_.trie(w.pool).changes();
  return sum;
}

std::optional<uint64_t> Kv::walked_tries(Row row, const Pending& d) const {
  if (d.request && !sessions_[row].request->pool.is_none()) {
    const PoolId memory = sessions_[row].request->pool;
    if (std::none_of(d.wants.begin(), d.wants.end(),
                     [&](const Wanted& w) { return w.pool == memory; }))
      return std::nullopt;
  }
  return trie_changes(d);
}

const Pending& Kv::attempt(PoolId pool, const Waiter& w) {
  Attempt& a = attempts_[pool];
  const uint64_t seq = pools_.queue(pool)[w.position].seq;
  const Row row = w.session;
  if (!a.kept || a.seq != seq) {
    a.demand = sessions_[row].demand;
    fill_pending(row, a.demand, a.values, true, &a.through);
    a.kept = !k_.failed() && steady_demand(row, a.demand);
    a.seq = seq;
    a.tries = walked_tries(row, a.demand);
    return a.demand;
  }
  // The same queue entry: its demand is the one it was queued with, and a
  // waiter's attributes and request sizes do not change while it waits, so
  // steady expressions give what they gave. Nothing but the tries can move
  // the walks: where none of them changed but by shortening or removing
  // nodes the walks did not go through, they give what they gave too. (A
  // demand whose walks were not all counted keeps not counting them: its
  // pools and its request's memory stay.)
  if (a.tries) {
    const uint64_t tries = trie_changes(a.demand);
    bool stay = tries == *a.tries;
    for (std::size_t i = 0; stay && i < a.through.size(); ++i)
      stay = pools_.trie(a.through[i].pool).node(a.through[i].node).evicted == a.through[i].evicted;
    if (stay) {
      if (a.demand.request) {
        OpenRequest& q = *sessions_[row].request;
        q.hit = a.values.hit;
        q.loaded = a.values.loaded;
      }
#ifdef RAZAVA_CHECK_KEPT
      check_attempt(pool, w);
#endif
      return a.demand;
    }
    a.tries = tries;
  }
  fill_pending(row, a.demand, a.values, false, &a.through);
#ifdef RAZAVA_CHECK_KEPT
  check_attempt(pool, w);
#endif
  return a.demand;
}

std::optional<Waiter> Kv::next_waiter_among(PoolId pool, uint64_t among) {
  // The index's choice stands until an entry comes or leaves.
  if (among == kNoMark)
    if (const std::optional<Waiter> kept = pools_.kept_choice(pool)) return kept;
  const Ring<WaitingHold>& queue = pools_.queue(pool);
  auto eligible = [&](Row row) { return among == kNoMark || row_marks_[row] == among; };
  std::size_t first = 0;
  while (first < queue.size() && !eligible(queue[first].session)) ++first;
  if (first == queue.size()) return std::nullopt;
  const PoolPlan& pp = plan().pools[pool];
  // A front entry (a preempted session) goes first; without keys, the
  // queue's order decides.
  if (queue[first].front || pp.queue_count == 0) return Waiter{first, queue[first].session};
  if (const std::optional<uint32_t> width =
          among == kNoMark ? pools_.indexed_width(pool) : std::nullopt) {
    // The waiters queued since the last choice are indexed with their
    // keys, in queue order, as a walk would evaluate them.
    const std::size_t from = pools_.unindexed_from(pool);
    for (std::size_t i = from; i < queue.size(); ++i) keep_keys(queue[i].session, pp);
    return pools_.choose_indexed(pool, from, *width);
  }
  std::optional<Waiter> best;
  for (std::size_t i = first; i < queue.size(); ++i) {
    const Row row = queue[i].session;
    if (!eligible(row)) continue;
    const double waited = k_.now() - sessions_[row].demand.since;
    if (pp.queue_kept) {
      waiter_keys(row, pp, waited);
    } else {
      CtxValues values{};
      values[at(ir::CtxVar::Waited)] = waited;
      const Ctx ctx{row, nullptr, &values};
      keys_.clear();
      for (uint32_t k = 0; k < pp.queue_count; ++k)
        keys_.push_back(k_.eval(plan().lists[pp.queue_first + k], ctx, Mode::Server));
    }
    if (!best || keys_before(keys_, best_keys_)) {
      best = Waiter{i, row};
      keys_.swap(best_keys_);
    }
  }
  return best;
}

void Kv::keep_keys(Row row, const PoolPlan& pp) {
  // A waiter's attributes do not change while it waits, so the keys that
  // read nothing else are computed once.
  if (pools_.keys_kept(row)) return;
  const Ctx ctx = k_.session_ctx(row);
  kept_keys_.clear();
  for (uint32_t k = 0; k < pp.queue_count; ++k) {
    const uint32_t at_k = pp.queue_first + k;
    kept_keys_.push_back(plan().waiter_keys[at_k] == WaiterKey::Attributes
                             ? k_.eval(plan().lists[at_k], ctx, Mode::Server)
                             : 0.0);
  }
  pools_.keep_keys(row, kept_keys_);
}

void Kv::waiter_keys(Row row, const PoolPlan& pp, double waited) {
  // `waited` is what its evaluation would give, negated as evaluation
  // negates.
  keep_keys(row, pp);
  const std::span<const double> kept = pools_.kept_keys(row);
  keys_.clear();
  for (uint32_t k = 0; k < pp.queue_count; ++k) {
    switch (plan().waiter_keys[pp.queue_first + k]) {
      case WaiterKey::Attributes:
        keys_.push_back(kept[k]);
        break;
      case WaiterKey::Waited:
        keys_.push_back(waited);
        break;
      case WaiterKey::NegWaited:
        keys_.push_back(-waited);
        break;
    }
  }
}

double Kv::reserved_beyond(PoolId pool, const Skip* skip, bool& whole) {
  double extra = 0;
  whole = true;
  const uint64_t mark = ++seen_mark_;
  if (seen_.size() < sessions_.size()) seen_.resize(sessions_.size(), 0);
  for (Row row : pools_.holders(pool)) {
    if (seen_[row] == mark) continue;
    seen_[row] = mark;
    const Stack<Hold>& holds = sessions_[row].holds;
    for (std::size_t h = 0; h < holds.size(); ++h)
      for (std::size_t k = 0; k < holds[h].held.size(); ++k) {
        const Held& held = holds[h].held[k];
        if (held.pool != pool) continue;
        if (skip && skip->row == row && skip->hold == h && k >= skip->held) continue;
        const double term = unheld_reserve(held);
        whole = whole && exact_integer(term);
        extra += term;
      }
  }
  return extra;
}

bool Kv::fits_for(PoolId pool, const Skip* skip, double units) {
  double extra = 0;
  if (pool_decl(pool).reserve_held) {
    // The sum is kept until a hold, a holder or an allocation of the pool
    // changes. Summed in another order or in part it may round otherwise,
    // unless its terms are integers whose sum stays below 2^53 (blocks of
    // whole units): then every partial sum is exact, and leaving out a
    // growing hold's own terms is a subtraction.
    std::optional<Pools::Reserves> kept = pools_.kept_reserves(pool);
    if (!kept) {
      bool whole = false;
      const double sum = reserved_beyond(pool, nullptr, whole);
      pools_.keep_reserves(pool, sum, whole);
      kept = pools_.kept_reserves(pool);
    }
    if (!skip) {
      extra = kept->sum;
    } else if (kept->whole) {
      // The walk counts the growing hold's terms: a session with a held of
      // the pool is among its holders.
      extra = kept->sum - unheld_reserve_from(sessions_[skip->row].holds[skip->hold].held, skip->held, pool);
    } else {
      bool whole = false;
      extra = reserved_beyond(pool, skip, whole);
    }
  }
  return units + pools_.used(pool) + extra <= pools_.cap(pool) + kSlack;
}

bool Kv::fits_now(const Pending& fresh) {
  for (const Wanted& w : fresh.wants)
    if (!fits_for(w.pool, nullptr, w.need)) return false;
  return true;
}

double Kv::own_entry_size(PoolId pool, Row row) {
  const Session& s = sessions_[row];
  // The chain the session would use: its waiting demand's, its innermost
  // hold's, its fork tree's last written, or its own.
  const PrefixChain* chain = nullptr;
  if (s.pending)
    for (const Wanted& w : s.demand.wants)
      if (w.pool == pool) chain = &s.demand.chain;
  for (std::size_t h = s.holds.size(); !chain && h-- > 0;)
    for (const Held& held : s.holds[h].held)
      if (held.pool == pool) chain = &s.holds[h].chain;
  if (!chain) {
    const Row root = s.fork == ForkKind::Leg ? s.parent : row;
    for (const WrittenChain& written : sessions_[root].pool_chains)
      if (written.pool == pool) chain = &written.chain;
  }
  if (!chain) {
    session_chain(s.serial, own_chain_);
    chain = &own_chain_;
  }
  const PoolChain c = pool_chain(pool, *chain, s.serial);
  return pools_.round_down(pool, pools_.trie(pool).reach(c.view(), true, s.serial, kInf));
}

void Kv::try_admit(PoolId pool) {
  // The others admit only through their engine, or at their ticks.
  if (!pools_.admits_at_once(pool)) return;
  for (;;) {
    const std::optional<Waiter> w = next_waiter_among(pool, kNoMark);
    if (!w) return;
    const Pending& fresh = attempt(pool, *w);
    // The chosen waiter blocks the queue until it fits.
    if (!fits_now(fresh)) return;
    pools_.leave_queue(pool, w->position);
    admit(w->session, fresh);
  }
}

void Kv::queue_tick(PoolId pool) {
  const std::optional<double>& every = pool_decl(pool).queue_every;
  if (!every) base::unreachable("a queue tick");
  const uint64_t k = pools_.take_queue_tick(pool);
  // The waiters of this moment, each tried once: one that does not fit is
  // passed over for the next.
  const uint64_t mark = ++candidate_mark_;
  if (row_marks_.size() < sessions_.size()) row_marks_.resize(sessions_.size(), 0);
  const Ring<WaitingHold>& queue = pools_.queue(pool);
  for (std::size_t i = 0; i < queue.size(); ++i) row_marks_[queue[i].session] = mark;
  for (;;) {
    const std::optional<Waiter> w = next_waiter_among(pool, mark);
    if (!w) break;
    row_marks_[w->session] = 0;
    const Pending& fresh = pending_now(w->session);
    if (!fits_now(fresh)) continue;
    pools_.leave_queue(pool, w->position);
    admit(w->session, fresh);
    k_.run_ready();
    if (k_.failed()) return;
  }
  if (!pools_.queue(pool).empty() && !pools_.queue_tick_pending(pool)) {
    pools_.queue_tick_scheduled(pool, k + 1);
    events_.push(*every * static_cast<double>(k + 1), QueueTick{pool});
  }
}

bool Kv::admit_bound(StageId stage, double budget) {
  for (PoolId pool : plan().engine(stage).admitting) {
    // The queue's keys read the engine's `budget_left` as this bound.
    k_.bind_budget(stage, budget);
    const std::optional<Waiter> w = next_waiter_among(pool, kNoMark);
    if (!w) {
      k_.bind_budget(StageId::none(), 0);
      continue;
    }
    const Pending& fresh = attempt(pool, *w);
    k_.bind_budget(StageId::none(), 0);
    if (!fits_now(fresh)) return false;
    pools_.leave_queue(pool, w->position);
    admit(w->session, fresh);
    k_.touch();
    // The admitted session runs at once, usually into this engine's jobs.
    k_.run_admitted();
    return true;
  }
  return false;
}

cache::Snapshot Kv::snapshot_of(Row row, PoolId pool) const {
  if (!plan().pools[pool].snapshots) return nullptr;
  return std::make_shared<const std::vector<double>>(sessions_[row].attrs);
}

void Kv::admit(Row row, const Pending& fresh) {
  Session& s = sessions_[row];
  const uint64_t serial = s.serial;
  const bool limited = !fresh.reuse.is_none();
  const double reuse = limited ? at_least_zero(k_.eval(fresh.reuse, k_.session_ctx(row), Mode::Server)) : 0;
  // The hold is made aside and takes its place on the stack when it is
  // whole; the lists swap, so none is allocated once they have grown.
  Hold& hold = admitting_;
  hold.held.clear();
  double reused = 0;
  for (const Wanted& w : fresh.wants) {
    const PoolId p = w.pool;
    const double t = pools_.round_up(p, w.amount);
    Held& held = hold.held.push();
    double v = 0, u = 0;
    held.nodes.clear();
    if (!fresh.cache.is_none()) {
      // Reuse the cached prefix, up to the amount unless the chain is the
      // session's own history; a continuation beyond what is reused leaves
      // the tree as an entry of its own.
      const PoolChain c = pool_chain(p, fresh.chain, serial);
      // The test walked the first pool's trie as it stands, which nothing
      // changed since; an earlier pool's eviction may spill into a later
      // one's.
      const double found = &w == &fresh.wants.front()
                               ? w.found
                               : pools_.round_down(p, pools_.trie(p).reach(c.view(), true, serial, kInf));
      double g = c.session ? kInf : t;
      if (limited) g = std::fmin(reuse, g);
      g = pools_.round_down(p, g);
      const double r = std::fmin(found, g);
      // (Its newly locked units leave the pool's cached ones.)
      const cache::Locked locked = pools_.lock(p, c.view(), serial, r, held.nodes);
      v = locked.total;
      u = locked.newly;
      if (r < found - kSlack)
        pools_.cut(p, c.view(), (uint64_t{1} << 62) + cuts_++, serial, snapshot_of(row, p), r);
    }
    // Units that others had locked already are counted once, for them.
    const double alloc = t - (v - u);
    evict_for(p, alloc);
    pools_.allocate(p, alloc);
    reused = std::max(reused, v);
    held.pool = p;
    held.allocated = t;
    held.computed = v;
    held.reserve = pools_.round_up(p, w.reserve);
    held.locked = v;
    // The kept sum of the reserves gains the new held's term. Nothing reads
    // it before the hold is on the stack, and nothing else changes the
    // pool's holds before.
    pools_.admit_holder(p, row, unheld_reserve(held));
    pools_.count_admission(p);
  }
  if (k_.measures().measuring()) pools_.record_wait(fresh.wants.front().pool, k_.now() - fresh.since);
  Session& after = sessions_[row];
  after.admission_seq = admissions_++;
  if (!fresh.extension) after.attrs[program().slot_cached] = reused;
  after.pending = false;
  after.status = Status{};
  hold.chain = fresh.chain;
  hold.cache = fresh.cache;
  hold.lease_pool = fresh.lease_pool;
  hold.lease = fresh.lease;
  hold.body = fresh.body;
  hold.computed_only = false;
  hold.request = fresh.request;
  hold.extension = fresh.extension;
  std::swap(after.holds.push(), hold);
  if (!fresh.request && !fresh.extension)
    after.frames.push_back(Frame{fresh.body, 0, FrameKind::Hold});
  k_.make_ready(row);
  k_.touch();
  if (!fresh.request) return;

  // The request's side: what it reused and what it prefills.
  if (!after.request) base::unreachable("a request");
  OpenRequest& q = *after.request;
  const Held* memory = !q.pool.is_none() ? request_held(row) : nullptr;
  const double b = memory ? memory->computed : 0;
  q.phase = RequestPhase::New;
  const ir::CStep& step = k_.step_decl(q.stage);
  const double loaded = q.loaded;
  if (step.request) {
    // A session's own history is reused whole, even past what this prompt
    // knows (a prompt that does not repeat the history); the prompt then
    // has nothing left to prefill, never a negative amount.
    const double prefill = q.known >= 1 && loaded > 0
                               ? q.known - std::min(b + loaded, q.known - 1)
                               : std::max(q.known - b - loaded, 0.0);
    const ir::RequestRecords& records = step.request->records;
    k_.observe_for(row, static_cast<uint32_t>(records.reused), b);
    k_.observe_for(row, static_cast<uint32_t>(records.prefill), prefill);
    std::vector<double>& attrs = sessions_[row].attrs;
    attrs[records.admitted] = k_.now();
    attrs[records.last_reused] = b;
    attrs[records.last_prefill] = prefill;
  }
  if (step.connector) {
    k_.observe_for(row, static_cast<uint32_t>(step.connector->record), loaded);
    sessions_[row].attrs[step.connector->loaded] = loaded;
  }
}

// ---- a request's holds

void Kv::request_ask(Row row, bool front) {
  const EnginePlan& e = plan().engine(sessions_[row].request->stage);
  make_demand(row, e.demand, demand_);
  demand_.request = true;
  enqueue_hold(row, demand_, front);
}

std::optional<std::size_t> Kv::request_hold(Row row) const {
  const Stack<Hold>& holds = sessions_[row].holds;
  for (std::size_t h = holds.size(); h-- > 0;)
    if (holds[h].request) return h;
  return std::nullopt;
}

Held* Kv::request_held(Row row) {
  const PoolId memory = sessions_[row].request->pool;
  const std::optional<std::size_t> h = request_hold(row);
  if (memory.is_none() || !h) return nullptr;
  for (Held& held : sessions_[row].holds[*h].held)
    if (held.pool == memory) return &held;
  return nullptr;
}

bool Kv::request_more(Row row) {
  const OpenRequest& q = *sessions_[row].request;
  const EnginePlan& e = plan().engine(q.stage);
  const std::optional<std::size_t> h = request_hold(row);
  if (!e.request || !h) return true;
  // The clause's pools that now ask for units the request does not hold.
  wanted(row, e.demand, demand_.wants);
  const Stack<Held>& held = sessions_[row].holds[*h].held;
  std::erase_if(demand_.wants, [&](const Wanted& w) {
    return !(w.amount > 0) || std::any_of(held.begin(), held.end(), [&](const Held& k) {
      return k.pool == w.pool && k.allocated > 0;
    });
  });
  if (demand_.wants.empty()) return true;
  demand_.chain.clear();
  demand_.reuse = ExprId::none();
  demand_.cache = ExprId::none();
  demand_.lease = ExprId::none();
  demand_.lease_pool = PoolId::none();
  demand_.body = BlockId::none();
  demand_.since = k_.now();
  demand_.request = false;
  demand_.extension = true;
  enqueue_hold(row, demand_, false);
  return false;
}

void Kv::end_parts(Row row) {
  Stack<Hold>& holds = sessions_[row].holds;
  for (;;) {
    std::optional<std::size_t> part;
    for (std::size_t h = holds.size(); !part && h-- > 0;)
      if (holds[h].extension) part = h;
    if (!part) return;
    // Nothing of what a request took after its load is cached.
    const Hold& hold = holds.take(*part);
    for (const Held& held : hold.held)
      release_units(row, held.pool, ExprId::none(), hold.chain, held.locked, held.nodes, held.allocated,
                    held.computed);
  }
}

void Kv::end_request_hold(Row row) {
  end_parts(row);
  // The request's hold gives its units back (to the prefix caches as far
  // as its `cache` reads, with the request finished).
  Stack<Hold>& holds = sessions_[row].holds;
  const Hold& hold = holds.take(*request_hold(row));
  end_hold(row, hold);
  for (const Held& held : hold.held) forget_preemption(row, held.pool);
  Session& s = sessions_[row];
  s.attrs[program().slot_computed] = 0;
  s.request.reset();
  retry_pools();
}

}  // namespace interp
