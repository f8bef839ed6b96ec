#include "engine/report.h"

#include <cmath>
#include <string>

#include "base/json_text.h"
#include "base/num.h"
#include "base/panic.h"

namespace report {

namespace {

template <class Row>
const Row* first_named(const std::vector<Row>& rows, std::string_view name) {
  for (const Row& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

template <class Row>
std::vector<const Row*> all_named(const std::vector<Row>& rows, std::string_view name) {
  std::vector<const Row*> out;
  for (const Row& row : rows)
    if (row.name == name) out.push_back(&row);
  return out;
}

// The summary is assembled by hand, key by key, so that one report always
// gives the same bytes.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  // Names come from programs and from IR files, where nothing restricts
  // them: they are escaped like every other string.
  Writer& text(std::string_view s) {
    json::append_string(out_, s);
    return *this;
  }
  // Plain decimal, never an exponent; NaN and infinities as null.
  Writer& number(double v) {
    if (std::isfinite(v))
      out_ += base::show_number(v);
    else
      out_ += "null";
    return *this;
  }
  Writer& count(uint64_t n) {
    out_ += std::to_string(n);
    return *this;
  }
  Writer& boolean(bool b) { return raw(b ? "true" : "false"); }
  Writer& index(std::optional<uint32_t> i) { return raw(json_index(i)); }

 private:
  std::string& out_;
};

void write_observes(Writer& w, std::string_view key, const std::vector<ObserveReport>& rows) {
  w.raw(",\"").raw(key).raw("\":{");
  for (size_t i = 0; i < rows.size(); ++i) {
    const ObserveReport& o = rows[i];
    if (i > 0) w.raw(",");
    w.text(o.name).raw(":{\"count\":").count(o.count);
    w.raw(",\"mean\":").number(o.mean).raw(",\"ci\":").number(o.ci);
    w.raw(",\"cv2\":").number(o.cv2).raw(",\"p99\":").number(o.p99).raw("}");
  }
  w.raw("}");
}

void write_stage(Writer& w, const StageReport& s) {
  w.raw("{\"name\":").text(s.name).raw(",\"index\":").index(s.index);
  w.raw(",\"mean_number\":").number(s.mean_number);
  w.raw(",\"utilization\":").number(s.utilization);
  w.raw(",\"completed\":").count(s.completed);
  w.raw(",\"throughput\":").number(s.throughput);
  w.raw(",\"mean_wait\":").number(s.mean_wait);
  w.raw(",\"mean_service\":").number(s.mean_service);
  w.raw(",\"iterations\":").count(s.iterations);
  w.raw(",\"prefill_only\":").number(s.prefill_only);
  w.raw(",\"decode_only\":").number(s.decode_only);
  w.raw(",\"mixed\":").number(s.mixed);
  w.raw(",\"mean_decodes\":").number(s.mean_decodes);
  w.raw(",\"mean_decode_batch\":").number(s.mean_decode_batch);
  w.raw(",\"mean_decode_step\":").number(s.mean_decode_step);
  w.raw(",\"mean_itl\":").number(s.mean_itl);
  w.raw(",\"itl_p50\":").number(s.itl_p50);
  w.raw(",\"itl_p99\":").number(s.itl_p99);
  w.raw(",\"idle_with_work\":").boolean(s.idle_with_work).raw("}");
}

void write_pool(Writer& w, const PoolReport& p) {
  w.raw("{\"name\":").text(p.name).raw(",\"index\":").index(p.index);
  w.raw(",\"mean_used\":").number(p.mean_used);
  w.raw(",\"mean_cached\":").number(p.mean_cached);
  w.raw(",\"mean_queue\":").number(p.mean_queue);
  w.raw(",\"mean_holders\":").number(p.mean_holders);
  w.raw(",\"mean_wait\":").number(p.mean_wait);
  w.raw(",\"admissions\":").count(p.admissions);
  w.raw(",\"evicted_entries\":").count(p.evicted_entries);
  w.raw(",\"evicted_units\":").number(p.evicted_units);
  w.raw(",\"preemptions\":").count(p.preemptions);
  w.raw(",\"spills\":").count(p.spills);
  w.raw(",\"rejected\":").count(p.rejected);
  w.raw(",\"stuck\":").count(p.stuck);
  w.raw(",\"over_cap\":");
  if (p.over_cap) {
    w.raw("{\"queue\":").text(p.over_cap->queue);
    w.raw(",\"need\":").number(p.over_cap->need).raw("}");
  } else {
    w.raw("null");
  }
  w.raw(",\"growing_at_end\":").count(p.growing_at_end);
  w.raw(",\"growing_stalled\":").boolean(p.growing_stalled).raw("}");
}

}  // namespace

std::string_view name(ClaimKind kind) {
  switch (kind) {
    case ClaimKind::EveryIteration:
      return "every_iteration";
    case ClaimKind::SomeIteration:
      return "some_iteration";
    case ClaimKind::AtEnd:
      return "at_end";
  }
  base::unreachable("a claim kind out of range");
}

std::string_view name(ClaimResult result) {
  switch (result) {
    case ClaimResult::Holds:
      return "holds";
    case ClaimResult::Fails:
      return "fails";
    case ClaimResult::Witnessed:
      return "witnessed";
    case ClaimResult::NotWitnessed:
      return "not_witnessed";
    case ClaimResult::NotEvaluated:
      return "not_evaluated";
    case ClaimResult::OutOfScope:
      return "out_of_scope";
  }
  base::unreachable("a claim result out of range");
}

const StageReport* Report::stage(std::string_view name) const { return first_named(stages, name); }
const PoolReport* Report::pool(std::string_view name) const { return first_named(pools, name); }

std::vector<const StageReport*> Report::stages_named(std::string_view name) const {
  return all_named(stages, name);
}
std::vector<const PoolReport*> Report::pools_named(std::string_view name) const {
  return all_named(pools, name);
}

std::string Report::json() const {
  std::string out;
  Writer w(out);
  w.raw("{\"kelv_version\":").text(kVersion);
  w.raw(",\"horizon\":").number(horizon).raw(",\"end\":").number(end);
  w.raw(",\"warmup\":").number(warmup).raw(",\"seed\":").count(seed);
  w.raw(",\"events\":").count(events).raw(",\"arrivals\":").count(arrivals);
  w.raw(",\"ended\":").count(ended).raw(",\"turns\":").count(turns);
  w.raw(",\"mean_live\":").number(mean_live);
  write_observes(w, "observes", observes);
  write_observes(w, "client", client);
  w.raw(",\"gauges\":{");
  for (size_t i = 0; i < gauges.size(); ++i) {
    const GaugeReport& g = gauges[i];
    if (i > 0) w.raw(",");
    w.text(g.name).raw(":{\"mean\":").number(g.mean).raw(",\"ci\":").number(g.ci);
    w.raw(",\"min\":").number(g.min).raw(",\"max\":").number(g.max).raw("}");
  }
  w.raw("}");
  // A program without claims has no claims key at all.
  if (!claims.empty()) {
    w.raw(",\"claims\":[");
    for (size_t i = 0; i < claims.size(); ++i) {
      const ClaimReport& c = claims[i];
      if (i > 0) w.raw(",");
      w.raw("{\"name\":").text(c.name).raw(",\"kind\":").text(name(c.kind));
      w.raw(",\"result\":").text(name(c.result)).raw(",\"checked\":").count(c.checked);
      w.raw(",\"failures\":").count(c.failures).raw(",\"first\":");
      if (c.first)
        w.number(*c.first);
      else
        w.raw("null");
      w.raw(",\"note\":");
      if (c.note)
        w.text(*c.note);
      else
        w.raw("null");
      w.raw("}");
    }
    w.raw("]");
  }
  w.raw(",\"stages\":[");
  for (size_t i = 0; i < stages.size(); ++i) {
    if (i > 0) w.raw(",");
    write_stage(w, stages[i]);
  }
  w.raw("],\"pools\":[");
  for (size_t i = 0; i < pools.size(); ++i) {
    if (i > 0) w.raw(",");
    write_pool(w, pools[i]);
  }
  w.raw("]}");
  return out;
}

std::string json_index(std::optional<uint32_t> index) {
  return index ? std::to_string(*index) : "null";
}

}  // namespace report
