// The declaration checks: each rule with its whole message, and the order in
// which they are checked. Every case starts from a realistic program that
// passes and breaks one thing (or two, where the order is the point).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/format.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CtxVar;
using ir::Fun;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a range check written as a refusal of `x <= 0` would
// let it through. The cases below therefore try it beside zero, negative and infinite values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An engine `gpu` with a paged KV pool that it admits, a request clause, a
// KV connector, a scheduler with a register, claims over its iterations; a
// second engine `cpu` with a scheduler and register of its own; a host pool,
// a network link, gauges and a Poisson arrival.
struct Realistic {
  // The builder owns the program, and the fields below are table indexes. They stay good when a
  // table grows, whereas a reference from `pool` or `engine` may not, so take references after the
  // additions.
  Builder b;
  std::size_t kv = 0, host = 0;                 // pools
  std::size_t gpu = 0, cpu = 0, net = 0, io = 0;  // stages
  std::size_t rounds = 0, ticks = 0;            // registers of gpu and cpu
  std::size_t latency = 0;                      // an observation
  std::size_t prompt = 0;                       // an attribute

  ir::Program& p() { return b.program(); }
  ir::CPool& pool(std::size_t i) { return p().pools.at(i); }
  ir::CStep& engine(std::size_t i) { return b.step_of(i); }
  // Dereferences a part that exists because `realistic` attaches it. A case that removes the part
  // must not call this accessor afterwards.
  ir::CRequest& request() { return *engine(gpu).request; }
  ir::CConnector& connector() { return *engine(gpu).connector; }
};

// A plain run of `work` on a stage.
ir::CStmt run(ir::CRef stage, ir::CExpr work) {
  // `also`, `share`, `mode`, `growing` and `poster` keep their defaults; callers that need them
  // set them on the returned statement.
  ir::CStmt::Run r;
  r.stage = std::move(stage);
  r.work = std::move(work);
  return r;
}

// Returns a fresh program by value, so a case can change it freely. Its names, numbers and
// statement order appear in the expected messages below, so a change here can alter many of them.
Realistic realistic() {
  Realistic r;
  Builder& b = r.b;
  r.prompt = b.attr("prompt", ir::ValueType::Size{});
  r.latency = b.observe("latency");
  // `kv` is pool 0 and `host` pool 1. A case that refers to two members from `host` on is told
  // that 1..3 is out of range because of this order.
  r.kv = b.pool("kv", 4096);
  r.host = b.pool("host", kInf);
  // The stage table starts empty, so the order here gives `gpu` 0, `cpu` 1, `net` 2 and `io` 3.
  // The case on stages in table order depends on `cpu` coming before `io`.
  r.gpu = b.engine("gpu");
  r.cpu = b.engine("cpu");
  r.net = b.ps("net", num(100));
  r.io = b.fifo("io", 2);

  // Both pools exist by now, so neither reference is disturbed by a later addition to the table.
  ir::CPool& kv = r.pool(r.kv);
  kv.block = 16;
  kv.preempt = ir::lifo();
  // Because `gpu` admits this pool, the pool's keys and the request's admission may read `rounds`.
  // `host` is left without an admitting engine for the opposite cases.
  kv.admit_via = r.gpu;
  ir::CPool& host = r.pool(r.host);
  host.evict = ir::CEvict::By{{ctx(CtxVar::Age)}};

  r.rounds = b.reg("rounds", r.gpu, 0);
  // A second engine with its own register lets the cases read a register from the wrong place.
  r.ticks = b.reg("ticks", r.cpu, 0);

  ir::CStep& gpu = r.engine(r.gpu);
  gpu.budget = num(2048);
  // The limit per request must be at least the granule set below: 512 against 16 passes. Cases
  // that raise the granule or lower this limit lean on that relation.
  gpu.chunk = num(512);
  gpu.cost = add(num(0.005), mul(ctx(CtxVar::Ntok), num(0.00001)));
  gpu.granule = num(16);
  // The connector loads into this memory, which is accepted because the request below takes `kv`.
  gpu.memory = r.kv;
  gpu.serve = ir::CServe::By{{ctx(CtxVar::Remaining)}};
  // Both engines need a body, since each has a register, and a register of an engine without one
  // is refused. The branch must stay second: a later case reaches it by index 1.
  gpu.iteration = std::vector<ir::CIter>{
      ir::CIter::Set{r.rounds, add(reg(r.rounds), num(1))},
      ir::CIter::Branch{binary(ir::BinOp::Lt, ctx(CtxVar::Nres), num(64)),
                        {ir::CIter::Admit{std::nullopt, binary(ir::BinOp::Lt, reg(r.rounds),
                                                                num(1000000))}},
                        {ir::CIter::Serve{}}},
      ir::CIter::Serve{std::nullopt, ir::Exprs{ctx(CtxVar::Remaining)}},
  };
  // `kv` is the request's first taking, and the cases that change its pool, units or reserve index
  // it as `pools[0]`.
  ir::CRequest& req =
      b.request(r.gpu, {ir::Taking{ref(r.kv), add(ctx(CtxVar::Input), ctx(CtxVar::Output)),
                                   num(0)}});
  req.cache = ctx(CtxVar::Known);
  req.prefix = std::vector<ir::Segment>{ir::Segment{attr(kSerial), ctx(CtxVar::Input)}};
  b.connector(r.gpu, ctx(CtxVar::Hit), ctx(CtxVar::Known));

  // The smallest useful body: it counts iterations and then admits, so its one path does schedule
  // something.
  ir::CStep& cpu = r.engine(r.cpu);
  cpu.iteration = std::vector<ir::CIter>{ir::CIter::Set{r.ticks, add(reg(r.ticks), num(1))},
                                         ir::CIter::Admit{}};

  b.gauge("kv_used", call(Fun::Used, {pool_arg(ref(r.kv))}));
  b.gauge("link_queue", call(Fun::Queue, {stage_arg(ref(r.net))}));
  // The first two claims read `gpu`'s tokens and register over `gpu`'s own iterations, which is
  // where that register may be read. The name `served` of the third is reused by cases on
  // duplicate names.
  b.claim("within_budget", ir::ClaimKind::EveryIteration{r.gpu},
          binary(ir::BinOp::Le, ctx(CtxVar::Ntok), num(2048)));
  b.claim("rounds_grow", ir::ClaimKind::SomeIteration{r.gpu},
          binary(ir::BinOp::Gt, reg(r.rounds), num(0)));
  b.claim("served", ir::ClaimKind::AtEnd{},
          binary(ir::BinOp::Ge, agg(ir::Agg::Count, r.latency), num(0)),
          binary(ir::BinOp::Gt, attr(r.prompt), num(0)));

  b.in_init(ir::CStmt::Set{r.prompt, num(200)});
  b.in_turn(ir::CStmt::Set{kNew, num(100)});
  b.in_turn(ir::CStmt::Set{kOut, num(20)});
  b.in_turn(ir::CStmt::Set{kThink, num(1)});
  b.in_turn(ir::CStmt::Set{kMore, num(0)});
  b.in_session(ir::CStmt::Turn{});
  // `net` is a ps stage of constant capacity 100, so other cases can join it with a second stage
  // and leave that second stage as the one under test.
  b.in_server(run(ref(r.net), cost(stage_target(r.net), attr(kNew))));
  b.in_server(ir::CStmt::Request{ref(r.cpu), attr(kNew), num(1)});
  b.in_server(ir::CStmt::Request{ref(r.gpu), attr(kNew), attr(kOut)});
  // This must remain the last run of the session: `last_run` finds it, and the messages on posters
  // and shares name `io` for that reason.
  b.in_server(run(ref(r.io), cost(stage_target(r.io), num(0.001))));
  b.in_server(ir::CStmt::Observe{r.latency, num(1)});
  b.in_session(ir::CStmt::End{});
  // A Poisson arrival accepts an arrivals count; the cases on closed populations replace it.
  r.p().arrival = ir::CArrival::Poisson{2};
  return r;
}

