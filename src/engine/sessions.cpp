// Sessions: how ready sessions run, how a session executes its statements
// until it blocks, turns and their client measures, observations, and how
// sessions start and end.
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

#include "base/format.h"
#include "base/panic.h"
#include "engine/interp.h"

namespace interp {

namespace {

// Passes (statements and block ends) one `exec` may make, and candidates
// one `choose` may weigh: a step's work is bounded whatever its counts.
constexpr uint64_t kPassLimit = 1'000'000;
// Times a session may be taken from the ready queue at one instant.
constexpr uint64_t kReadyLimit = 1000;
// Replacements in a row that a closed population may make at one instant.
constexpr uint64_t kReplaceLimit = 1000;


// Whether key list `a` is less than `b` (same length): the first unequal
// pair decides; a pair that does not compare (NaN) keeps `b`.
bool keys_less(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] < b[i]) return true;
    if (a[i] == b[i]) continue;
    return false;
  }
  return false;
}

}  // namespace

void Interp::run_ready() {
  for (;;) {
    run_queue();
    if (error_) return;
    // When the queue runs empty, every pool lets its growers grow and
    // admits waiting holds, and the loop goes on while that readies some.
    for (PoolId p = kv_->next_work(0); !p.is_none(); p = kv_->next_work(p.value() + 1)) {
      kv_->retry_growers(p);
      if (error_) return;
      kv_->try_admit(p);
      if (error_) return;
    }
    if (ready_.empty()) return;
  }
}

void Interp::run_admitted() {
  // The admitted session runs at once, usually into this engine's jobs.
  while (!ready_.empty()) {
    const Row row = ready_.pop_front();
    if (sessions_[row].status.kind == StatusKind::Ready) exec(row);
  }
}

void Interp::run_queue() {
  while (!ready_.empty()) {
    Row row = ready_.pop_front();
    Session& s = sessions_[row];
    if (s.ready_instant == now_) {
      if (++s.ready_count > kReadyLimit) {
        fail(base::fmt("the instant t = {} does not settle: session {} became ready {} times "
                       "without time passing (a `run` of zero work, or a `hold` admitted and "
                       "released, inside a loop)",
                       now_, s.serial, s.ready_count));
        return;
      }
    } else {
      s.ready_instant = now_;
      s.ready_count = 1;
    }
    if (s.status.kind == StatusKind::Ready) {
      exec(row);
      if (error_) return;
    }
  }
}

void Interp::exec(Row row) {
  if (error_) return;
  ++changes_;
  const Plan& pl = plan();
  // A step of a few passes compares once a pass, as it would for the pass
  // limit alone; only a long one asks whether to stop.
  static_assert(kAskEvery < kPassLimit);
  for (uint64_t pass = 0;; ++pass) {
    Session& s = sessions_[row];
    if (s.status.kind != StatusKind::Ready) return;
    if (pass >= kAskEvery) [[unlikely]] {
      if (pass == kPassLimit) {
        fail(base::fmt("session {} executes statements at t = {} without reaching a `run`, a "
                       "`hold` that waits, or `end` ({} statements: a loop that never blocks)",
                       s.serial, now_, kPassLimit));
        return;
      }
      if (pass % kAskEvery == 0 && stop_asked()) return;
    }
    if (s.request) {
      if (!iters_->request_next(row) || error_) return;
    }
    if (s.turn.open && s.frames.size() == s.turn.depth) {
      const Frame& f = s.frames.back();
      if (f.block == s.turn.block && f.position >= s.turn.end) close_turn(row);
    }
    if (s.frames.empty()) {
      end_session(row);
      return;
    }
    Frame& f = s.frames.back();
    if (f.position >= pl.blocks[f.block].size) {
      switch (f.kind) {
        case FrameKind::Plain:
          s.frames.pop_back();
          break;
        case FrameKind::Loop:
          f.position = 0;
          break;
        case FrameKind::Hold:
          s.frames.pop_back();
          kv_->close_hold(row);
          break;
      }
    } else {
      const Stmt& st = pl.stmt(f.block, f.position);
      ++f.position;
      if (!step(row, st)) return;
    }
    if (error_) return;
  }
}

