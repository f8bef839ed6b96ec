// Declaration checks of the program as a whole: gauges, claims, the arrival
// process and count, explicit sessions, the built-in and hidden attributes,
// and the run's horizon and warm-up.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "base/format.h"
#include "ir/check_decl.h"
#include "ir/predicate.h"

namespace ir {

namespace {

// The most sessions a closed population or a batch may start with.
constexpr std::size_t kMaxPopulation = 1000000;

// The set holds views of the names inside `p`, which outlives it, so no string is copied. An
// expression error is reported ahead of a name clash.
base::Status gauges(const Program& p, const Validator& v) {
  std::unordered_set<std::string_view> names;
  for (const Gauge& g : p.gauges) {
    auto owned = [&](std::string_view message) {
      return base::fail(base::fmt("gauge `{}`: {}", g.name, message));
    };
    if (auto s = v.expr(g.expr, Moment::GaugeExpr); !s) return owned(s.error().message);
    if (!names.insert(g.name).second) return owned("declared twice");
    // Gauges and observations share one space of names, so a gauge must be unique among both.
    if (std::find(p.observes.begin(), p.observes.end(), g.name) != p.observes.end())
      return owned("is also an `observe`: one name would be two statistics");
  }
  return {};
}

base::Status claim_rules(const Program& p, const Validator& v, const Claim& c) {
  if (c.given)
    TRY(v.expr(*c.given, Moment::ClaimGiven));
  // Stays empty for a claim that is not about iterations. That emptiness later picks the moment
  // the claim's expression is checked for.
  std::optional<std::size_t> engine;
  if (const auto* every = std::get_if<ClaimKind::EveryIteration>(&c.kind)) engine = every->stage;
  if (const auto* some = std::get_if<ClaimKind::SomeIteration>(&c.kind)) engine = some->stage;
  if (engine) {
    // The index has to be in range before the stage is fetched with it.
    TRY(in_range(*engine, p.stages.size(), "stage"));
    const CStage& stage = p.stages[*engine];
    if (!std::holds_alternative<CStep>(stage.kind)) {
      // A stage with an index is shown with it, so index 2 of `s` reads `s[2]` and the message
      // points at one member.
      std::string named = stage.index ? base::fmt("{}[{}]", stage.name, *stage.index) : stage.name;
      return base::fail(
          base::fmt("stage `{}` is not an engine: only an engine has iterations", named));
    }
  }
  // An iteration claim may read what exists during an engine's iteration; any other claim is
  // checked as read at the end.
  TRY(v.expr(c.expr, engine ? Moment::ClaimIteration : Moment::ClaimAtEnd));
  return {};
}

base::Status claims(const Program& p, const Validator& v) {
  std::unordered_set<std::string_view> names;
  for (const Claim& c : p.claims) {
    // A repeated name skips the claim's own rules. Both outcomes land in one status so that the
    // prefix is added in a single place.
    base::Status s = names.insert(c.name).second ? claim_rules(p, v, c)
                                                 : base::Status(base::fail("declared twice"));
    if (!s) return base::fail(base::fmt("claim `{}`: {}", c.name, s.error()));
  }
  return {};
}

base::Status arrival(const Program& p, const Validator& v) {
  if (const auto* poisson = std::get_if<CArrival::Poisson>(&p.arrival)) {
    if (!positive_finite(poisson->rate))
      return base::fail(base::fmt(
          "`arrive poisson(…)`: the rate is {}; a rate must be positive and finite",
          poisson->rate));
  } else if (const auto* renewal = std::get_if<CArrival::Renewal>(&p.arrival)) {
    TRY(v.expr(renewal->gap, Moment::SessionStep));
    // Purity is required of the whole gap, but the sign is tested only for a literal: `renewal(0)`
    // is refused below, while a sampled gap has no fixed value to test.
    if (!arrival_expr_is_pure(renewal->gap))
      return base::fail("renewal arrival may use only constants and sampled distributions");
    const auto* literal = std::get_if<CExpr::Num>(&renewal->gap);
    if (literal && !positive_finite(literal->value))
      return base::fail(base::fmt("`arrive renewal({})`: an interarrival time must be positive",
                                  literal->value));
  } else {
    // Left empty for explicit sessions, which skip the bound. Both ends are allowed: 1 and 1000000
    // pass, 0 and 1000001 fail.
    std::optional<std::size_t> n;
    if (const auto* closed = std::get_if<CArrival::Closed>(&p.arrival)) n = closed->count;
    if (const auto* batch = std::get_if<CArrival::Batch>(&p.arrival)) n = batch->count;
    if (n && (*n < 1 || *n > kMaxPopulation))
      return base::fail(
          base::fmt("workload: {} sessions: a closed population or a batch is from 1 to {}", *n,
                    kMaxPopulation));
  }
  if (p.arrivals) {
    // Zero is tested before the kind of workload, so a closed population with 0 arrivals gets this
    // message and not the next.
    if (*p.arrivals == 0) return base::fail("run: arrivals must be positive");
    if (!std::holds_alternative<CArrival::Poisson>(p.arrival) &&
        !std::holds_alternative<CArrival::Renewal>(p.arrival))
      return base::fail("run: arrivals applies only to poisson or renewal workloads");
  }
  return {};
}

base::Status attribute_slots(const Program& p, const Validator& v) {
  if (const auto* explicit_sessions = std::get_if<CArrival::Sessions>(&p.arrival)) {
    for (const SessionInit& session : explicit_sessions->sessions) {
      for (const AttrValue& a : session.attrs)
        TRY(v.attr(a.slot));
      // A session can set attributes at its start and again at each turn, so both sets of slots
      // are checked.
      for (const std::vector<AttrValue>& turn : session.turns)
        for (const AttrValue& a : turn)
          TRY(v.attr(a.slot));
    }
  }
  for (std::size_t slot : {p.slot_cached, p.slot_serial, p.slot_turn, p.slot_new, p.slot_out,
                           p.slot_think, p.slot_more, p.slot_forced, p.slot_computed})
    TRY(v.attr(slot));

  std::unordered_set<std::size_t> hidden;
  for (std::size_t slot : p.hidden) {
    // The slot must be valid before the messages below use it to index `p.attrs`.
    if (auto s = v.attr(slot); !s) return base::fail(base::fmt("hidden: {}", s.error()));
    if (slot == p.slot_computed || slot == p.slot_cached)
      return base::fail(base::fmt(
          "hidden `{}`: the scheduler sets it, so it cannot be hidden from the scheduler",
          p.attrs[slot]));
    // `insert` reports false for a slot already seen, so hiding the same attribute twice is an
    // error and not a harmless repeat.
    if (!hidden.insert(slot).second)
      return base::fail(base::fmt("hidden `{}` twice", p.attrs[slot]));
  }
  return {};
}

}  // namespace

// The parts are checked in turn and the first error wins, so a bad horizon is reported only when
// all else passes.
base::Status check_program(const Program& p, const Validator& v) {
  TRY(gauges(p, v));
  TRY(claims(p, v));
  TRY(arrival(p, v));
  TRY(attribute_slots(p, v));
  // Negating the whole condition makes a NaN in either value fail. The horizon must be finite and,
  // since warm-up is at least 0 and strictly below it, positive: horizon 100 accepts warm-up 99
  // but not 100.
  if (!(std::isfinite(p.horizon) && p.warmup >= 0 && p.warmup < p.horizon))
    return base::fail("run: need 0 <= warmup < horizon");
  return {};
}

}  // namespace ir