// The session's last run statement.
ir::CStmt::Run& last_run(Realistic& r) {
  ir::Block& session = r.p().blocks[r.p().session];
  // Searches backwards past the observation and the end. The reference returned points into the
  // session block, so appending a statement to that block may invalidate it.
  for (auto it = session.rbegin(); it != session.rend(); ++it)
    if (auto* run = std::get_if<ir::CStmt::Run>(&*it)) return *run;
  // Reached if the fixture loses its runs; throwing fails the test there, instead of giving the
  // caller a reference to nothing.
  throw std::logic_error("no run in the session");
}

// A hold of `pools` around an empty body.
ir::CStmt::Hold& add_hold(Realistic& r, std::vector<ir::Taking> pools) {
  // The body is a block of its own, made first because the hold names it by index.
  std::size_t body = r.b.block();
  r.b.in_server(ir::CStmt::Hold{std::move(pools), std::nullopt, body, std::nullopt, std::nullopt,
                                std::nullopt});
  // `in_server` appends to the session block, so the new hold is its last statement. Set the lease
  // or the reuse through this reference before appending anything else.
  return std::get<ir::CStmt::Hold>(r.p().blocks[r.p().session].back());
}

// One unit and nothing further by default, for cases in which the amount does not matter.
ir::Taking take(ir::CRef pool, ir::CExpr units = num(1)) {
  return ir::Taking{std::move(pool), std::move(units), std::nullopt};
}

struct Case {
  const char* what;
  // Applied to a fresh program that passes, so the change alone accounts for the result.
  std::function<void(Realistic&)> change;
  std::string message;  // empty: the program still passes
};

// Each case gets a program of its own, and the trace puts the case's name on a failure. The checks
// are not fatal, so one wrong message does not hide the cases after it.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Realistic r = realistic();
    c.change(r);
    base::Status s = r.p().validate_declarations();
    // The error is read only when there is one: a program that passes unexpectedly is compared as
    // "(passes)", which shows up plainly beside the message that was wanted.
    if (c.message.empty())
      EXPECT_TRUE(s.ok()) << s.error();
    else
      EXPECT_EQ(s.ok() ? std::string("(passes)") : s.error(), c.message);
  }
}

TEST(DeclarationChecks, RealisticProgramPasses) {
  Realistic r = realistic();
  base::Status s = r.p().validate_declarations();
  EXPECT_TRUE(s.ok()) << s.error();
  // No run of the fixture joins two stages, so the result has one empty entry for each stage.
  auto shares = r.p().stage_shares();
  ASSERT_TRUE(shares.ok());
  EXPECT_EQ(*shares, std::vector<std::optional<ir::Share>>(r.p().stages.size()));
}

// The fixture must pass the whole validation, not just the declarations, or a case could meet a
// failure that it did not cause.
TEST(DeclarationChecks, RealisticProgramPassesEveryStep) {
  Realistic r = realistic();
  ir::Program::Check c = r.p().validate_located();
  EXPECT_TRUE(c.ok()) << c.error().message;
}

TEST(DeclarationChecks, FailureIsPlacedNowhere) {
  Realistic r = realistic();
  r.pool(r.kv).block = 0;
  ir::Program::Check c = r.p().validate_located();
  // Fatal, because the next check reads the error.
  ASSERT_FALSE(c.ok());
  // A declaration failure carries its message and leaves both of its places empty.
  EXPECT_EQ(c.error(), (ir::invalid("pool `kv`: block must be positive", std::nullopt,
                                    std::nullopt)));
}

// A second run joins `net` with a new stage `side` of the given kind.
std::size_t share_net(Realistic& r, ir::CStageKind side_kind) {
  // The stage is added as given, whatever its kind, and a joint run over `net` and it makes the
  // two share capacity. The fixture's `net` already meets the rule, so a refusal concerns `side`.
  std::size_t side = r.b.stage("side", std::move(side_kind));
  // `run` returns the general statement, so the run is taken out of it before the fields of a
  // joint run are set.
  ir::CStmt::Run joint = std::get<ir::CStmt::Run>(run(ref(r.net), num(1)));
  joint.also = {ref(side)};
  joint.share = ir::Share::MaxMin;
  r.b.in_server(joint);
  return side;
}

TEST(DeclarationChecks, SharedStagesAreProcessorSharingWithAConstantCapacity) {
  // Constant means a single number, `inf` included: `ps(1 + 2)` is refused although its value
  // never changes. Zero and NaN fail the bound, and an engine or a fifo fails by its kind.
  const std::string shared =
      "stage `side` is held with another stage by one run, so its capacity is shared: it must be "
      "`ps(φ)` with a constant φ above 0";
  expect_cases({
      {"ps of a constant", [](Realistic& r) { share_net(r, ir::CStageKind::Ps{num(3)}); }, ""},
      {"ps of inf", [](Realistic& r) { share_net(r, ir::CStageKind::Ps{inf()}); }, ""},
      {"delay", [](Realistic& r) { share_net(r, ir::CStageKind::Ps{ctx(CtxVar::N)}); }, shared},
      {"ps of an expression",
       [](Realistic& r) { share_net(r, ir::CStageKind::Ps{add(num(1), num(2))}); }, shared},
      {"ps of 0", [](Realistic& r) { share_net(r, ir::CStageKind::Ps{num(0)}); }, shared},
      {"ps of NaN", [](Realistic& r) { share_net(r, ir::CStageKind::Ps{num(kNaN)}); }, shared},
      {"fifo", [](Realistic& r) { share_net(r, ir::CStageKind::Fifo{1}); }, shared},
      {"engine", [](Realistic& r) { share_net(r, step()); }, shared},
      {"disagreeing shares are reported as the shares report them",
       [](Realistic& r) {
         // A capacity of 3 is valid, so the stage rule has nothing to report. The second run joins
         // the same two stages in the other order under another policy, and the conflict between
         // policies comes out.
         std::size_t side = share_net(r, ir::CStageKind::Ps{num(3)});
         ir::CStmt::Run other = std::get<ir::CStmt::Run>(run(ref(side), num(1)));
         other.also = {ref(r.net)};
         other.share = ir::Share::Bottleneck;
         r.b.in_server(other);
       },
       "this run names `share.bottleneck`, and an earlier run on its fabric `share.maxmin`: runs "
       "join the stages `net`, `side`, so their flows are solved together, and one fabric has one "
       "policy"},
  });
}

