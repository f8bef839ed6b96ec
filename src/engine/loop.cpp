// Construction, the event loop and its end: what starts a run, the order in
// which events are taken, what each event reaches, and the checks that close
// a run before its report.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/num.h"
#include "base/panic.h"
#include "engine/interp.h"
#include "engine/slack.h"

namespace interp {

namespace {

constexpr uint64_t kServerSalt = 0x5851F42D4C957F2DULL;
constexpr uint64_t kCacheSalt = 0x2545F4914F6CDD1DULL;
constexpr uint64_t kTraceSalt = 0x6A09E667F3BCC908ULL;

// Session rows (in bytes) that a core's caches keep at hand: a smaller
// table needs no look ahead, which would only add its own work.
constexpr std::size_t kCachedRows = std::size_t{1} << 20;

// A double as the dump shows one: always with a fractional part ("96.0"),
// in exponent form outside 1e-4 <= |x| < 1e16 ("1e16", "2.5e-5").
std::string dump_number(double v) {
  if (!std::isfinite(v)) return base::show_number(v);
  const base::Digits d = base::shortest_digits(v);
  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-4 || a >= 1e16)) return base::exponent_decimal(d, false);
  std::string out = base::plain_decimal(d);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

Kernel::Kernel(std::shared_ptr<const Plan> plan, Switches switches)
    : plan_(std::move(plan)),
      stages_(*plan_),
      measures_(*plan_, plan_->stages.size(), plan_->program.pools.size()),
      jobs_(plan_->stages.size()),
      arrival_rng_(plan_->program.seed),
      server_rng_(plan_->program.seed ^ kServerSalt),
      cache_rng_(plan_->program.seed ^ kCacheSalt),
      server_streams_(plan_->program.seed),
      switches_(switches) {
  for (const ir::Register& r : program().registers) registers_.push_back(r.init);
  stack_.resize(plan_->max_depth);
}

Interp::Interp(std::shared_ptr<const Plan> plan, std::optional<trace::Corpus> corpus,
               Switches switches, StopCheck stop)
    : Kernel(std::move(plan), switches),
      corpus_(std::move(corpus)),
      poisson_rng_(plan_->program.seed),
      trace_rng_(plan_->program.seed ^ kTraceSalt),
      stop_(stop),
      kv_own_(*this),
      iters_own_(*this, kv_own_) {
  attach(kv_own_, iters_own_);
}

void Kernel::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

bool Interp::stop_asked() {
  if (!stop_.stop || !stop_.stop(stop_.context)) return false;
  fail(std::string(kStopped));
  return true;
}

base::Result<report::Report> Interp::run() && {
  if (!begin()) return base::fail(std::move(*error_));
  for (;;) {
    const Step taken = step(program().horizon);
    if (taken == Step::Failed) return base::fail(std::move(*error_));
    if (taken == Step::Done) break;
  }
  if (auto message = end_checks()) return base::fail(std::move(*message));
  if (switches_.dump_pools) dump_pools();
  return assemble();
}

bool Interp::begin() {
  start();
  if (!settle()) return false;
#ifdef RAZAVA_CHECK_KEPT
  check_kept();
#endif
  return true;
}

Interp::Step Interp::step(double until) {
  const ir::Program& p = program();
  if (events_.empty()) return Step::Done;
  if (p.arrivals && measures_.arrivals() >= *p.arrivals && sessions_.live_count() == 0)
    return Step::Done;
  const double t = events_.top_time();
  if (t > until) return Step::Done;
  if (t > now_ && !plan().gauges.empty()) {
    read_gauges();
    if (error_) return Step::Failed;
  }
  const Entry e = events_.pop();
  taken_ = e.kind();
  prefetch_next();
  now_ = t;
  measures_.event_taken();
  dispatch(e);
  if (!settle()) return Step::Failed;
#ifdef RAZAVA_CHECK_KEPT
  check_kept();
#endif
  if (measures_.events() % kAskEvery == 0 && stop_asked()) return Step::Failed;
  return Step::Took;
}

void Interp::start() {
  const ir::Program& p = program();
  if (p.warmup > 0) events_.push(p.warmup, WarmupEnd{});
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ir::CArrival::Poisson>) {
          events_.push(0.0, Arrival{});
        } else if constexpr (std::is_same_v<T, ir::CArrival::Renewal>) {
          if (auto gap = renewal_gap()) events_.push(*gap, Arrival{});
        } else if constexpr (std::is_same_v<T, ir::CArrival::Closed> ||
                             std::is_same_v<T, ir::CArrival::Batch>) {
          for (std::size_t i = 0; i < a.count; ++i) spawn_with({}, false, std::nullopt, 0);
        } else if constexpr (std::is_same_v<T, ir::CArrival::Sessions>) {
          for (std::size_t i = 0; i < a.sessions.size(); ++i) {
            const ir::SessionInit& s = a.sessions[i];
            spawn_with(s.attrs, !s.turns.empty(), static_cast<uint32_t>(i), 0);
          }
        }
      },
      static_cast<const ir::CArrival::Base&>(p.arrival));
}

