// Requests to engines: the `request` statement opens a session's request,
// which then walks a fixed road, one step each time the session is about to
// execute: the connector's load block, the prefill job (whose end is the
// first output token), the decode job for the other output tokens, the
// connector's save block, and the end.
#include <algorithm>
#include <optional>

#include "base/format.h"
#include "engine/interp.h"

namespace interp {

bool Interp::request(Row row, const RequestStmt& r) {
  const StageId stage = member<StageId>(r.stage, session_ctx(row), Mode::Server);
  const std::string_view name = stage_decl(stage).name;
  const double input = amount(r.input, row, Label{"{} input", name});
  const double output = amount(r.output, row, Label{"{} output", name});
  if (output < 1) {
    fail(base::fmt("`{} (…, {})`: the request generates {}, and a request generates at least "
                   "one token",
                   name, plan().source(r.output), output));
    return false;
  }
  const EnginePlan& e = plan().engine(stage);
  Session& s = sessions_[row];
  s.request = OpenRequest{};
  OpenRequest& q = *s.request;
  q.pool = e.memory;
  q.stage = stage;
  q.input = input;
  q.output = output;
  q.known = input;
  q.depth = s.frames.size();
  if (e.request_pools) {
    request_ask(row, false);
    return false;
  }
  if (e.request) {
    // Nothing to admit: the request records that it reused nothing.
    const ir::RequestRecords& records = step_decl(stage).request->records;
    observe_for(row, static_cast<uint32_t>(records.reused), 0);
    observe_for(row, static_cast<uint32_t>(records.prefill), input);
    Session& after = sessions_[row];
    after.attrs[records.admitted] = now_;
    after.attrs[records.last_reused] = 0;
    after.attrs[records.last_prefill] = input;
  }
  return request_next(row);
}

void Interp::request_ask(Row row, bool front) {
  const EnginePlan& e = plan().engine(sessions_[row].request->stage);
  make_demand(row, e.demand, demand_);
  demand_.request = true;
  enqueue_hold(row, demand_, front);
}

std::optional<std::size_t> Interp::request_hold(Row row) const {
  const Stack<Hold>& holds = sessions_[row].holds;
  for (std::size_t h = holds.size(); h-- > 0;)
    if (holds[h].request) return h;
  return std::nullopt;
}

Held* Interp::request_held(Row row) {
  const PoolId memory = sessions_[row].request->pool;
  const std::optional<std::size_t> h = request_hold(row);
  if (memory.is_none() || !h) return nullptr;
  for (Held& held : sessions_[row].holds[*h].held)
    if (held.pool == memory) return &held;
  return nullptr;
}

bool Interp::request_next(Row row) {
  Session& s = sessions_[row];
  OpenRequest& q = *s.request;
  const EnginePlan& e = plan().engine(q.stage);
  switch (q.phase) {
    case RequestPhase::Loading:
    case RequestPhase::Saving:
      // The connector's block is still running.
      if (s.frames.size() > q.frame_mark) return true;
      if (q.phase == RequestPhase::Saving) {
        request_end(row);
        return true;
      }
      s.attrs[step_decl(q.stage).connector->load_done] = now_;
      // At least one token is prefilled, whatever the load computed.
      if (Held* held = request_held(row); held && q.known >= 1 && held->computed >= q.known)
        held->computed = q.known - 1;
      q.loaded = 0;
      q.phase = RequestPhase::Loaded;
      if (!request_more(row)) return false;
      return request_prefill(row);
    case RequestPhase::New:
      if (q.loaded > 0 && !e.load.is_none()) {
        s.attrs[step_decl(q.stage).connector->loaded] = q.loaded;
        q.frame_mark = s.frames.size();
        q.phase = RequestPhase::Loading;
        s.frames.push_back(Frame{e.load_block, 0, FrameKind::Plain});
        return true;
      }
      return request_prefill(row);
    case RequestPhase::Loaded:
      return request_prefill(row);
    case RequestPhase::Prefilling:
      // The prefill's end is the first output token.
      q.known += 1;
      q.produced += 1;
      if (!q.first_done) {
        q.first_done = true;
        if (e.request) s.attrs[step_decl(q.stage).request->records.first] = now_;
      }
      return request_decode(row);
    case RequestPhase::Decoding: {
      q.known += q.output - q.produced;
      q.produced = q.output;
      q.finished = true;
      if (e.save.is_none()) {
        request_end(row);
        return true;
      }
      const double saved = amount(e.save, row, Label{"connector of {} save",
                                                     stage_decl(q.stage).name});
      Session& after = sessions_[row];
      after.attrs[step_decl(q.stage).connector->saved] = saved;
      q.frame_mark = after.frames.size();
      q.phase = RequestPhase::Saving;
      after.frames.push_back(Frame{e.save_block, 0, FrameKind::Plain});
      return true;
    }
  }
  return true;
}

bool Interp::request_more(Row row) {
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
  demand_.since = now_;
  demand_.request = false;
  demand_.extension = true;
  enqueue_hold(row, demand_, false);
  return false;
}

bool Interp::request_prefill(Row row) {
  OpenRequest& q = *sessions_[row].request;
  // Without known tokens there is no prefill and no first token from it.
  if (q.known <= 0) return request_decode(row);
  // Tokens the request's hold already computed are not prefilled again;
  // the job grows the hold's share of the engine's memory as it computes.
  const Held* held = request_held(row);
  const double cached = held ? held->computed : 0;
  q.phase = RequestPhase::Prefilling;
  start_job(q.stage, true, row, ir::RunMode::Prefill, q.known - cached, 0,
            held ? q.pool : PoolId::none());
  return false;
}

bool Interp::request_decode(Row row) {
  OpenRequest& q = *sessions_[row].request;
  q.phase = RequestPhase::Decoding;
  const double d = std::max(q.output - q.produced, 0.0);
  const StageId stage = q.stage;
  const PoolId growing = request_held(row) ? q.pool : PoolId::none();
  if (d > 0) decode_starts(row);
  // With nothing left to decode the session is ready at once, and its next
  // step ends the request.
  start_job(stage, true, row, ir::RunMode::Decode, d, 0, growing);
  return false;
}

void Interp::end_parts(Row row) {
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

void Interp::request_end(Row row) {
  sessions_[row].request->finished = true;
  if (!request_hold(row)) {
    sessions_[row].request.reset();
    return;
  }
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