TEST(DeclarationChecks, RunsOverSeveralStages) {
  // Rebuilds the last run so that it holds `io` and `n` new links, `n + 1` stages in all. With `n`
  // of 0 it stays a run on one stage.
  auto with_also = [](Realistic& r, std::size_t n) -> ir::CStmt::Run& {
    std::size_t links = r.b.stage_array("link", static_cast<std::uint32_t>(n),
                                        ir::CStageKind::Ps{num(1)});
    ir::CStmt::Run& run = last_run(r);
    run.stage = ref(r.io);
    // The fixture's `io` is a fifo, which may not be shared; without this change the joint cases
    // would fail on the stage's kind.
    r.p().stages[r.io].kind = ir::CStageKind::Ps{num(1)};
    for (std::size_t i = 0; i < n; ++i) run.also.push_back(ref(links + i));
    // Set for joint runs alone, since a policy on a run over one stage is itself refused.
    if (n > 0) run.share = ir::Share::MaxMin;
    return run;
  };
  // Posters count from 0 over the run's own stage and then the others. With two links there are
  // three stages, so 2 names the last one and 3 is past the end. A run on one stage may name no
  // poster, not even 0.
  expect_cases({
      {"poster 2 of three stages", [&](Realistic& r) { with_also(r, 2).poster = 2; }, ""},
      {"poster 3 of three stages", [&](Realistic& r) { with_also(r, 2).poster = 3; },
       "a run on `io` names its poster as stage 3 of 3: a poster is one of the stages of a copy "
       "over several"},
      {"poster of a run on one stage", [&](Realistic& r) { with_also(r, 0).poster = 0; },
       "a run on `io` names its poster as stage 0 of 1: a poster is one of the stages of a copy "
       "over several"},
      {"share on a run on one stage",
       [&](Realistic& r) { with_also(r, 0).share = ir::Share::Bottleneck; },
       "a run on the one stage `io` names a `share`: a policy divides the stages a run holds at "
       "once, and a run on a shared stage takes its fabric's"},
      {"prefill on a shared stage",
       [&](Realistic& r) {
         // The joint run makes `io` shared, and the second run then uses that stage alone in
         // prefill mode. The restriction therefore reaches runs that join nothing themselves.
         with_also(r, 1);
         ir::CStmt prefill = run(ref(r.io), num(1));
         std::get<ir::CStmt::Run>(prefill).mode = ir::RunMode::Prefill;
         r.b.in_server(prefill);
       },
       "a run on the shared stage `io` is plain: no `prefill`/`decode`, no `growing`"},
      {"growing on a shared array member",
       [&](Realistic& r) {
         std::size_t links = r.b.stage_array("pair", 2, ir::CStageKind::Ps{num(1)});
         // Only the second member of `pair` is joined with `net`. The growing run picks its member
         // by the session's `prompt`, so it could reach that one, and the whole array counts for
         // the check.
         ir::CStmt::Run joint = std::get<ir::CStmt::Run>(run(ref(r.net), num(1)));
         joint.also = {ref(links + 1)};
         joint.share = ir::Share::MaxMin;
         r.b.in_server(joint);
         ir::CStmt grow = run(ref(links, 2, attr(r.prompt)), num(1));
         std::get<ir::CStmt::Run>(grow).growing = ref(r.kv);
         r.b.in_server(grow);
       },
       "a run on the shared stage `pair` is plain: no `prefill`/`decode`, no `growing`"},
      {"a plain run on a shared stage",
       [&](Realistic& r) {
         // A run on a shared stage is allowed without a share of its own, as long as it is plain.
         with_also(r, 1);
         r.b.in_server(run(ref(r.io), num(1)));
       },
       ""},
      {"also names the run's own stage",
       [&](Realistic& r) { with_also(r, 1).also.push_back(ref(r.io)); },
       "stage `io` is named twice in one run"},
      {"two references with one base repeat whatever their index",
       [&](Realistic& r) {
         // The reference stays good while the `lane` stages are added, since it points into a
         // block and not into the stage table.
         ir::CStmt::Run& run = with_also(r, 0);
         std::size_t links = r.b.stage_array("lane", 2, ir::CStageKind::Ps{num(1)});
         // Indexes 0 and 1 are different members, yet a run compares the base alone. A request's
         // takings, in a later test, do accept two members of one array.
         run.also = {ref(links, 2, num(0)), ref(links, 2, num(1))};
         run.share = ir::Share::MaxMin;
       },
       "stage `lane` is named twice in one run"},
  });
}

TEST(DeclarationChecks, PoolLeases) {
  // Gives `host` a lease policy with neither ticks nor suspension and, when asked, a hold that
  // leases it. The result refers to the policy, so that a case can set the one field it is about.
  auto leases = [](Realistic& r, bool leased) -> ir::preempt::Leases& {
    ir::CPool& host = r.pool(r.host);
    host.preempt = ir::Preempt::Leases{{ctx(CtxVar::Position)}, std::nullopt, std::nullopt};
    if (leased) {
      // The hold both takes `host` and leases it. Without such a hold the policy is refused for
      // having nothing to take.
      ir::CStmt::Hold& h = add_hold(r, {take(ref(r.host))});
      h.lease = ir::Lease{ref(r.host), num(5)};
    }
    return std::get<ir::Preempt::Leases>(r.pool(r.host).preempt);
  };
  // Filled with the tick as the language prints it, hence the strings `inf` and `NaN` in the
  // cases. The smallest positive double passes, so there is no lower limit beyond being above 0.
  const std::string tick =
      "pool `host`: `preempt leases by` `every ({})`: a tick is a positive, finite number of "
      "seconds";
  expect_cases({
      {"a leased pool", [&](Realistic& r) { leases(r, true); }, ""},
      {"suspend without every, even unleased",
       [&](Realistic& r) { leases(r, false).suspend = ir::Exprs{num(1)}; },
       "pool `host`: `preempt leases by` `suspend` without `every`: a lease set aside comes back "
       "at a tick, and without ticks it would never come back"},
      {"every 0", [&](Realistic& r) { leases(r, true).every = 0; }, base::fmt(tick, 0)},
      {"every -1", [&](Realistic& r) { leases(r, true).every = -1; }, base::fmt(tick, -1)},
      {"every inf", [&](Realistic& r) { leases(r, true).every = kInf; }, base::fmt(tick, "inf")},
      {"every NaN", [&](Realistic& r) { leases(r, true).every = kNaN; }, base::fmt(tick, "NaN")},
      {"every of the smallest double",
       [&](Realistic& r) { leases(r, true).every = std::numeric_limits<double>::denorm_min(); },
       ""},
      {"every with reserve held",
       [&](Realistic& r) {
         // A tick of 1 is valid by itself; it is the pair with `reserve held` that is refused.
         leases(r, true).every = 1;
         r.pool(r.host).reserve_held = true;
       },
       "pool `host`: `preempt leases by` `every` on a pool with `reserve held`: a growth let past "
       "the cap until the tick would take what the live holds reserved"},
      {"on an engine's memory, even leased",
       [&](Realistic& r) {
         // The hold is added first, so the policy has something to take and the engine's memory is
         // the one reason left for the refusal.
         leases(r, true);
         r.engine(r.cpu).memory = r.host;
       },
       "pool `host`: `preempt leases by` on an engine's memory: a lease there is KV another "
       "instance has still to read, which taking would lose; the engine preempts its residents "
       "by `preempt by`"},
      {"no hold leases it", [&](Realistic& r) { leases(r, false); },
       "pool `host`: `preempt leases by` on a pool no hold leases: it has nothing to take, and a "
       "growth there waits as under `preempt none`"},
      {"a lease of count 4 covers its last member whatever its index",
       [&](Realistic& r) {
         std::size_t shelf = r.b.pool_array("shelf", 4, 100);
         // The policy sits on the last of four members while the hold's reference says index 0.
         // The check counts the whole range of the reference, `shelf` to `shelf + 3`, and does not
         // evaluate the index.
         r.pool(shelf + 3).preempt =
             ir::Preempt::Leases{{ctx(CtxVar::Position)}, std::nullopt, std::nullopt};
         ir::CStmt::Hold& h = add_hold(r, {take(ref(shelf, 4, num(0)))});
         h.lease = ir::Lease{ref(shelf, 4, num(0)), num(5)};
       },
       ""},
  });
}