bool Interp::settle() {
  if (error_) return false;
  run_ready();
  if (error_) return false;
  end_of_settle();
  return !error_;
}

void Interp::end_of_settle() {
  if (!plan().engines.empty()) {
    iters_->start_iterations();
    if (error_) return;
  }
  stages_.settle(jobs_, events_, now_, [&](StageId stage, double n) {
    CtxValues values{};
    values[static_cast<std::size_t>(ir::CtxVar::N)] = n;
    return eval(plan().stages[stage].capacity, Ctx{Row::none(), nullptr, &values}, Mode::Server);
  });
  refresh_levels();
}

void Interp::dispatch(const Entry& e) {
  ++changes_;
  switch (e.kind()) {
    case EventKind::Arrival:
      arrival();
      return;
    case EventKind::ServiceEnd: {
      const ServiceEnd end = e.as<ServiceEnd>();
      service_end(end.stage, end.job, end.epoch);
      return;
    }
    case EventKind::LatencyEnd: {
      const LatencyEnd end = e.as<LatencyEnd>();
      latency_end(end.stage, end.job);
      return;
    }
    case EventKind::WarmupEnd:
      warmup_end();
      return;
    case EventKind::IterationEnd: {
      const IterationEnd end = e.as<IterationEnd>();
      iters_->iteration_end(end.stage, end.number);
      iters_->may_start(end.stage);
      return;
    }
    case EventKind::LeaseExpiry: {
      const LeaseExpiry expiry = e.as<LeaseExpiry>();
      kv_->lease_expiry(expiry.row, expiry.serial, expiry.lease);
      return;
    }
    case EventKind::QueueTick:
      kv_->queue_tick(e.as<QueueTick>().pool);
      return;
    case EventKind::PoolTick:
      kv_->pool_tick(e.as<PoolTick>().pool);
      return;
  }
}

void Interp::prefetch_next() const {
  // With one event pending per session, the row an event's job belongs to
  // is rarely in cache, and the reads of its fields would miss one after
  // another. Asked for now, the lines arrive while this event is handled;
  // the row is only a guess (this event may push an earlier one, or make
  // the next one stale), which costs nothing but the prefetch.
  if (events_.empty() || sessions_.size() * sizeof(Session) <= kCachedRows) return;
  const Entry next = events_.top();
  auto owner_of = [&](JobHandle job) {
    const JobSlot slot = Jobs::slot(job);
    return slot.value() < jobs_.slots() ? jobs_[slot].owner : Row::none();
  };
  auto row = [&](Row owner) {
    return reinterpret_cast<const char*>(&sessions_[owner]);
  };
  if (next.kind() == EventKind::ServiceEnd || next.kind() == EventKind::LatencyEnd) {
    const Row owner = owner_of(next.kind() == EventKind::ServiceEnd ? next.as<ServiceEnd>().job
                                                                    : next.as<LatencyEnd>().job);
    if (owner.value() >= sessions_.size()) return;
    for (std::size_t at = 0; at < kSessionHotBytes; at += 64) __builtin_prefetch(row(owner) + at);
  } else if (next.kind() == EventKind::IterationEnd &&
             next.as<IterationEnd>().stage.value() < stages_.size()) {
    // An iteration's end credits a token to each job it ran: the line of
    // each owner's row that crediting reads.
    for (const PlanEntry& p : iters_->engines().running(next.as<IterationEnd>().stage)) {
      const Row owner = p.owner;
      if (owner.value() >= sessions_.size()) continue;
      __builtin_prefetch(row(owner) + 64);
    }
  }
}