bool Interp::step(Row row, const Stmt& st) {
  const Plan& pl = plan();
  switch (st.kind) {
    case StmtKind::Turn:
      open_turn(row, st.at);
      return true;
    case StmtKind::Set: {
      const SetStmt& set = pl.sets[st.at];
      double v = eval(set.value, session_ctx(row), Mode::Server);
      sessions_[row].attrs[set.slot] = v;
      return true;
    }
    case StmtKind::Observe: {
      const ObserveStmt& obs = pl.observes[st.at];
      observe_for(row, obs.observation, eval(obs.value, session_ctx(row), Mode::Server));
      return true;
    }
    case StmtKind::Run:
      run_stage(row, pl.runs[st.at]);
      return false;
    case StmtKind::Branch:
      return branch(row, pl.branches[st.at]);
    case StmtKind::Loop:
      sessions_[row].frames.push_back(Frame{st.body(), 0, FrameKind::Loop});
      return true;
    case StmtKind::While:
      return loop_while(row, pl.whiles[st.at]);
    case StmtKind::Choose:
      return choose(row, pl.chooses[st.at]);
    case StmtKind::End:
      end_session(row);
      return false;
    case StmtKind::Fork:
      fork_leg(row, st.body());
      return true;
    case StmtKind::Join:
      return join(row);
    case StmtKind::Request:
      return iters_->request(row, pl.requests[st.at]);
    case StmtKind::Hold:
      return kv_->hold(row, pl.holds[st.at]);
    case StmtKind::Grow:
      return kv_->grow_stmt(row, pl.pool_stmts[st.at]);
    case StmtKind::Shrink:
      kv_->shrink(row, pl.pool_stmts[st.at]);
      return true;
    case StmtKind::Drop:
      kv_->drop(row, pl.pool_stmts[st.at]);
      return true;
    case StmtKind::Release:
      kv_->release(row, pl.pool_stmts[st.at]);
      return true;
    case StmtKind::Load:
      return kv_->load(row, pl.pool_stmts[st.at]);
  }
  base::unreachable("a statement kind out of range");
}

void Interp::exec_workload_block(Row row, BlockId block) {
  const Plan& pl = plan();
  const Block& b = pl.blocks[block];
  for (uint32_t i = 0; i < b.size; ++i) {
    const Stmt& st = pl.stmts[b.first + i];
    if (st.kind == StmtKind::Set) {
      const SetStmt& set = pl.sets[st.at];
      double v = eval(set.value, session_ctx(row), Mode::Workload);
      sessions_[row].attrs[set.slot] = v;
    } else if (st.kind == StmtKind::Observe) {
      const ObserveStmt& obs = pl.observes[st.at];
      observe_for(row, obs.observation, eval(obs.value, session_ctx(row), Mode::Workload));
    } else {
      base::unreachable("a workload block holds only `set` and `observe`");
    }
  }
}

void Interp::open_turn(Row row, uint32_t end) {
  const ir::Program& p = program();
  Session& s = sessions_[row];
  s.attrs[p.slot_turn] += 1;
  measures_.turned();
  ++s.turn_count;
  s.workload_unmade = true;
  // The turn's inputs: the explicit session's next turn, or the trace's.
  auto next = [&](Cursor& c, std::size_t turns, auto&& set_values) {
    if (c.turn < turns) {
      set_values(c.turn);
      s.attrs[p.slot_more] = c.turn + 1 < turns ? 1 : 0;
      ++c.turn;
    } else {
      s.attrs[p.slot_more] = 0;
    }
  };
  if (s.explicit_cursor) {
    Cursor& c = *s.explicit_cursor;
    const auto& turns = std::get<ir::CArrival::Sessions>(p.arrival).sessions[c.session].turns;
    next(c, turns.size(), [&](uint32_t t) {
      for (const ir::AttrValue& v : turns[t]) s.attrs[v.slot] = v.value;
    });
  } else if (s.trace_cursor) {
    Cursor& c = *s.trace_cursor;
    const auto& turns = corpus_->sessions[c.session].turns;
    next(c, turns.size(), [&](uint32_t t) {
      s.attrs[p.slot_new] = turns[t].new_;
      s.attrs[p.slot_out] = turns[t].out;
      s.attrs[p.slot_think] = turns[t].think;
      s.attrs[p.slot_forced] = turns[t].forced;
    });
  }
  if (plan().blocks[BlockId(p.turn)].size > 0) exec_workload_block(row, BlockId(p.turn));
  Session& after = sessions_[row];
  if (after.frames.empty()) base::unreachable("a turn outside any block");
  const Frame& f = after.frames.back();
  // Written field by field: a record made whole on the stack and copied in
  // is read back in wide loads across narrower stores, a stall per turn.
  TurnRecord& turn = after.turn;
  turn.open = true;
  turn.first = false;
  turn.decodes = 0;
  turn.prefill_done.reset();
  turn.start = now_;
  turn.depth = static_cast<uint32_t>(after.frames.size());
  turn.block = f.block;
  turn.end = end;
  turn.number = after.attrs[p.slot_turn];
}

void Interp::close_turn(Row row) {
  // Only what the samples read is taken from the record, not the record.
  TurnRecord& open = sessions_[row].turn;
  const double start = open.start;
  const std::optional<double> first_token =
      open.first ? std::optional<double>(open.first_token) : std::nullopt;
  const std::optional<double> prefill_done = open.prefill_done;
  const uint64_t decodes = open.decodes;
  open.open = false;
  if (first_token && decodes >= 1)
    client_sample(row, Client::Tpot, (now_ - *first_token) / static_cast<double>(decodes));
  if (!first_token && prefill_done) client_sample(row, Client::Ttft, *prefill_done - start);
  client_sample(row, Client::Response, now_ - start);
}