TEST(DeclarationChecks, PoolKeysAndReferences) {
  // Key lists are checked for being empty, for reading a name at the wrong moment and for drawing.
  // An infinite block is accepted, while zero, negative and NaN blocks fail as not positive.
  expect_cases({
      {"block inf", [](Realistic& r) { r.pool(r.kv).block = kInf; }, ""},
      {"block 0", [](Realistic& r) { r.pool(r.kv).block = 0; },
       "pool `kv`: block must be positive"},
      {"block -16", [](Realistic& r) { r.pool(r.kv).block = -16; },
       "pool `kv`: block must be positive"},
      {"block NaN", [](Realistic& r) { r.pool(r.kv).block = kNaN; },
       "pool `kv`: block must be positive"},
      {"queue tick 0", [](Realistic& r) { r.pool(r.host).queue_every = 0; },
       "pool `host`: `queue … every (0)`: a tick is a positive, finite number of seconds"},
      {"queue tick on a pool an engine admits", [](Realistic& r) { r.pool(r.kv).queue_every = 1; },
       "pool `kv`: `queue … every` on a pool an engine admits: the engine's schedule admits its "
       "queue at each iteration"},
      {"empty queue", [](Realistic& r) { r.pool(r.kv).queue = ir::Exprs{}; },
       "pool `kv`: queue by needs at least one key"},
      {"queue key read at the wrong moment",
       [](Realistic& r) {
         // `waited` belongs in a queue key and passes; the second key is the wrong one, which
         // shows that checking goes on past the first.
         r.pool(r.kv).queue = ir::Exprs{ctx(CtxVar::Waited), ctx(CtxVar::Position)};
       },
       "pool `kv`: `position` is read in a pool's queue keys, read before selecting a waiting "
       "session, but it exists only in a pool's preempt keys, read for each candidate victim"},
      {"queue key draws",
       [](Realistic& r) {
         r.pool(r.kv).queue =
             ir::Exprs{add(num(1), sample(ir::DistKind::Exp, {num(1)}))};
       },
       "pool `kv`: a queue key may not draw; sample into an attribute first"},
      {"empty preempt by", [](Realistic& r) { r.pool(r.kv).preempt = ir::Preempt::By{}; },
       "pool `kv`: preempt by needs at least one key"},
      {"preempt key draws",
       [](Realistic& r) {
         r.pool(r.kv).preempt = ir::Preempt::By{{sample(ir::DistKind::Det, {num(1)})}, false};
       },
       "pool `kv`: a preempt key may not draw (`~`): it is read for every candidate at every "
       "growth that does not fit; sample into an attribute first"},
      {"preempt key reads computed",
       [](Realistic& r) {
         // Nested in a sum for the same reason. The next case reads `position` instead and passes.
         r.pool(r.kv).preempt = ir::Preempt::By{{add(attr(kComputed), num(1))}, true};
       },
       "pool `kv`: a preempt key reads `computed`, the position at the session's last preemption "
       "(0 for one never preempted); a preempt key reads `position`, where the candidate is now"},
      {"preempt key reads position",
       [](Realistic& r) { r.pool(r.kv).preempt = ir::Preempt::By{{ctx(CtxVar::Position)}, true}; },
       ""},
      {"empty preempt leases by",
       [](Realistic& r) {
         r.pool(r.host).preempt = ir::Preempt::Leases{};
         // The hold is needed even though the keys are under test: a policy that no hold leases is
         // reported before any keys are looked at.
         add_hold(r, {take(ref(r.host))}).lease = ir::Lease{ref(r.host), num(1)};
       },
       "pool `host`: preempt leases by needs at least one key"},
      {"empty suspend by",
       [](Realistic& r) {
         // The tick of 1 is needed to reach the keys, since suspending without ticks is refused
         // earlier.
         r.pool(r.host).preempt = ir::Preempt::Leases{{ctx(CtxVar::Position)}, 1.0,
                                                      ir::Exprs{}};
         add_hold(r, {take(ref(r.host))}).lease = ir::Lease{ref(r.host), num(1)};
       },
       "pool `host`: suspend by needs at least one key"},
      {"suspend key reads computed",
       [](Realistic& r) {
         // The suspension keys follow the rule of the preemption keys, and the message calls them
         // by that name too.
         r.pool(r.host).preempt = ir::Preempt::Leases{
             {ctx(CtxVar::Position)}, 1.0, ir::Exprs{neg(attr(kComputed))}};
         add_hold(r, {take(ref(r.host))}).lease = ir::Lease{ref(r.host), num(1)};
       },
       "pool `host`: a preempt key reads `computed`, the position at the session's last "
       "preemption (0 for one never preempted); a preempt key reads `position`, where the "
       "candidate is now"},
      {"evict key read at the wrong moment",
       [](Realistic& r) { r.pool(r.host).evict = ir::CEvict::By{{ctx(CtxVar::Waited)}}; },
       "pool `host`: `waited` is read in an eviction key or spill clause, read for one cache "
       "entry, but it exists only in a pool's queue keys, read before selecting a waiting "
       "session"},
      {"spill to a pool out of range",
       [](Realistic& r) { r.pool(r.kv).spill = ir::CSpill{9, r.net, num(1), num(1)}; },
       "pool 9 out of range"},
      {"spill via a stage out of range",
       [](Realistic& r) { r.pool(r.kv).spill = ir::CSpill{r.host, 9, num(1), num(1)}; },
       "stage 9 out of range"},
      {"spill work and condition read for an entry",
       [](Realistic& r) {
         // The work and the condition of a spill are read for one cache entry, so an entry's size
         // and age may be used in them.
         r.pool(r.kv).spill =
             ir::CSpill{r.host, r.net, ctx(CtxVar::Size), binary(ir::BinOp::Gt, ctx(CtxVar::Age),
                                                                  num(1))};
       },
       ""},
      {"spill condition at the wrong moment",
       [](Realistic& r) {
         // The work is still valid here and the condition is not: `tokens` belongs to an
         // iteration, not to a cache entry.
         r.pool(r.kv).spill = ir::CSpill{r.host, r.net, ctx(CtxVar::Size), ctx(CtxVar::Ntok)};
       },
       "pool `kv`: `tokens` is read in an eviction key or spill clause, read for one cache entry, "
       "but it exists only in an engine's `worker`, read after the iteration is formed or an "
       "engine's `scheduler`, read as the iteration is formed or a claim over iterations, read "
       "when an iteration starts"},
      {"admit_via out of range", [](Realistic& r) { r.pool(r.kv).admit_via = 9; },
       "stage 9 out of range"},
      {"admit_via a fifo", [](Realistic& r) { r.pool(r.kv).admit_via = r.io; },
       "pool `kv`: `admit_via` names `io`, but `io` is a fifo stage: only an engine's "
       "`scheduler` admits, and nothing would admit `kv`"},
      {"admit_via a delay",
       [](Realistic& r) {
         // A ps stage whose capacity is the number present is called a delay in the messages, so
         // this turns `net` into one without touching the runs on it.
         r.p().stages[r.net].kind = ir::CStageKind::Ps{ctx(CtxVar::N)};
         r.pool(r.host).admit_via = r.net;
       },
       "pool `host`: `admit_via` names `net`, but `net` is a delay stage: only an engine's "
       "`scheduler` admits, and nothing would admit `host`"},
  });
}