std::optional<double> Interp::renewal_gap() {
  double gap = eval(plan().renewal_gap, Ctx{}, Mode::Arrival);
  if (gap > 0 && std::isfinite(gap)) return gap;
  const auto& renewal = std::get<ir::CArrival::Renewal>(program().arrival);
  fail(base::fmt("`arrive renewal({})`: the interarrival time is {}, not a positive time",
                 program().show_expr(renewal.gap), gap));
  return std::nullopt;
}

void Interp::arrival() {
  const ir::Program& p = program();
  bool more = !p.arrivals || measures_.arrivals() + 1 < *p.arrivals;
  // The next arrival's time is found before the session starts, as its gap
  // reads the state before it, and pushed after: starting a session pushes
  // no event, and the logarithm's latency passes while the session starts.
  std::optional<double> next;
  if (more) {
    if (const auto* poisson = std::get_if<ir::CArrival::Poisson>(&p.arrival)) {
      double u = static_cast<double>(poisson_rng_.next_u64() >> 11) * 0x1p-53;
      next = now_ - std::log(1 - u) / poisson->rate;
    } else if (std::holds_alternative<ir::CArrival::Renewal>(p.arrival)) {
      if (auto gap = renewal_gap()) next = now_ + *gap;
    }
  }
  spawn_with({}, false, std::nullopt, 0);
  if (next) events_.push(*next, Arrival{});
}

void Interp::warmup_end() {
  measures_.start_measuring(now_);
}

void Interp::read_gauges() {
  for (std::size_t g = 0; g < plan().gauges.size(); ++g)
    measures_.read_gauge(g, now_, eval(plan().gauges[g], Ctx{}, Mode::Server));
}

void Interp::dump_pools() {
  // Per pool, its cached entries by the status of their writer, the words
  // in byte order.
  static constexpr std::array<std::pair<StatusKind, std::string_view>, 6> kWords = {{
      {StatusKind::Ended, "Ended"},
      {StatusKind::Growing, "Growing"},
      {StatusKind::InStage, "InStage"},
      {StatusKind::Joining, "Joining"},
      {StatusKind::Queued, "Queued"},
      {StatusKind::Ready, "Ready"},
  }};
  for (PoolId pool : kv_->pools().ids()) {
    std::array<std::pair<uint64_t, double>, kWords.size() + 1> by{};  // the last: "gone"
    const std::span<const cache::Node> nodes = kv_->pools().trie(pool).nodes();
    for (std::size_t id = 1; id < nodes.size(); ++id) {
      const cache::Node& n = nodes[id];
      if (!n.live || n.length <= kSlack) continue;
      std::size_t word = kWords.size();
      if (const std::optional<Row> row = sessions_.row_of(n.writer))
        for (std::size_t w = 0; w < kWords.size(); ++w)
          if (kWords[w].first == sessions_[*row].status.kind) word = w;
      by[word].first += 1;
      by[word].second += n.length;
    }
    std::string map;
    for (std::size_t w = 0; w < by.size(); ++w) {
      if (by[w].first == 0) continue;
      if (!map.empty()) map += ", ";
      map += base::fmt("\"{}\": ({}, {})", w < kWords.size() ? kWords[w].second : "gone",
                       by[w].first, dump_number(by[w].second));
    }
    std::fputs(base::fmt("POOL {} used {} cached {} by status {{}}\n", pool_decl(pool).name,
                         kv_->pools().used(pool), kv_->pools().cached(pool), map)
                   .c_str(),
               stderr);
  }
}

std::optional<std::string> Interp::end_checks() {
  const ir::Program& p = program();
  read_gauges();
  if (error_) return std::move(*error_);
  if (auto message = deadlock()) return message;
  if (p.arrivals) {
    uint64_t n = *p.arrivals;
    if (measures_.arrivals() < n)
      return base::fmt("run: horizon {} reached before requested arrivals: got {}, requested {}",
                       p.horizon, measures_.arrivals(), n);
    if (sessions_.live_count() > 0)
      return base::fmt("run: failed to drain {} active sessions within horizon {}",
                       sessions_.live_count(), p.horizon);
    if (now_ <= p.warmup)
      return base::fmt("run: arrivals drained at {} before or at warmup {}; no measurement interval",
                       now_, p.warmup);
  } else {
    now_ = p.horizon;
  }
  return std::nullopt;
}

}  // namespace interp