void Kernel::observe_for(Row row, uint32_t observation, double x) {
  const Session& s = sessions_[row];
  measures_.observe(observation, x, now_, s.serial, s.attrs[program().slot_turn]);
}

void Kernel::client_sample(Row row, Client measure, double x) {
  const Session& s = sessions_[row];
  measures_.client(measure, x, now_, s.serial, s.attrs[program().slot_turn]);
}

void Kernel::first_token(Row row, double t) {
  const Row owner = turn_owner(row);
  if (owner == Row::none()) return;
  TurnRecord& turn = sessions_[owner].turn;
  if (!turn.open || sessions_[row].attrs[program().slot_turn] != turn.number) return;
  turn.first = true;
  turn.first_token = t;
  client_sample(owner, Client::Ttft, t - turn.start);
}

void Kernel::decode_starts(Row row) {
  const Row owner = turn_owner(row);
  if (owner == Row::none()) return;
  const TurnRecord& turn = sessions_[owner].turn;
  if (turn.open && sessions_[row].attrs[program().slot_turn] == turn.number && !turn.first &&
      turn.prefill_done == now_)
    first_token(row, now_);
}

void Interp::run_stage(Row row, const RunStmt& run) {
  Ctx ctx = session_ctx(row);
  StageId stage = member<StageId>(run.stage, ctx, Mode::Server);
  auto label = [&](std::string_view pattern) {
    std::string_view suffix = run.mode == ir::RunMode::Plain     ? ""
                              : run.mode == ir::RunMode::Prefill ? " prefill"
                                                                 : " decode";
    return Label{pattern, stage_decl(stage).name, suffix};
  };
  double work = amount(run.work, row, [&] { return label("run {}{}"); });
  double latency = run.latency.is_none()
                       ? 0
                       : amount(run.latency, row, [&] { return label("run {}{} latency"); });
  if (stages_.kind(stage) == Kind::Shared) {
    run_stages_.clear();
    run_stages_.push_back(stage);
    for (uint32_t i = 0; i < run.also_count; ++i)
      run_stages_.push_back(member<StageId>(plan().lists[run.also_first + i], ctx, Mode::Server));
    start_flow(run_stages_, true, row, work, latency);
    return;
  }
  const PoolId growing =
      run.growing.is_none() ? PoolId::none() : member<PoolId>(run.growing, ctx, Mode::Server);
  if (run.mode == ir::RunMode::Decode) decode_starts(row);
  start_job(stage, true, row, run.mode, work, latency, growing);
}

bool Interp::branch(Row row, const BranchStmt& b) {
  double v = eval(b.guard, session_ctx(row), Mode::Server);
  if (v == 1 || v == 0) {
    sessions_[row].frames.push_back(Frame{v == 1 ? b.then_block : b.else_block, 0,
                                          FrameKind::Plain});
    return true;
  }
  // The guard's message replaces an error its own evaluation set.
  error_ = base::fmt("`if ({})`: the guard is {}, not 0 or 1; a draw is written "
                     "`if (~bernoulli(p))`",
                     plan().source(b.guard), v);
  return false;
}

bool Interp::loop_while(Row row, const WhileStmt& w) {
  double v = eval(w.guard, session_ctx(row), Mode::Server);
  if (v == 1) {
    Session& s = sessions_[row];
    --s.frames.back().position;  // back onto the `while`, to test it again
    s.frames.push_back(Frame{w.body, 0, FrameKind::Plain});
    return true;
  }
  if (v == 0) return true;
  error_ = base::fmt("`while ({})`: the guard is {}, not 0 or 1", plan().source(w.guard), v);
  return false;
}

bool Interp::choose(Row row, const ChooseStmt& c) {
  const Plan& pl = plan();
  double n = eval(c.count, session_ctx(row), Mode::Server);
  if (!(n >= 0 && std::isfinite(n) && n == std::floor(n))) {
    error_ = base::fmt("`choose … in ({})`: the count is {}, not a whole number",
                       pl.source(c.count), n);
    return false;
  }
  if (n > static_cast<double>(kPassLimit)) {
    error_ = base::fmt("`choose … in ({})`: the count is {}; a choice weighs at most {} candidates",
                       pl.source(c.count), n, kPassLimit);
    return false;
  }
  double best = 0;
  for (double j = 0; j < n; ++j) {
    sessions_[row].attrs[c.var] = j;
    keys_.clear();
    for (uint32_t k = 0; k < c.keys_count; ++k)
      keys_.push_back(eval(pl.lists[c.keys_first + k], session_ctx(row), Mode::Server));
    if (j == 0 || keys_less(keys_, best_keys_)) {
      best = j;
      keys_.swap(best_keys_);
    }
  }
  sessions_[row].attrs[c.var] = best;
  return true;
}