TEST(DeclarationChecks, StagesAndEngineClauses) {
  // The expected message for a name known at admission but read when the pools are given back. The
  // request's `cache` and the connector's `save` share that moment, so both use it.
  auto admission = [](std::string_view var) {
    return base::fmt(
        "engine `gpu`: `{}` is read in an engine's `cache` or a connector's `save`, read when the "
        "request gives its pools back, but it exists only in an engine's `taking`, `reuse` or "
        "`prefix`, read when the scheduler admits the request",
        var);
  };
  expect_cases({
      {"fifo without servers",
       [](Realistic& r) { r.p().stages[r.io].kind = ir::CStageKind::Fifo{0}; },
       "stage `io`: fifo servers must be a positive integer"},
      {"ps capacity reads a session attribute",
       [](Realistic& r) { r.p().stages[r.net].kind = ir::CStageKind::Ps{attr(kNew)}; },
       "stage `net`: `new` is a session attribute, and a ps stage's capacity has no session"},
      {"budget, then chunk, then cost",
       [](Realistic& r) {
         // Chunk and cost both read a session attribute; the message is the chunk's, so the chunk
         // is checked before the cost.
         r.engine(r.gpu).chunk = attr(kOut);
         r.engine(r.gpu).cost = attr(kNew);
       },
       "engine `gpu`: `out` is a session attribute, and an engine's `tokens cap` or `each at "
       "most` has no session"},
      {"cost at the worker's moment",
       [](Realistic& r) { r.engine(r.gpu).cost = ctx(CtxVar::Remaining); },
       "engine `gpu`: `remaining` is read in an engine's `worker`, read after the iteration is "
       "formed, but it exists only in an engine's `advance running by (…)` keys or an `only`, "
       "read for each running session"},
      {"taking a pool reference out of range",
       [](Realistic& r) { r.request().pools[0].pool = ref(r.host, 2); },
       "engine `gpu`: pool reference 1..3 out of range"},
      {"taking one pool twice",
       [](Realistic& r) { r.request().pools.push_back(take(ref(r.kv))); },
       "engine `gpu`: a request takes `kv` twice; take it once"},
      {"taking one member twice through equal indices",
       [](Realistic& r) {
         // The index is not known before the run, but both takings use the same expression, so
         // they must name the same member.
         std::size_t shelf = r.b.pool_array("shelf", 2, 100);
         r.request().pools.push_back(take(ref(shelf, 2, attr(r.prompt))));
         r.request().pools.push_back(take(ref(shelf, 2, attr(r.prompt))));
       },
       "engine `gpu`: a request takes `shelf[prompt]` twice; take it once"},
      {"taking two members of one array",
       [](Realistic& r) {
         std::size_t shelf = r.b.pool_array("shelf", 2, 100);
         // The indexes differ, so these are two members and the request may hold both.
         r.request().pools.push_back(take(ref(shelf, 2, num(0))));
         r.request().pools.push_back(take(ref(shelf, 2, num(1))));
       },
       ""},
      {"units draw",
       [](Realistic& r) { r.request().pools[0].units = sample(ir::DistKind::Exp, {num(1)}); },
       "engine `gpu`: a request's units may not draw"},
      {"reserve draws",
       [](Realistic& r) { r.request().pools[0].reserve = sample(ir::DistKind::Exp, {num(1)}); },
       "engine `gpu`: a request's `reserve` may not draw"},
      {"reuse draws",
       [](Realistic& r) { r.request().reuse = sample(ir::DistKind::Exp, {num(1)}); },
       "engine `gpu`: a request's `reuse` may not draw"},
      {"reuse reads what the admission computes from it",
       [](Realistic& r) {
         // `request.input` is fine here. `request.loaded` sits inside a product and is refused,
         // because its value depends on the reuse being computed.
         r.request().reuse = add(ctx(CtxVar::Input), mul(ctx(CtxVar::Loaded), ctx(CtxVar::Hit)));
       },
       "engine `gpu`: a request's `reuse` reads `request.loaded`, which the admission computes "
       "from it"},
      {"cache read at the request's end", [](Realistic& r) { r.request().cache = ctx(CtxVar::Hit); },
       admission("request.hit")},
      {"prefix key reads the state",
       [](Realistic& r) {
         // Added after a valid segment, so the segments beyond the first are checked as well. A
         // key has to name content, which a hit count does not.
         r.request().prefix->push_back(ir::Segment{ctx(CtxVar::Hit), num(1)});
       },
       "engine `gpu`: a request's `prefix` segment reads the state, the clock or a draw; a key "
       "names content, an attribute or a number"},
      {"prefix key before its length",
       [](Realistic& r) {
         // Both halves of the segment read something, and the message speaks of the key's wrong
         // moment, so the key is looked at before the length.
         r.request().prefix->push_back(ir::Segment{ctx(CtxVar::Finished), ctx(CtxVar::Hit)});
       },
       "engine `gpu`: `request.finished` is read in an engine's `taking`, `reuse` or `prefix`, "
       "read when the scheduler admits the request, but it exists only in an engine's `cache` or "
       "a connector's `save`, read when the request gives its pools back"},
      {"record not an observation", [](Realistic& r) { r.request().records.prefill = 99; },
       "engine `gpu`: a request's record 99 is not an observation"},
      {"record slot out of range", [](Realistic& r) { r.request().records.last_reused = 99; },
       "engine `gpu`: attribute slot 99 out of range"},
      {"connector load reads itself",
       [](Realistic& r) { r.connector().load->amount = ctx(CtxVar::Loaded); },
       "engine `gpu`: a connector's `load` says what `request.loaded` is: it reads "
       "`request.hit`, not itself"},
      {"connector load draws",
       [](Realistic& r) {
         // `request.hit` is what a load may read; the draw multiplied into it is what gets
         // refused.
         r.connector().load->amount = mul(ctx(CtxVar::Hit), sample(ir::DistKind::Det, {num(1)}));
       },
       "engine `gpu`: a connector's load may not draw"},
      {"connector load block out of range", [](Realistic& r) { r.connector().load->block = 99; },
       "engine `gpu`: block 99 out of range"},
      {"connector loads into memory the request does not take",
       [](Realistic& r) { r.request().pools[0].pool = ref(r.host); },
       "engine `gpu`: a connector loads into the engine's memory, which its requests do not "
       "take"},
      {"connector loads on an engine without memory",
       [](Realistic& r) { r.engine(r.gpu).memory.reset(); },
       "engine `gpu`: a connector loads into the engine's memory, which its requests do not "
       "take"},
      {"connector saves what no request takes",
       [](Realistic& r) {
         // The load goes first: with no takings left it would be refused for memory that the
         // request does not take, and the rule on saves would not be reached.
         r.connector().load.reset();
         r.request().pools.clear();
       },
       "engine `gpu`: a connector saves before a request gives its pools back, and its requests "
       "take none"},
      {"connector save read at the request's end",
       [](Realistic& r) { r.connector().save->amount = ctx(CtxVar::Hit); },
       admission("request.hit")},
      {"connector save block out of range", [](Realistic& r) { r.connector().save->block = 99; },
       "engine `gpu`: block 99 out of range"},
      {"connector record", [](Realistic& r) { r.connector().record = 99; },
       "engine `gpu`: a connector's record 99 is not an observation"},
      {"connector loaded slot", [](Realistic& r) { r.connector().loaded = 99; },
       "engine `gpu`: attribute slot 99 out of range"},
      {"connector from slot", [](Realistic& r) { r.connector().from = 98; },
       "engine `gpu`: attribute slot 98 out of range"},
      {"connector saved slot after from",
       [](Realistic& r) {
         // Two slots are out of range and the message names 98, so `from` is checked before
         // `saved`.
         r.connector().from = 98;
         r.connector().saved = 99;
       },
       "engine `gpu`: attribute slot 98 out of range"},
      {"granule inf with no limit per request",
       [](Realistic& r) {
         r.engine(r.gpu).granule = inf();
         // An infinite granule waits for the whole prompt, which works once the limit per request
         // is infinite too. With the fixture's limit of 512, longer prompts could never be served,
         // as the next case shows.
         r.engine(r.gpu).chunk = inf();
       },
       ""},
      {"granule inf with a limit per request",
       [](Realistic& r) { r.engine(r.gpu).granule = inf(); },
       "engine `gpu`: granule inf with `each at most (512)`: a prompt longer than 512 tokens "
       "would never get a token"},
      {"granule 0", [](Realistic& r) { r.engine(r.gpu).granule = num(0); },
       "engine `gpu`: granule 0: a constant above 0, `inf` included"},
      {"granule of an expression, in the engine's spelling",
       [](Realistic& r) { r.engine(r.gpu).granule = add(ctx(CtxVar::Nres), num(16)); },
       "engine `gpu`: granule running.count + 16: a constant above 0, `inf` included"},
      {"granule with exclusive prefill",
       [](Realistic& r) {
         r.engine(r.gpu).serve = ir::CServe::ExclusivePrefill{};
         // The body has to go, because a body together with `exclusive prefill` is refused by a
         // rule of its own. The fixture's granule of 16 stays and is the one under test.
         r.engine(r.gpu).iteration.reset();
       },
       "engine `gpu`: `granule` with `exclusive prefill`: a prefill the granule refuses would "
       "still block every decode, and the engine would stop"},
      {"granule above each at most",
       [](Realistic& r) {
         // A chunk of at most 32 tokens never reaches a granule of 64, so a longer prompt would
         // wait forever. The next case sets both to 64, and equality is enough.
         r.engine(r.gpu).granule = num(64);
         r.engine(r.gpu).chunk = num(32);
       },
       "engine `gpu`: granule 64 with `each at most (32)`: a prompt longer than 32 tokens would "
       "never get a token"},
      {"granule equal to each at most",
       [](Realistic& r) {
         r.engine(r.gpu).granule = num(64);
         r.engine(r.gpu).chunk = num(64);
       },
       ""},
      {"granule above a chunk of max(32, …)",
       [](Realistic& r) {
         r.engine(r.gpu).granule = num(64);
         // The second argument depends on the residents, so the maximum is known only to be 32 or
         // more. That constant part is below 64, and an iteration could really have a chunk of 32.
         r.engine(r.gpu).chunk =
             call(Fun::Max, {arg(num(32)), arg(mul(ctx(CtxVar::Nres), num(kNaN)))});
       },
       "engine `gpu`: granule 64 with chunk max(32, …): a prompt longer than 32 would get no "
       "token in an iteration whose chunk is 32"},
      {"a chunk of max(32, 128) folds",
       [](Realistic& r) {
         r.engine(r.gpu).granule = num(64);
         // Both arguments are constants, so the maximum folds to 128, which is above the granule
         // of 64; the 32 no longer counts.
         r.engine(r.gpu).chunk = call(Fun::Max, {arg(num(32)), arg(num(128))});
       },
       ""},
      {"a chunk of max(NaN, …) has no constant part",
       [](Realistic& r) {
         r.engine(r.gpu).granule = num(64);
         // NaN gives no number to compare with the granule, so nothing is refused.
         r.engine(r.gpu).chunk = call(Fun::Max, {arg(num(kNaN)), arg(ctx(CtxVar::Nres))});
       },
       ""},
      {"serve key draws",
       [](Realistic& r) {
         r.engine(r.gpu).serve = ir::CServe::By{{sample(ir::DistKind::Exp, {num(1)})}};
       },
       "engine `gpu`: an `advance running by (…)` key may not draw (`~`): it is read for every "
       "resident at every iteration, and the order would change under the scheduler's feet"},
      {"scheduler with exclusive prefill",
       [](Realistic& r) {
         // The mirror of the earlier granule case: here the granule is removed and the body stays,
         // so that the clash with the body is what gets reported.
         r.engine(r.gpu).granule.reset();
         r.engine(r.gpu).serve = ir::CServe::ExclusivePrefill{};
       },
       "engine `gpu`: `exclusive prefill` with a `scheduler` body (the IR's `iteration`): the "
       "rule takes back decodes already chosen, which a body cannot, and the two would answer "
       "one question twice"},
      {"scheduler body checked by the validator",
       [](Realistic& r) { r.engine(r.gpu).iteration->push_back(ir::CIter::Set{r.ticks, num(0)}); },
       "engine `gpu`: `set ticks`: the register is engine `cpu`'s; a schedule sets its own "
       "engine's"},
      {"a path that schedules nothing",
       [](Realistic& r) {
         // With residents the body advances them, but without any it merely sets a register. One
         // such path is enough for the refusal, whatever the other path does.
         r.engine(r.gpu).iteration = std::vector<ir::CIter>{
             ir::CIter::Branch{binary(ir::BinOp::Gt, ctx(CtxVar::Nres), num(0)),
                               {ir::CIter::Serve{}},
                               {ir::CIter::Set{r.rounds, num(0)}}}};
       },
       "engine `gpu`: a `scheduler` with a path that neither advances `running` nor admits "
       "`waiting`: an engine whose schedule takes that path schedules nothing, and waits for an "
       "event that may never come"},
      {"a top-level admit serves every path",
       [](Realistic& r) {
         r.engine(r.gpu).iteration = std::vector<ir::CIter>{
             ir::CIter::Branch{binary(ir::BinOp::Gt, ctx(CtxVar::Nres), num(0)),
                               {ir::CIter::Serve{}},
                               {ir::CIter::Set{r.rounds, num(0)}}},
             ir::CIter::Admit{}};
       },
       ""},
      {"an empty scheduler body",
       [](Realistic& r) { r.engine(r.cpu).iteration = std::vector<ir::CIter>{}; },
       "engine `cpu`: a `scheduler` with a path that neither advances `running` nor admits "
       "`waiting`: an engine whose schedule takes that path schedules nothing, and waits for an "
       "event that may never come"},
      {"memory out of range, unprefixed",
       [](Realistic& r) {
         // This message has no engine in front, unlike the others for engine clauses, so the
         // expected text must not gain one.
         r.engine(r.cpu).memory = 9;
       },
       "pool 9 out of range"},
  });
}

