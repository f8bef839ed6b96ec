// Requests to engines: the `request` statement opens a session's request,
// which then walks a fixed road, one step each time the session is about to
// execute: the connector's load block, the prefill job (whose end is the
// first output token), the decode job for the other output tokens, the
// connector's save block, and the end.
#include <algorithm>
#include <optional>

#include "base/format.h"
#include "engine/iterations.h"
#include "engine/kv.h"

namespace interp {

bool Iterations::request(Row row, const RequestStmt& r) {
  const StageId stage = k_.member<StageId>(r.stage, k_.session_ctx(row), Mode::Server);
  const std::string_view name = k_.stage_decl(stage).name;
  const double input = k_.amount(r.input, row, Label{"{} input", name});
  const double output = k_.amount(r.output, row, Label{"{} output", name});
  if (output < 1) {
    k_.fail(base::fmt("`{} (…, {})`: the request generates {}, and a request generates at least "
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
    kv_.request_ask(row, false);
    return false;
  }
  if (e.request) {
    // Nothing to admit: the request records that it reused nothing.
    const ir::RequestRecords& records = k_.step_decl(stage).request->records;
    k_.observe_for(row, static_cast<uint32_t>(records.reused), 0);
    k_.observe_for(row, static_cast<uint32_t>(records.prefill), input);
    Session& after = sessions_[row];
    after.attrs[records.admitted] = k_.now();
    after.attrs[records.last_reused] = 0;
    after.attrs[records.last_prefill] = input;
  }
  return request_next(row);
}

bool Iterations::request_next(Row row) {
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
      s.attrs[k_.step_decl(q.stage).connector->load_done] = k_.now();
      // At least one token is prefilled, whatever the load computed.
      if (Held* held = kv_.request_held(row); held && q.known >= 1 && held->computed >= q.known)
        held->computed = q.known - 1;
      q.loaded = 0;
      q.phase = RequestPhase::Loaded;
      if (!kv_.request_more(row)) return false;
      return request_prefill(row);
    case RequestPhase::New:
      if (q.loaded > 0 && !e.load.is_none()) {
        s.attrs[k_.step_decl(q.stage).connector->loaded] = q.loaded;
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
        if (e.request) s.attrs[k_.step_decl(q.stage).request->records.first] = k_.now();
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
      const double saved = k_.amount(e.save, row, Label{"connector of {} save",
                                                     k_.stage_decl(q.stage).name});
      Session& after = sessions_[row];
      after.attrs[k_.step_decl(q.stage).connector->saved] = saved;
      q.frame_mark = after.frames.size();
      q.phase = RequestPhase::Saving;
      after.frames.push_back(Frame{e.save_block, 0, FrameKind::Plain});
      return true;
    }
  }
  return true;
}

bool Iterations::request_prefill(Row row) {
  OpenRequest& q = *sessions_[row].request;
  // Without known tokens there is no prefill and no first token from it.
  if (q.known <= 0) return request_decode(row);
  // Tokens the request's hold already computed are not prefilled again;
  // the job grows the hold's share of the engine's memory as it computes.
  const Held* held = kv_.request_held(row);
  const double cached = held ? held->computed : 0;
  q.phase = RequestPhase::Prefilling;
  k_.start_job(q.stage, true, row, ir::RunMode::Prefill, q.known - cached, 0,
            held ? q.pool : PoolId::none());
  return false;
}

bool Iterations::request_decode(Row row) {
  OpenRequest& q = *sessions_[row].request;
  q.phase = RequestPhase::Decoding;
  const double d = std::max(q.output - q.produced, 0.0);
  const StageId stage = q.stage;
  const PoolId growing = kv_.request_held(row) ? q.pool : PoolId::none();
  if (d > 0) k_.decode_starts(row);
  // With nothing left to decode the session is ready at once, and its next
  // step ends the request.
  k_.start_job(stage, true, row, ir::RunMode::Decode, d, 0, growing);
  return false;
}

void Iterations::request_end(Row row) {
  sessions_[row].request->finished = true;
  if (!kv_.request_hold(row)) {
    sessions_[row].request.reset();
    return;
  }
  kv_.end_request_hold(row);
}

}  // namespace interp
