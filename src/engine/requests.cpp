// Requests to engines: the `request` statement opens a session's request,
// which then walks a fixed road, one step each time the session is about to
// execute: the connector's load block, the prefill job (whose end is the
// first output token), the decode job for the other output tokens, the
// connector's save block, and the end.
#include <algorithm>

#include "base/format.h"
#include "engine/interp.h"

namespace interp {

bool Interp::request(uint32_t row, const RequestStmt& r) {
  const uint32_t stage = member(r.stage, session_ctx(row), Mode::Server);
  const std::string_view name = program().stages[stage].name;
  const double input = amount(r.input, row, Label{"{} input", name});
  const double output = amount(r.output, row, Label{"{} output", name});
  if (output < 1) {
    fail(base::fmt("`{} (…, {})`: the request generates {}, and a request generates at least "
                   "one token",
                   name, plan().sources[r.output], output));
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
  if (e.request_pools) {
    // The request waits for its pools first, which comes with them.
    unsupported("requests that take pools");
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

bool Interp::request_next(uint32_t row) {
  // A request whose engine has a memory pool grows its hold's share of it
  // as the engine computes, once holds run; until then it holds nothing.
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
      // What the load computed in the hold, and the extra pools it asks
      // for after loading, come with holds.
      q.loaded = 0;
      q.phase = RequestPhase::Loaded;
      return request_prefill(row);
    case RequestPhase::New:
      if (q.loaded > 0 && e.load != kNone) {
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
      if (e.save == kNone) {
        request_end(row);
        return true;
      }
      const double saved = amount(e.save, row, Label{"connector of {} save",
                                                     program().stages[q.stage].name});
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

bool Interp::request_prefill(uint32_t row) {
  OpenRequest& q = *sessions_[row].request;
  // Without known tokens there is no prefill and no first token from it.
  if (q.known <= 0) return request_decode(row);
  // Tokens the request's hold already computed are not prefilled again,
  // once holds run.
  q.phase = RequestPhase::Prefilling;
  start_job(q.stage, true, row, ir::RunMode::Prefill, q.known, 0);
  return false;
}

bool Interp::request_decode(uint32_t row) {
  OpenRequest& q = *sessions_[row].request;
  q.phase = RequestPhase::Decoding;
  const double d = std::max(q.output - q.produced, 0.0);
  const uint32_t stage = q.stage;
  if (d > 0) decode_starts(row);
  // With nothing left to decode the session is ready at once, and its next
  // step ends the request.
  start_job(stage, true, row, ir::RunMode::Decode, d, 0);
  return false;
}

void Interp::request_end(uint32_t row) {
  // The request's hold gives its units back here (the request marked
  // finished, for its `cache` amount), with the holds it took after a load,
  // once holds run; a request without one just closes.
  sessions_[row].request.reset();
}

}  // namespace interp