TEST(DeclarationChecks, WhoReadsWhichRegisters) {
  // `{1}` repeats the second argument, so the engine's name appears twice in the message while
  // being passed once.
  auto apart = [](std::string_view reg, std::string_view engine, std::string_view place) {
    return base::fmt(
        "`{}` is engine `{}`'s register, and {} would read it apart from `{1}`'s iteration, in an "
        "order the declarations would decide; a register is read by its engine, the keys of a "
        "pool it admits, the header of a hold whose first pool (where it waits) it admits, a "
        "gauge or a claim",
        reg, engine, place);
  };
  expect_cases({
      {"pool keys read the engine that admits the pool",
       [](Realistic& r) {
         // `gpu` admits `kv`, so `kv`'s keys may read `gpu`'s register, here inside a sum.
         r.pool(r.kv).queue = ir::Exprs{add(attr(kNew), reg(r.rounds))};
       },
       ""},
      {"pool keys read another engine's",
       [](Realistic& r) {
         // `kv` is admitted by `gpu` and `ticks` belongs to `cpu`; being admitted by some engine
         // is not enough.
         r.pool(r.kv).preempt = ir::Preempt::By{{ctx(CtxVar::Position), reg(r.ticks)}, false};
       },
       apart("ticks", "cpu", "pool `kv`'s keys")},
      {"keys of a pool no engine admits",
       [](Realistic& r) {
         // No engine admits `host`, so no register may be read for it. The condition of a spill
         // counts among the pool's keys here.
         r.pool(r.host).spill = ir::CSpill{r.kv, r.net, num(1), binary(ir::BinOp::Gt,
                                                                       reg(r.rounds), num(0))};
       },
       apart("rounds", "gpu", "pool `host`'s keys")},
      {"an engine reads another engine's",
       [](Realistic& r) { r.engine(r.gpu).budget = add(num(2048), reg(r.ticks)); },
       apart("ticks", "cpu", "engine `gpu`")},
      {"a nested scheduler statement reads another engine's",
       [](Realistic& r) {
         // The branch is the second statement of the fixture's body. Adding to its else list shows
         // that the check follows nested statements.
         auto& branch = std::get<ir::CIter::Branch>((*r.engine(r.gpu).iteration)[1]);
         branch.otherwise.push_back(ir::CIter::Serve{reg(r.ticks), std::nullopt});
       },
       apart("ticks", "cpu", "engine `gpu`")},
      {"the admission of a pool the engine admits",
       [](Realistic& r) {
         // Both the reuse and the connector's load are read as part of admission, and each may use
         // the register because `gpu` admits the pool being taken.
         r.request().reuse = reg(r.rounds);
         r.connector().load->amount = add(ctx(CtxVar::Hit), reg(r.rounds));
       },
       ""},
      {"the admission of a pool another engine admits",
       [](Realistic& r) {
         // The register is still `gpu`'s own and so is the request, but `cpu` now admits the pool.
         // Admission would then happen in `cpu`'s iteration, so the read is refused.
         r.pool(r.kv).admit_via = r.cpu;
         r.request().reuse = reg(r.rounds);
       },
       apart("rounds", "gpu", "engine `gpu`'s admission")},
      {"admission reads through the connector's load",
       [](Realistic& r) { r.connector().load->amount = add(ctx(CtxVar::Hit), reg(r.ticks)); },
       apart("ticks", "cpu", "engine `gpu`'s admission")},
      {"a ps capacity reads none",
       [](Realistic& r) { r.p().stages[r.net].kind = ir::CStageKind::Ps{reg(r.ticks)}; },
       apart("ticks", "cpu", "stage `net`'s capacity")},
      {"a hold whose first pool the engine admits",
       [](Realistic& r) {
         // The hold waits at its first pool, `kv`, which `gpu` admits. That covers the whole
         // header, including the units taken from `host` and the reuse.
         ir::CStmt::Hold& h = add_hold(r, {take(ref(r.kv), add(attr(kNew), reg(r.rounds))),
                                           take(ref(r.host), reg(r.rounds))});
         h.reuse = reg(r.rounds);
       },
       ""},
      {"a hold whose first pool no engine admits",
       [](Realistic& r) {
         // The same two pools in the other order. The session now waits at `host`, which no engine
         // admits, so the read is refused even though it stands in `kv`'s units.
         add_hold(r, {take(ref(r.host)), take(ref(r.kv), reg(r.rounds))});
       },
       apart("rounds", "gpu", "a hold's header")},
      {"a claim over another engine's iterations",
       [](Realistic& r) {
         // A claim over iterations may read the registers of the engine it watches, and this one
         // watches `cpu`.
         r.b.claim("cross", ir::ClaimKind::EveryIteration{r.cpu}, reg(r.rounds));
       },
       apart("rounds", "gpu", "claim `cross`")},
      {"a claim at end and a gauge read any",
       [](Realistic& r) {
         // Neither a claim at the end nor a gauge belongs to one engine's iteration, so registers
         // of both engines may be mixed.
         r.b.claim("total", ir::ClaimKind::AtEnd{}, add(reg(r.rounds), reg(r.ticks)));
         r.b.gauge("ticks_now", reg(r.ticks));
       },
       ""},
      {"a read of a register outside the table is left to the claim's own check",
       [](Realistic& r) { r.b.claim("far", ir::ClaimKind::EveryIteration{r.gpu}, reg(99)); },
       "claim `far`: register 99 out of range"},
      {"places come before declarations",
       [](Realistic& r) {
         // The first value of `rounds` is invalid too, but where registers are read is checked
         // before how they are declared.
         r.p().registers[r.rounds].init = kNaN;
         r.engine(r.gpu).budget = reg(r.ticks);
       },
       apart("ticks", "cpu", "engine `gpu`")},
  });
}

