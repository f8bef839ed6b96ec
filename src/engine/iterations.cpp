// Engine iterations: when an idle engine plans one, how its serve policy
// (or its scheduler body, scheduler.cpp) gives each job a piece of work
// under the token budget, what the batch costs by the engine's `worker`,
// the iteration claims, and how the iteration's end credits its tokens and
// finishes the jobs that are done.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

#include "base/format.h"
#include "base/panic.h"
#include "engine/iterations.h"
#include "engine/kv.h"
#include "engine/slack.h"

namespace interp {

namespace {

// A growing job keeps its session's hold by address: the session table,
// when it grows, moves the rows and with them the holds' arrays, unchanged.
static_assert(std::is_nothrow_move_constructible_v<Session>);


constexpr std::size_t at(ir::CtxVar v) { return static_cast<std::size_t>(v); }

// What a job asks of one iteration: one decode token, or a prefill chunk
// (its whole prefill when the chunk is not positive).
double piece_of(const Job& j, double chunk) {
  if (j.mode == ir::RunMode::Decode) return std::min(j.work, 1.0);
  return chunk > 0 ? std::min(j.work, chunk) : j.work;
}

}  // namespace

Iterations::Iterations(Kernel& kernel, Kv& kv)
    : k_(kernel),
      kv_(kv),
      plan_(kernel.plan()),
      sessions_(kernel.sessions()),
      jobs_(kernel.jobs()),
      measures_(kernel.measures()),
      engines_(kernel.plan()) {
  served_.assign(program().stages.size(), 0.0);
}

uint64_t Iterations::preemptions() const { return kv_.preemptions() - planning_.preemptions_at; }

bool Iterations::has_waiting(StageId stage) const {
  for (PoolId pool : plan().engine(stage).admitting)
    if (!kv_.pools().queue(pool).empty()) return true;
  return false;
}

CtxValues Iterations::resident_totals(StageId stage) {
  // Filters read them once per job: they hold while the state does.
  const uint64_t stamp = k_.state_stamp();
  if (const CtxValues* kept = engines_.kept_totals(stage, stamp)) {
#ifdef RAZAVA_CHECK_KEPT
    check_totals(stage, *kept);
#endif
    return *kept;
  }
  return engines_.keep_totals(stage, stamp, engine_totals(stage));
}

CtxValues Iterations::engine_totals(StageId stage) const {
  CtxValues t{};
  const PoolId memory = plan().engine(stage).memory;
  const std::vector<JobSlot>& resident = engines_.jobs(stage);
  for (JobSlot slot : resident) {
    const Job& j = jobs_[slot];
    const double units = !memory.is_none() && j.owner != Row::none() ? kv_.held_in(j.owner, memory) : 0;
    if (j.mode == ir::RunMode::Decode) {
      t[at(ir::CtxVar::Kvb)] += units;
      t[at(ir::CtxVar::Ndec)] += 1;
    } else {
      t[at(ir::CtxVar::Kvp)] += units;
    }
  }
  t[at(ir::CtxVar::Nres)] = static_cast<double>(resident.size());
  return t;
}

void Iterations::job_values(JobSlot slot, CtxValues& v) const {
  const Job& j = jobs_[slot];
  v[at(ir::CtxVar::Decoding)] = j.mode == ir::RunMode::Decode ? 1 : 0;
  v[at(ir::CtxVar::Admission)] =
      j.owner == Row::none() ? 0 : static_cast<double>(sessions_[j.owner].admission_seq);
  v[at(ir::CtxVar::Remaining)] = j.work;
}

double Iterations::demand_of(StageId stage, double chunk) const {
  double sum = 0;
  for (JobSlot slot : engines_.jobs(stage)) sum += piece_of(jobs_[slot], chunk);
  return sum;
}

Iterations::Budget Iterations::pre_iteration(StageId stage) {
  const EnginePlan& e = plan().engine(stage);
  // Where neither reads the totals, any values but theirs are the same:
  // the empty ones, not made afresh every iteration.
  CtxValues totals;
  const CtxValues* values = &kNoValues;
  if (e.budget_reads_totals) {
    totals = resident_totals(stage);
    values = &totals;
  }
  const Ctx ctx{Row::none(), nullptr, values};
  const double budget = k_.eval(e.budget, ctx, Mode::Server);
  const double chunk = k_.eval(e.chunk, ctx, Mode::Server);
  return Budget{budget, chunk};
}

void Iterations::start_iterations() {
  // More events at this very instant (a stale one counts, too): the
  // engines plan once the last of them has been taken.
  if (!k_.events().empty() && k_.events().top_time() <= k_.now()) return;
  // Only the engines that may start, in stage order, as a walk over all of
  // them meets the idle ones with work: one that may start ahead of the
  // walk, marked by what the engines before it did, is met; one behind it
  // waits for the next settle.
  for (EngineId e = engines_.first_may_start(); !e.is_none(); e = engines_.next_may_start(e)) {
    const StageId stage = plan().engines[e].stage;
    if (!engines_.iterating(stage) && (!engines_.jobs(stage).empty() || has_waiting(stage))) {
      start_iteration(stage);
      if (k_.failed()) return;
      // One that planned nothing still has work; a running one may start
      // again at its iteration's end, which marks it.
      if (!engines_.iterating(stage)) continue;
    }
    engines_.cannot_start(e);
  }
}

JobSlot Iterations::next_open(const std::vector<JobSlot>& order, Scan& scan, uint64_t skip,
                              uint64_t stamp, const Jobs& jobs) {
  if (scan.stamp != stamp) scan = Scan{0, stamp};
  for (; scan.at < order.size(); ++scan.at) {
    const Job& j = jobs[order[scan.at]];
    if (j.given != planning_.mark && j.skipped != skip) return order[scan.at++];
  }
  return JobSlot::none();
}

// (Apart from `give`, which runs for every job of every iteration: a
// piece grows its hold once in a block's worth of tokens.)
[[gnu::noinline]] bool Iterations::grow_for_piece(JobSlot slot, double units) {
  Planning& it = planning_;
  const Job& j = jobs_[slot];
  const uint64_t stamp = k_.state_stamp(), jobs = jobs_.changes(), admissions = kv_.admissions();
  const Kv::AllocPos at{false, j.grow_hold, j.grow_held};
  const bool grown = kv_.grow_at(j.owner, j.grow_pool, at, units);
  k_.touch();
  if (jobs_.changes() == jobs && kv_.admissions() == admissions) give_moves_ += k_.state_stamp() - stamp;
  // Growth (or an admission before it) may have taken jobs out: their
  // tokens go back to the budget.
  if (jobs_.changes() != it.live_at) {
    it.plan.erase_if([&](const PlanEntry& p) {
      if (!jobs_.find(p.job, it.stage).is_none()) return false;
      it.left += p.tokens;
      return true;
    });
    it.live_at = jobs_.changes();
  }
  return grown;
}

// (Inlined into the serve policy's loop, which gives a piece to every job of
// every iteration; scheduler bodies call `give`.)
template <Iterations::Share share>
[[gnu::always_inline]] inline Iterations::Given Iterations::give_piece(const EnginePlan& e,
                                                                      JobSlot slot, Jobs& jobs,
                                                                      Sessions& sessions,
                                                                      double& left, bool& grew) {
  Planning& it = planning_;
  const Job& j = jobs[slot];
  const bool decode = j.mode == ir::RunMode::Decode;
  if (!decode && j.mode == ir::RunMode::Plain)
    base::unreachable("an engine offered a plain job a piece");
  double cap = left;
  if constexpr (share != Share::Free) {
    if constexpr (share == Share::ExclusivePrefill) {
      if (decode) return Given::Nothing;
      cap = it.budget;
    } else if (!decode) {
      cap = it.budget;
    }
  }
  double d = std::min(piece_of(j, it.chunk), cap);
  if (!decode && d < j.work && e.granule) {
    // A piece that does not finish the prefill comes in whole granules; an
    // infinite granule gives a prefill whole or nothing.
    const double g = *e.granule;
    if (!std::isfinite(g)) return Given::Granule;
    d = g * std::floor(d / g);
    if (d <= 0) return Given::Granule;
  }
  if (!(d > 0)) return Given::Nothing;
  const JobHandle handle = jobs.handle(slot);
  // A job that grows its session's hold (a request's, or a `growing` run)
  // grows it by what the piece computes beyond the allocation; its
  // attention then counts the tokens computed before. (Growth may move the
  // job table: `j` is not read after it.)
  const Row owner = j.owner;
  // The job's held of the pool it grows, which is where the growth goes
  // too (a hold's pool comes before any lease of it); it stays where it is
  // while the job does.
  Held* const held = j.held;
  const bool alone = j.held_alone;
  std::optional<double> computed;
  if (held) {
    if (j.owner_waits) return Given::Nothing;
    const double allocated = held->allocated, done = held->computed;
    computed = done;
    if (d + done - allocated > kSlack) {
      // Growth gives back the tokens of the pieces it takes out.
      it.left = left;
      grew = true;
      const bool grown = grow_for_piece(slot, d + done - allocated);
      left = it.left;
      if (!grown)
        return sessions[owner].status.kind == StatusKind::Growing ? Given::Nothing : Given::Stop;
    }
  }
  const double attention = decode ? 0 : computed ? d * (d / 2 + *computed) : d * d / 2;
  if constexpr (share != Share::Free) {
    if (!decode) {
      // A prefill takes the whole iteration.
      it.plan.clear();
      left = it.budget;
    }
  }
  // A held alone is all its owner holds: the batch reads its KV there.
  const double kv = !alone ? batch_kv(e, owner, sessions)
                    : held->pool == e.kv_pool ? 0 + held->allocated
                                              : 0;
  it.plan.add(PlanEntry{handle, d, attention, kv, held, owner, decode});
  left -= d;
  return decode ? Given::Decode : Given::Prefill;
}

double Iterations::batch_kv(const EnginePlan& e, Row owner, const Sessions& sessions) {
  return !e.kv_pool.is_none() && owner != Row::none()
             ? Kv::held_in(sessions[owner].holds, e.kv_pool)
             : 0;
}

Iterations::Given Iterations::give(JobSlot slot) {
  bool grew = false;
  return give_piece<Share::Free>(plan().engine(planning_.stage), slot, jobs_, sessions_,
                                 planning_.left, grew);
}

void Iterations::plan_by_serve(const EnginePlan& e) {
  // The budget left as a local of the loop, which each piece's stores
  // would otherwise make it load and store again.
  double left = planning_.left;
  if (!e.exclusive) {
    serve_loop<Share::Free>(e, left);
  } else {
    const std::vector<JobSlot>& resident = engines_.jobs(e.stage);
    const bool has_prefill = std::any_of(resident.begin(), resident.end(), [&](JobSlot slot) {
      return jobs_[slot].mode != ir::RunMode::Decode;
    });
    if (has_prefill)
      serve_loop<Share::ExclusivePrefill>(e, left);
    else
      serve_loop<Share::Exclusive>(e, left);
  }
  planning_.left = left;
}

template <Iterations::Share share>
void Iterations::serve_loop(const EnginePlan& e, double& left) {
  Planning& it = planning_;
  // The kernel, the job table and the rows as locals: through the members,
  // each piece would load the references again after planning's stores.
  // (The mark, the order's slots and their count too, which hold while
  // the scan goes on.)
  Kernel& k = k_;
  Jobs& jobs = jobs_;
  Sessions& sessions = sessions_;
  constexpr bool exclusive = share != Share::Free;
  bool granule_blocked = false;
  const bool per_job = exclusive || plan().per_job(e.keys_first, e.keys_count);
  // The order holds while its stamp does (nothing here orders by other keys
  // meanwhile), so it is asked for again only when the stamp moved: only a
  // piece's growth moves it, or an admission. The scan goes on from where
  // it stood while the order holds, and starts again from its first job
  // (passing over those given) when the order is new.
  const std::vector<JobSlot>* order = nullptr;
  uint64_t order_at = 0;
  std::size_t at = 0;
  for (;;) {
    const uint64_t stamp = per_job ? k.state_stamp() - give_moves_ : k.state_stamp();
    if (!order || order_at != stamp) {
      order = exclusive ? &engines_.jobs(e.stage)
                          : &order_by(e.stage, e.keys_first, e.keys_count);
      if (k.failed()) return;
      order_at = stamp;
      at = 0;
    }
    bool moved = false;
    const uint64_t mark = it.mark;
    const JobSlot* const slots = order->data();
    const std::size_t count = order->size();
    while (at < count) {
      const JobSlot next = slots[at++];
      Job& j = jobs[next];
      if (j.given == mark) continue;
      j.given = mark;
      bool grew = false;
      switch (give_piece<share>(e, next, jobs, sessions, left, grew)) {
        case Given::Prefill:
          // An exclusive-prefill iteration is one prefill piece.
          if (exclusive) return;
          [[fallthrough]];
        case Given::Decode:
          if (!(left > 0)) return;
          break;
        case Given::Nothing:
          break;
        case Given::Granule:
          granule_blocked = true;
          break;
        case Given::Stop:
          return;
      }
      if (grew) {
        moved = true;
        break;
      }
    }
    if (moved) continue;
    if (left <= 0 || preempted_in_iteration() || granule_blocked) return;
    if (!kv_.admit_bound(e.stage, exclusive ? it.budget : left)) return;
    granule_blocked = false;
  }
}

void Iterations::start_iteration(StageId stage) {
  const EnginePlan& e = plan().engine(stage);
  const Budget b = pre_iteration(stage);
  if (k_.failed()) return;
  Planning& it = planning_;
  it.stage = stage;
  it.budget = b.budget;
  it.chunk = b.chunk;
  it.left = b.budget;
  it.mark = ++marks_;
  it.admitted = 0;
  it.stop_admitting = false;
  it.preemptions_at = kv_.preemptions();
  engines_.lend_last(stage, it.plan);
  it.plan.clear();
  it.live_at = jobs_.changes();
  if (!e.body.is_none()) {
    saved_registers_.assign(k_.registers().begin(), k_.registers().end());
    run_body(e.body);
  } else {
    plan_by_serve(e);
  }
  if (k_.failed()) return;
  // Growth or admission may have taken jobs out while planning.
  if (jobs_.changes() != it.live_at)
    it.plan.erase_if([&](const PlanEntry& p) { return jobs_.find(p.job, stage).is_none(); });
#ifdef RAZAVA_CHECK_KEPT
  check_plan_live();
#endif
  if (it.plan.empty() && !preempted_in_iteration()) {
    measures_.planned(stage, !engines_.jobs(stage).empty() || has_waiting(stage));
    // A body that planned nothing and admitted nobody leaves no trace.
    if (!e.body.is_none() && it.admitted == 0)
      k_.registers().assign(saved_registers_.begin(), saved_registers_.end());
    return;
  }
  measures_.planned(stage, false);

  // Each planned piece of a job that grows a hold counts as computed in
  // that hold, which from then on caches only what was computed (set at
  // the job's first piece: the hold stays so while the job lives).
  for (const PlanEntry& p : it.plan) {
    if (!p.held) continue;
    Job& j = jobs_[Jobs::slot(p.job)];
    p.held->computed = j.work - p.tokens <= kSlack ? j.grow_target : p.held->computed + p.tokens;
    if (!j.marked) {
      sessions_[j.owner].holds[j.grow_hold].computed_only = true;
      j.marked = true;
    }
  }
  // The batch, as the worker reads it: the sums kept as pieces came.
  const Batch::Sums& sums = it.plan.sums();
  const double tokens = sums.tokens, decoders = sums.decoders;
  CtxValues w{};
  w[at(ir::CtxVar::Ntok)] = tokens;
  w[at(ir::CtxVar::Attn)] = sums.attention;
  w[at(ir::CtxVar::Ndec)] = decoders;
  w[at(ir::CtxVar::Npre)] = sums.prefilled;
  w[at(ir::CtxVar::Kvb)] = sums.kv_decode;
  w[at(ir::CtxVar::Kvp)] = sums.kv_prefill;
  w[at(ir::CtxVar::Nres)] = static_cast<double>(engines_.jobs(stage).size());

  double duration = k_.eval(e.worker, Ctx{Row::none(), nullptr, &w}, Mode::Server);
  if (k_.failed()) return;
  if (!(duration >= 0)) duration = 0;  // NaN or negative
  if (!(duration > 0) && tokens > 0) {
    k_.fail(base::fmt("engine `{}`: its `worker` is {} for an iteration of {} tokens; an iteration "
                   "that schedules tokens lasts a positive time",
                   k_.stage_decl(stage).name, duration, tokens));
    return;
  }

  if (!e.claims.empty()) {
    CtxValues c = w;
    c[at(ir::CtxVar::Demand)] = demand_of(stage, it.chunk);
    c[at(ir::CtxVar::Served)] = served_[stage];
    c[at(ir::CtxVar::Arrived)] = static_cast<double>(measures_.arrivals());
    for (uint32_t k : e.claims) {
      if (measures_.claim(k).given_failed) continue;
      const double v = k_.eval(plan().claims[k].expr, Ctx{Row::none(), nullptr, &c}, Mode::Server);
      const bool every = std::holds_alternative<ir::ClaimKind::EveryIteration>(program().claims[k].kind);
      measures_.checked(k, v, every, k_.now());
    }
    if (k_.failed()) return;
  }

  served_[stage] += tokens;
  if (k_.switches().trace_iter) trace_iteration(stage);

  // The plan's entries move to the running iteration; the next planning
  // starts from a cleared list.
  const uint64_t number = engines_.commit(stage, it.plan);
  const bool prefills = decoders < static_cast<double>(engines_.running(stage).size());
  const bool decodes = decoders > 0;
  measures_.iteration_began(stage, prefills, decodes, decoders, duration, k_.now());
  k_.events().push(k_.now() + duration, IterationEnd{stage, number});
  k_.touch();
}

void Iterations::trace_iteration(StageId stage) {
  const ir::Program& p = program();
  std::string line = base::fmt("ITER {:.4} ", k_.now());
  for (std::size_t i = 0; i < planning_.plan.size(); ++i) {
    const PlanEntry& e = planning_.plan.entries()[i];
    const Row owner = jobs_[Jobs::slot(e.job)].owner;
    const uint64_t serial =
        owner == Row::none() ? std::numeric_limits<uint64_t>::max() : sessions_[owner].serial;
    const double turn = owner == Row::none() ? 0 : sessions_[owner].attrs[p.slot_turn];
    if (i > 0) line += ' ';
    line += base::fmt("{}:{}:{}{}", serial, turn, e.decode ? "d" : "p", e.tokens);
  }
  double used = 0, cached = 0;
  if (const PoolId memory = plan().engine(stage).memory; !memory.is_none()) {
    const double block = kv_.pools().blocks(memory).block().value_or(1);
    used = kv_.pools().used(memory) / block;
    cached = kv_.pools().cached(memory) / block;
  }
  line += base::fmt(" | used {} cached {}\n", used, cached);
  std::fputs(line.c_str(), stderr);
}

// (Here, inlined into its one caller: a call per credited token costs
// more than the token's own work.)
[[gnu::always_inline]] inline bool Iterations::credit_token(std::span<Session> rows, Row row,
                                                          double number, StageId stage, bool decode,
                                                          double now, bool measuring, double& gap) {
  // The turn: its first token, or one more decode token after it. (The
  // rows stay where they are: crediting makes no session.)
  // (The paths of a main session's decode token after the first are
  // marked likely, which lays them out in a line.)
  Session& s = rows[row.value()];
  Session* owner = &s;
  if (s.fork != ForkKind::Main) [[unlikely]]
    owner = s.fork == ForkKind::Leg ? &rows[s.parent.value()] : nullptr;
  if (owner) [[likely]] {
    TurnRecord& turn = owner->turn;
    if (turn.open && number == turn.number) [[likely]] {
      if (turn.first) [[likely]] {
        ++turn.decodes;
      } else if (!decode) {
        turn.prefill_done = now;
      } else if (turn.prefill_done) {
        // The prefill's end was the first token; this one is the second.
        ++turn.decodes;
        k_.first_token(row, *turn.prefill_done);
      } else {
        k_.first_token(row, now);
      }
    }
  }
  // The gap since the row's last token of this turn, when that one and
  // this make two output tokens (a prefill's end alone is one only after a
  // decode, or after a preemption on this engine).
  // (A token after one of the same turn keeps the turn and the mark that
  // one was credited: only the rest is written.)
  LastToken& last = s.last_token;
  if (last.credited && last.turn == number) [[likely]] {
    bool measured = false;
    if (measuring && (decode || last.decoded || (last.preempted && last.stage == stage))) [[likely]] {
      gap = now - last.time;
      measured = true;
    }
    last.time = now;
    last.stage = stage;
    last.decoded = decode || last.decoded;
    last.preempted = false;
    return measured;
  }
  last = LastToken{number, now, stage, decode, false, true};
  return false;
}

void Iterations::iteration_end(StageId stage, uint64_t number) {
  if (!engines_.end(stage, number)) return;
  // (The clock, the job table and the rows are read once for the loop: a
  // token's stores could otherwise be taken to move them.)
  const double now = k_.now();
  Jobs& jobs = jobs_;
  measures_.iteration_ended(stage, now);
  // Every token is credited before any finished job is completed.
  finished_.clear();
  // The gaps go into the engine's histogram in runs of equal ones: the
  // decoders that ran in the iteration before make one run.
  // (A run of none has a gap no token's is: gaps are never negative.)
  double gap = 0, run_gap = -1;
  uint64_t run = 0;
  const bool measuring = measures_.measuring();
  const std::span<Session> rows = sessions_.in_place();
  // (Every piece's job is in the engine: one that left was withdrawn.)
  for (const PlanEntry& p : engines_.running(stage)) {
    const JobSlot slot = Jobs::slot(p.job);
    Job& j = jobs[slot];
    j.work -= p.tokens;
    const bool done = j.work <= kSlack;
    if (p.owner != Row::none() && (p.decode || done) &&
        credit_token(rows, p.owner, j.turn, stage, p.decode, now, measuring, gap)) {
      if (same_bits(gap, run_gap)) [[likely]] {
        ++run;
      } else {
        if (run > 0) measures_.inter_tokens(stage, run_gap, run);
        run_gap = gap;
        run = 1;
      }
    }
    if (done) finished_.push_back(slot);
  }
  if (run > 0) measures_.inter_tokens(stage, run_gap, run);
  for (JobSlot slot : finished_) {
    engines_.leave(stage, slot);
    const Job done = jobs[slot];
    jobs.remove(slot);
    k_.job_done(stage, done);
  }
}

}  // namespace interp
