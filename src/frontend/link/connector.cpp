// An engine's KV connector: how a request's KV reaches the engine's memory
// pool before it is served (the load) and, for an L2 tier, how the KV the
// engine computed is written back (the save). The program does not write the
// hooks: they are built here as statements of the language, run by the
// engine for the request's session, and lowered like any other server
// statements, once per member of the engine.
#include "frontend/link/connector.h"

#include <array>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/link/linker.h"
#include "frontend/link/member.h"

namespace linker {

namespace {

using S = ast::Stmt;
using ir::CExpr;

constexpr std::string_view kUntaken =
    "engine `{}`'s connector loads into the engine's memory, the pool on its device, which its `taking` does not "
    "take";
constexpr std::string_view kPutPool =
    "put a KV pool on `{}`'s device (`pool kv on gpu { block 16; }`) and take it in `admit waiting`";
constexpr std::string_view kTakeIt =
    "take `{}` in the `taking` of `{}`'s `admit waiting`: `{} (…)`, what a request holds of it once its KV is "
    "loaded";
constexpr std::string_view kTakeClause =
    "take `{}` in `{}`'s `admit waiting`: `taking {} (…)`, what a request holds of it once its KV is loaded";
constexpr std::string_view kWithHelp = "{}\nhelp: {}";

constexpr std::string_view kNoSource = "the parser refuses a connector no relation reads by";
constexpr std::string_view kQueueSaves = "the parser refuses it";
constexpr std::string_view kLoadUntaken = "refused by `connector_untaken`";

// The session attributes an engine reports a connector's work through.
struct Reported {
  std::string loaded;
  std::string saved;
  std::string load_done;
  std::string from;
};

Reported reported(std::string_view engine) {
  return {base::fmt("{}.loaded", engine), base::fmt("{}.saved", engine), base::fmt("{}.load_done", engine),
          base::fmt("{}.from", engine)};
}

ast::Expr var(std::string name) { return ast::Expr::Var{std::move(name)}; }

ast::Ref named(std::string name, std::optional<ast::Expr> index = std::nullopt) {
  return ast::Ref{std::nullopt, std::move(name), std::move(index)};
}

ast::Expr cost_of(const ast::Ref& resource, ast::Expr amount) { return ast::cost({&resource, 1}, std::move(amount)); }

ast::Expr times(ast::Expr a, ast::Expr b) { return ast::Expr::Binary{ir::BinOp::Mul, std::move(a), std::move(b)}; }

// The run over the tier's stage and the load into the engine's memory.
std::vector<ast::Stmt> l2_load(const ast::ConnectorKind::L2& tier, const ast::Ref& memory, const Reported& r) {
  std::vector<ast::Stmt> out;
  S::Run run;
  run.stage = tier.stage;
  run.work = cost_of(tier.stage, times(var(r.loaded), tier.per_token));
  out.emplace_back(std::move(run));
  out.emplace_back(S::Load{memory, cost_of(memory, var(r.loaded))});
  return out;
}

// What the tier does not hold yet is grown, copied over its stage and
// loaded, while the tier's pool is held for what it caches.
std::vector<ast::Stmt> l2_save(const ast::ConnectorKind::L2& tier, const Reported& r) {
  std::vector<ast::Arg> difference;
  difference.emplace_back(ast::Expr{ast::Expr::Num{0}});
  difference.emplace_back(ast::Expr{ast::Expr::Binary{ir::BinOp::Sub, var(r.saved), var("cached")}});
  const ast::Expr missing = ast::Expr::Call{"max", std::move(difference)};
  std::vector<ast::Arg> pool;
  pool.emplace_back(tier.pool);
  S::Hold hold;
  hold.pools.push_back(ast::Taking{tier.pool, cost_of(tier.pool, ast::Expr::Call{"cachedin", std::move(pool)}), {}});
  hold.cache = cost_of(tier.pool, var(r.saved));
  hold.body.emplace_back(S::Grow{tier.pool, cost_of(tier.pool, missing)});
  S::Run run;
  run.stage = tier.stage;
  run.work = cost_of(tier.stage, times(missing, tier.per_token));
  hold.body.emplace_back(std::move(run));
  hold.body.emplace_back(S::Load{tier.pool, cost_of(tier.pool, missing)});
  std::vector<ast::Stmt> out;
  out.emplace_back(std::move(hold));
  return out;
}

// A push leaves its leg behind when the session forks, so the load waits for
// the legs first.
bool program_forks(const ast::Program& p) {
  for (const std::vector<ast::Stmt>* list : {&p.server, &p.session})
    for (const ast::Stmt& s : *list)
      if (forks(s)) return true;
  return false;
}

// The copy over the two queues' NICs, posted by the source's for a push and
// by the reader's for a pull, the load into the engine's memory, and the
// release of the source's lease. A source declared as a family is the member
// the request came from.
std::vector<ast::Stmt> queue_load(const Linker& l, const ast::ConnectorKind::KvQueue& relation,
                                  const ast::Ref& memory, const Reported& r) {
  if (!relation.source) base::unreachable(kNoSource);
  const auto member = [&](Station station, std::string name) {
    const bool family = l.declared_family(station, name);
    return named(std::move(name), family ? std::optional<ast::Expr>(var(r.from)) : std::nullopt);
  };
  std::vector<ast::Stmt> out;
  if (relation.push && program_forks(*l.program)) out.emplace_back(S::Join{});
  const std::string source_nic = base::fmt("{}.nic", *relation.source);
  const std::string reader_nic = base::fmt("{}.nic", relation.reader);
  const std::array<ast::Ref, 2> nics = {named(source_nic), named(reader_nic)};
  S::Run run;
  run.stage = member(Station::Stage, source_nic);
  run.also.push_back(named(reader_nic));
  run.work = ast::cost(nics, var(r.loaded));
  run.latency = relation.latency;
  run.share = relation.share;
  run.poster = relation.push ? 0 : 1;
  out.emplace_back(std::move(run));
  out.emplace_back(S::Load{memory, cost_of(memory, var(r.loaded))});
  out.emplace_back(S::Release{member(Station::Pool, relation.pool)});
  return out;
}

// A pool reference of the load hook bound to member `i` of an engine family
// of `n`, and the amount with it: a cost priced on the whole family of the
// member's pool is priced on the member's.
Folding<void> pool_member(ir::CRef& pool, CExpr* amount, std::size_t i, std::size_t n, std::string_view engine) {
  const bool whole = pool.count == n;
  TRY(member_ref(pool, i, n, engine));
  if (!amount) return {};
  TRY(member_expr(*amount, i, n, engine));
  if (n <= 1 || !whole) return {};
  if (auto* cost = std::get_if<CExpr::Cost>(amount))
    if (auto* target = std::get_if<ir::CostTarget::Pool>(&cost->target)) *target = ir::CostTarget::Pool{target->base + i, 1};
  return {};
}

// The lowered load hook of member `i` of an engine family of `n`: the
// family's stations it names without index become the member's.
Folding<void> load_member(ir::Block& stmts, std::size_t i, std::size_t n, std::string_view engine) {
  for (ir::CStmt& s : stmts) {
    if (auto* grow = std::get_if<ir::CStmt::Grow>(&s)) {
      TRY(pool_member(grow->pool, &grow->amount, i, n, engine));
    } else if (auto* load = std::get_if<ir::CStmt::Load>(&s)) {
      TRY(pool_member(load->pool, &load->amount, i, n, engine));
    } else if (auto* release = std::get_if<ir::CStmt::Release>(&s)) {
      TRY(pool_member(release->pool, nullptr, i, n, engine));
    } else if (auto* run = std::get_if<ir::CStmt::Run>(&s); run && n > 1) {
      const auto own = [&](ir::CRef& r) {
        if (!r.index && r.count == n) r.index = CExpr{CExpr::Num{static_cast<double>(i)}};
      };
      own(run->stage);
      for (ir::CRef& also : run->also) own(also);
    }
  }
  return {};
}

}  // namespace

LinkError connector_untaken(std::string_view engine, const ast::StepSpec& spec) {
  std::string help;
  if (!spec.memory) {
    help = base::fmt(kPutPool, engine);
  } else {
    // A pool declared in the engine's queue is shown by its own name.
    std::string_view pool = spec.memory->name;
    const std::string prefix = base::fmt("{}.", engine);
    if (pool.starts_with(prefix)) pool.remove_prefix(prefix.size());
    help = base::fmt(spec.request ? kTakeIt : kTakeClause, pool, engine, pool);
  }
  return lang::coded(base::fmt(kWithHelp, base::fmt(kUntaken, engine), help), diagnostic::Code::ConnectorUntaken);
}

bool forks(const ast::Stmt& s) {
  std::vector<const ast::Stmt*> pending = {&s};
  const auto within = [&](const std::vector<ast::Stmt>& body) {
    for (const ast::Stmt& b : body) pending.push_back(&b);
  };
  while (!pending.empty()) {
    const ast::Stmt& n = *pending.back();
    pending.pop_back();
    if (ast::holds<S::Fork>(n)) return true;
    if (const auto* hold = ast::get_if<S::Hold>(&n)) {
      within(hold->body);
    } else if (const auto* branch = ast::get_if<S::If>(&n)) {
      within(branch->then);
      within(branch->otherwise);
    } else if (const auto* loop = ast::get_if<S::Loop>(&n)) {
      within(loop->body);
    } else if (const auto* loop = ast::get_if<S::While>(&n)) {
      within(loop->body);
    }
  }
  return false;
}

Folding<ir::Hook> Linker::hook(const ast::Expr& amount, std::vector<ast::Stmt> stmts) {
  ASSIGN_OR_RETURN(CExpr lowered, expr(amount));
  ASSIGN_OR_RETURN(std::size_t b, block(written.emplace_back(std::move(stmts))));
  return ir::Hook{std::move(lowered), b};
}

Folding<ir::CConnector> Linker::connector(const ast::ConnectorSpec& c, std::string_view engine,
                                          std::optional<std::string_view> memory, bool family, std::size_t member) {
  const Reported names = reported(engine);
  ir::CConnector out;
  out.loaded = attr(names.loaded);
  out.saved = attr(names.saved);
  out.load_done = attr(names.load_done);
  const std::size_t n = members(engine);
  const auto* tier = std::get_if<ast::ConnectorKind::L2>(&c.kind);
  // The hooks run for the request's session on the server's side.
  const ir::Side entry = side;
  side = ir::Side::Server;
  if (c.load) {
    if (!memory) base::unreachable(kLoadUntaken);
    const ast::Ref mem = named(std::string(*memory));
    std::vector<ast::Stmt> stmts =
        tier ? l2_load(*tier, mem, names) : queue_load(*this, std::get<ast::ConnectorKind::KvQueue>(c.kind), mem, names);
    // A family's hook names the member's own stations by the family's names.
    family_members = family ? std::optional<std::size_t>(n) : std::nullopt;
    Folding<ir::Hook> load = hook(*c.load, std::move(stmts));
    family_members.reset();
    if (!load) return std::move(load).take_error();
    if (family) {
      TRY(member_expr(load->amount, member, n, engine));
      TRY(load_member(blocks[load->block], member, n, engine));
    }
    out.load = std::move(*load);
  }
  if (c.save) {
    if (!tier) base::unreachable(kQueueSaves);
    ASSIGN_OR_RETURN(ir::Hook save, hook(*c.save, l2_save(*tier, names)));
    out.save = std::move(save);
  }
  side = entry;
  if (!tier) out.from = attr(names.from);
  out.record = observe_slot(names.loaded);
  return out;
}

}  // namespace linker