TEST(DeclarationChecks, RegisterDeclarations) {
  expect_cases({
      {"a register of a stage out of range",
       [](Realistic& r) { r.b.reg("lost", 99, 0); },
       "state `lost`: a register belongs to an engine (the IR's step stage)"},
      {"a read of it is left to that rule",
       [](Realistic& r) {
         // The register is in the table, so the read finds it; what is wrong is its stage, and the
         // message is about the declaration rather than the claim.
         std::size_t lost = r.b.reg("lost", 99, 0);
         r.b.claim("reads_lost", ir::ClaimKind::EveryIteration{r.gpu}, reg(lost));
       },
       "state `lost`: a register belongs to an engine (the IR's step stage)"},
      {"a register of a fifo", [](Realistic& r) { r.b.reg("q", r.io, 0); },
       "state `q`: a register belongs to an engine (the IR's step stage)"},
      {"an engine without a scheduler body",
       [](Realistic& r) {
         // The new engine is complete except for a body, so nothing could set its register.
         std::size_t plain = r.b.engine("plain");
         r.b.reg("idle", plain, 0);
       },
       "state `idle`: a register of an engine without a `scheduler` body (the IR's "
       "`iteration`), which nothing sets"},
      {"an infinite first value", [](Realistic& r) { r.p().registers[r.ticks].init = -kInf; },
       "state `ticks`: its first value is a finite number"},
      {"one name on two engines", [](Realistic& r) { r.p().registers[r.ticks].name = "rounds"; },
       "state `rounds`: declared twice"},
  });
}

TEST(DeclarationChecks, GaugesAndClaims) {
  // A gauge's expression is checked before its name, while a claim's name is checked before its
  // `given`; two of the cases break both rules at once to show this. Gauges and claims keep
  // separate names, but a gauge may not share one with an observation.
  expect_cases({
      {"gauge reads now", [](Realistic& r) { r.b.gauge("clock", ctx(CtxVar::Now)); },
       "gauge `clock`: a gauge may not read `now`: it changes between events, and a gauge is "
       "held constant between them"},
      {"gauge declared twice",
       [](Realistic& r) { r.b.gauge("kv_used", num(1)); },
       "gauge `kv_used`: declared twice"},
      {"gauge expression before its name",
       [](Realistic& r) { r.b.gauge("kv_used", ctx(CtxVar::Now)); },
       "gauge `kv_used`: a gauge may not read `now`: it changes between events, and a gauge is "
       "held constant between them"},
      {"gauge named like an observation", [](Realistic& r) { r.b.gauge("latency", num(1)); },
       "gauge `latency`: is also an `observe`: one name would be two statistics"},
      {"a gauge and a claim share a name",
       [](Realistic& r) { r.b.gauge("served", num(1)); }, ""},
      {"claim declared twice before its given",
       [](Realistic& r) {
         // The name is taken and the condition is invalid as well; the name is what gets reported.
         r.b.claim("served", ir::ClaimKind::AtEnd{}, num(1), ctx(CtxVar::Now));
       },
       "claim `served`: declared twice"},
      {"claim given reads now",
       [](Realistic& r) { r.b.claim("late", ir::ClaimKind::AtEnd{}, num(1), ctx(CtxVar::Now)); },
       "claim `late`: a claim's `given` may not read `now`: it is a condition on one session's "
       "attributes"},
      {"claim over a stage out of range",
       [](Realistic& r) { r.b.claim("far", ir::ClaimKind::SomeIteration{99}, num(1)); },
       "claim `far`: stage 99 out of range"},
      {"claim over a fifo",
       [](Realistic& r) { r.b.claim("fifo", ir::ClaimKind::EveryIteration{r.io}, num(1)); },
       "claim `fifo`: stage `io` is not an engine: only an engine has iterations"},
      {"claim over a member of a ps array",
       [](Realistic& r) {
         std::size_t link = r.b.stage_array("link", 3, ir::CStageKind::Ps{num(1)});
         // `link` has three members, and the message names the third as `link[2]`, with its index
         // counted from 0.
         r.b.claim("member", ir::ClaimKind::EveryIteration{link + 2}, num(1));
       },
       "claim `member`: stage `link[2]` is not an engine: only an engine has iterations"},
      {"claim over iterations reads a state function it may not",
       [](Realistic& r) {
         // The arguments are well formed and the claim watches an engine, so the function itself
         // is the reason for the refusal.
         r.b.claim("price", ir::ClaimKind::EveryIteration{r.gpu},
                   call(Fun::Price, {stage_arg(ref(r.gpu)), arg(num(1)), arg(num(2))}));
       },
       "claim `price`: a claim over iterations may not read `price(…)`: it reads the deployment "
       "as the iteration starts through `queue`, `busy`, `used`, `free`, `holders` and `queued` "
       "(`work` drains between events, `budget_left` plans an iteration, `cachedin` is a "
       "session's)"},
      {"claim at end reads the deployment",
       [](Realistic& r) {
         // The same function is allowed in the fixture's gauge; at the end of a run there is no
         // state left to ask about.
         r.b.claim("queue", ir::ClaimKind::AtEnd{}, call(Fun::Queue, {stage_arg(ref(r.gpu))}));
       },
       "claim `queue`: `queue(…)` reads the deployment's state, and a claim `at end` reads the "
       "constants, `now` and the aggregates of the observations"},
  });
}