Row Interp::take_row() {
  // Only a new row grows the pools' tables of rows.
  const std::size_t rows = sessions_.size();
  const Row row = sessions_.take();
  if (sessions_.size() != rows) kv_->rows(sessions_.size());
  return row;
}

Row Interp::spawn_with(std::span<const ir::AttrValue> values, bool has_turns,
                       std::optional<uint32_t> explicit_index, uint64_t instant_chain) {
  const ir::Program& p = program();
  uint64_t serial = sessions_.next_serial();
  Row row = take_row();
  Session& s = sessions_[row];
  // The cursors are set in the row, not made apart and copied in (an
  // optional made on the stack is read back across its narrower stores).
  s.trace_cursor.reset();
  if (!has_turns && corpus_ && !corpus_->sessions.empty()) {
    uint64_t n = corpus_->sessions.size();
    uint64_t k = p.trace_ordered ? serial % n : trace_rng_.index(0, n);
    s.trace_cursor.emplace(Cursor{static_cast<uint32_t>(k), 0});
  }
  s.explicit_cursor.reset();
  if (has_turns) s.explicit_cursor = Cursor{*explicit_index, 0};
  s.turn.open = false;
  s.request.reset();
  s.last_token = LastToken{};
  s.status = Status{};
  s.attrs.assign(p.attrs.size(), 0.0);
  s.attrs[p.slot_serial] = static_cast<double>(serial);
  s.frames.clear();
  s.frames.push_back(Frame{BlockId(p.session), 0, FrameKind::Plain});
  s.pending = false;
  kv_->reset_row(row);
  s.holds.clear();
  s.leases.clear();
  s.pool_chains.clear();
  s.preempted_at.clear();
  s.stuck = false;
  s.fork = ForkKind::Main;
  s.parent = Row::none();
  s.leg = 0;
  s.serial = serial;
  s.admission_seq = std::numeric_limits<uint64_t>::max();
  s.workload_unmade = true;
  s.server_rng = server_streams_.at(serial);
  s.turn_count = 0;
  s.ready_instant = std::numeric_limits<double>::quiet_NaN();
  s.ready_count = 0;
  s.forks = 0;
  s.live_legs = 0;
  s.started = now_;
  s.instant_chain = instant_chain;
  sessions_.live(serial, row);
  measures_.arrived();

  // Many workloads leave `init` and `turn` empty: an empty block is not
  // entered.
  if (plan().blocks[BlockId(p.init)].size > 0) exec_workload_block(row, BlockId(p.init));
  // Explicit values come after `init`, so that they override it.
  for (const ir::AttrValue& v : values) sessions_[row].attrs[v.slot] = v.value;
  for (std::size_t i = 0; i < plan().claims.size(); ++i) {
    ExprId given = plan().claims[i].given;
    if (given.is_none() || measures_.claim(i).given_failed) continue;
    if (eval(given, session_ctx(row), Mode::Server) == 0) measures_.given_failed(i, serial);
  }
  ready_.push_back(row);
  return row;
}

void Interp::end_session(Row row) {
  Session& s = sessions_[row];
  if (s.status.kind == StatusKind::Ended) return;
  if (s.fork != ForkKind::Main) {
    end_leg(row);
    return;
  }
  if (s.live_legs > 0)
    fail(base::fmt("session {} ends at t = {} while a leg it forked runs: `join` before the end",
                   s.serial, now_));
  end_main(row);
}

void Interp::end_main(Row row) {
  if (sessions_[row].live_legs > 0) orphan_legs(row);
  kv_->detach(row);
  if (!sessions_[row].holds.empty()) kv_->release_holds(row);
  if (!sessions_[row].leases.empty()) kv_->end_leases(row);
  Session& s = sessions_[row];
  s.status.kind = StatusKind::Ended;
  s.frames.clear();
  sessions_.ended(s.serial);
  sessions_.free(row);
  measures_.ended();
  if (!std::holds_alternative<ir::CArrival::Closed>(program().arrival)) return;
  // A replacement that starts and ends at one instant, again and again,
  // would keep the run at that instant for ever.
  uint64_t chain = s.started == now_ ? s.instant_chain + 1 : 1;
  if (chain > kReplaceLimit) {
    fail(base::fmt("the instant t = {} does not settle: the closed population replaced a "
                   "session {} times without time passing (a session that ends without a "
                   "`run` or a wait)",
                   now_, chain));
    return;
  }
  spawn_with({}, false, std::nullopt, chain);
}

}  // namespace interp