TEST(DeclarationChecks, ArrivalProcessAndCount) {
  auto poisson = [](double rate) {
    // Captured by value, because the change runs after the helper has returned.
    return [rate](Realistic& r) { r.p().arrival = ir::CArrival::Poisson{rate}; };
  };
  auto rate = [](std::string_view shown) {
    return base::fmt("`arrive poisson(…)`: the rate is {}; a rate must be positive and finite",
                     shown);
  };
  auto population = [](auto arrival) {
    return [arrival](Realistic& r) {
      r.p().arrival = arrival;
      // An arrivals count goes with Poisson or renewal arrivals alone, so it is cleared to keep
      // the size of the population as the one thing tested.
      r.p().arrivals.reset();
    };
  };
  // One message serves closed populations and batches. Both ends of the range pass, 1 and 1000000,
  // and their neighbours 0 and 1000001 are refused.
  auto too_many = [](std::string_view n) {
    return base::fmt("workload: {} sessions: a closed population or a batch is from 1 to 1000000",
                     n);
  };
  auto renewal = [](ir::CExpr gap) {
    return [gap](Realistic& r) { r.p().arrival = ir::CArrival::Renewal{gap}; };
  };
  // Covers reading the clock and reading an attribute. A draw is allowed, but it is still checked
  // for its number of arguments.
  const std::string impure = "renewal arrival may use only constants and sampled distributions";
  expect_cases({
      {"rate 0", poisson(0), rate("0")},
      {"rate -2", poisson(-2), rate("-2")},
      {"rate inf", poisson(kInf), rate("inf")},
      {"rate NaN", poisson(kNaN), rate("NaN")},
      {"smallest positive rate", poisson(std::numeric_limits<double>::denorm_min()), ""},
      {"closed 1", population(ir::CArrival::Closed{1}), ""},
      {"closed 1000000", population(ir::CArrival::Closed{1000000}), ""},
      {"closed 0", population(ir::CArrival::Closed{0}), too_many("0")},
      {"closed 1000001", population(ir::CArrival::Closed{1000001}), too_many("1000001")},
      {"batch 0", population(ir::CArrival::Batch{0}), too_many("0")},
      {"batch 1000000", population(ir::CArrival::Batch{1000000}), ""},
      {"renewal of 0", renewal(num(0)),
       "`arrive renewal(0)`: an interarrival time must be positive"},
      {"renewal of NaN", renewal(num(kNaN)),
       "`arrive renewal(NaN)`: an interarrival time must be positive"},
      {"renewal of a draw", renewal(sample(ir::DistKind::Uniform, {num(1), num(2)})), ""},
      {"renewal of 0.5", renewal(num(0.5)), ""},
      {"renewal reads now", renewal(add(num(1), ctx(CtxVar::Now))), impure},
      {"renewal reads an attribute", renewal(attr(kNew)), impure},
      {"renewal draw of the wrong arity", renewal(sample(ir::DistKind::Uniform, {num(1)})),
       "`~uniform` takes 2 argument(s), got 1"},
      {"no arrival", [](Realistic& r) { r.p().arrival = ir::CArrival::None{}; }, ""},
      {"arrivals 0", [](Realistic& r) { r.p().arrivals = 0; }, "run: arrivals must be positive"},
      {"arrivals with a renewal",
       [](Realistic& r) {
         r.p().arrival = ir::CArrival::Renewal{num(1)};
         // A renewal process can go on without end, so a count makes sense; the next case shows
         // that a closed population takes none.
         r.p().arrivals = 10;
       },
       ""},
      {"arrivals with a closed population",
       [](Realistic& r) {
         r.p().arrival = ir::CArrival::Closed{4};
         r.p().arrivals = 10;
       },
       "run: arrivals applies only to poisson or renewal workloads"},
  });
}

TEST(DeclarationChecks, AttributesAndRunSettings) {
  auto sessions = [](std::vector<ir::SessionInit> list) {
    // Each session lists its first attributes and then one list for each turn. Slots are checked
    // in both, in sessions after the first and in turns after an empty one.
    return [list](Realistic& r) { r.p().arrival = ir::CArrival::Sessions{list}; };
  };
  expect_cases({
      {"explicit sessions in range",
       sessions({ir::SessionInit{{{kNew, 5}}, {{{kOut, 1}}, {{kThink, 2}}}}}), ""},
      {"explicit session attribute out of range",
       sessions({ir::SessionInit{{{kNew, 5}, {99, 1}}, {}}}), "attribute slot 99 out of range"},
      {"explicit session turn out of range",
       sessions({ir::SessionInit{}, ir::SessionInit{{{kNew, 5}}, {{}, {{kOut, 1}, {98, 1}}}}}),
       "attribute slot 98 out of range"},
      {"a built-in slot out of range", [](Realistic& r) { r.p().slot_forced = 99; },
       "attribute slot 99 out of range"},
      {"built-in slots elsewhere in the table",
       [](Realistic& r) {
         // The built-in slots need to lie within the table but need not hold the attribute of the
         // same name: swapping two of them, or pointing one at `prompt`, passes.
         std::swap(r.p().slot_new, r.p().slot_out);
         r.p().slot_more = r.prompt;
       },
       ""},
      {"hidden out of range", [](Realistic& r) { r.p().hidden = {r.prompt, 99}; },
       "hidden: attribute slot 99 out of range"},
      {"hidden cached", [](Realistic& r) { r.p().hidden = {kCached}; },
       "hidden `cached`: the scheduler sets it, so it cannot be hidden from the scheduler"},
      {"hidden computed", [](Realistic& r) { r.p().hidden = {kComputed}; },
       "hidden `computed`: the scheduler sets it, so it cannot be hidden from the scheduler"},
      {"hidden twice", [](Realistic& r) { r.p().hidden = {r.prompt, kThink, r.prompt}; },
       "hidden `prompt` twice"},
      {"warmup 0 of any finite horizon",
       [](Realistic& r) {
         r.p().warmup = 0;
         // A tiny horizon is enough as long as it is finite and above the warmup. Equality is
         // refused, as it would leave nothing to measure.
         r.p().horizon = 1e-300;
       },
       ""},
      {"warmup equal to the horizon", [](Realistic& r) { r.p().warmup = r.p().horizon; },
       "run: need 0 <= warmup < horizon"},
      {"negative warmup", [](Realistic& r) { r.p().warmup = -1; },
       "run: need 0 <= warmup < horizon"},
      {"NaN warmup", [](Realistic& r) { r.p().warmup = kNaN; },
       "run: need 0 <= warmup < horizon"},
      {"NaN horizon", [](Realistic& r) { r.p().horizon = kNaN; },
       "run: need 0 <= warmup < horizon"},
      {"infinite horizon", [](Realistic& r) { r.p().horizon = kInf; },
       "run: need 0 <= warmup < horizon"},
  });
}

TEST(DeclarationChecks, TheFirstFailureInTheFixedOrderWins) {
  // Each change breaks two rules; the earlier in the order is reported.
  expect_cases({
      {"runs before pool leases",
       [](Realistic& r) {
         // The fixture's last run is on one stage, where no poster is allowed, not even 1 of 1.
         last_run(r).poster = 1;
         r.pool(r.host).preempt = ir::Preempt::Leases{};
       },
       "a run on `io` names its poster as stage 1 of 1: a poster is one of the stages of a copy "
       "over several"},
      {"pool leases before every pool's keys",
       [](Realistic& r) {
         // `kv` comes before `host` in the table, yet the lease failure of `host` wins. The leases
         // are therefore checked over the pools in a pass of their own before the block sizes and
         // keys.
         r.pool(r.kv).block = 0;
         r.pool(r.host).preempt = ir::Preempt::Leases{{ctx(CtxVar::Position)}, 1.0, std::nullopt};
       },
       "pool `host`: `preempt leases by` on a pool no hold leases: it has nothing to take, and a "
       "growth there waits as under `preempt none`"},
      {"pools before stages",
       [](Realistic& r) {
         // The stage is broken first in the code and reported second, so the order of the changes
         // plays no part.
         r.p().stages[r.io].kind = ir::CStageKind::Fifo{0};
         r.pool(r.host).queue = ir::Exprs{};
       },
       "pool `host`: queue by needs at least one key"},
      {"stages in table order",
       [](Realistic& r) {
         // `cpu` is stage 1 and `io` is stage 3, so the memory out of range is met before the fifo
         // without servers.
         r.p().stages[r.io].kind = ir::CStageKind::Fifo{0};
         r.engine(r.cpu).memory = 7;
       },
       "pool 7 out of range"},
      {"stages before registers",
       [](Realistic& r) {
         // The fifo without servers is reported, and the infinite first value of `ticks` waits for
         // its turn.
         r.p().stages[r.io].kind = ir::CStageKind::Fifo{0};
         r.p().registers[r.ticks].init = kInf;
       },
       "stage `io`: fifo servers must be a positive integer"},
      {"registers before gauges",
       [](Realistic& r) {
         // The gauge's name clashes with the observation `latency`, but the register's first value
         // is checked earlier.
         r.p().registers[r.ticks].init = kInf;
         r.b.gauge("latency", num(1));
       },
       "state `ticks`: its first value is a finite number"},
      {"claims before the arrival",
       [](Realistic& r) {
         // A rate of 0 is invalid as well; the claim's missing stage is found first.
         r.b.claim("far", ir::ClaimKind::SomeIteration{99}, num(1));
         r.p().arrival = ir::CArrival::Poisson{0};
       },
       "claim `far`: stage 99 out of range"},
      {"hidden before the run settings",
       [](Realistic& r) {
         // A negative warmup would fail too, but the run settings are looked at after the hidden
         // attributes.
         r.p().hidden = {kCached};
         r.p().warmup = -1;
       },
       "hidden `cached`: the scheduler sets it, so it cannot be hidden from the scheduler"},
  });
}

}  // namespace
