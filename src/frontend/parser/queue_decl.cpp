// A queue declaration: `queue NAME[N] : ROLE, … { MEMBERS }`. Its members
// become program declarations under names the queue qualifies: a pool `p`
// is the pool `Q.p`, a device `d` the device `Q.d`, the `serve` the stage
// `Q`, the engine the engine `Q`, the `nic` the stage `Q.nic`.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

namespace device = checker::device;
using checker::DeclKind;
using checker::LetValue;
using checker::QueueId;
using checker::Scope;
using checker::in_list;

namespace {

constexpr std::string_view kServingWordQueueNeeds = "`{}` is a serving word; a queue needs another name";
constexpr std::string_view kDuplicateQueue = "duplicate queue `{}`";
constexpr std::string_view kEngineNamedWord =
    "`{}` is a word of the language, and a queue's engine is named after "
    "the queue: name the queue for what it models";
constexpr std::string_view kTakesNoFrom = ": `{}` takes no `from`";
constexpr std::string_view kUnknownRoleQueuePlays =
    "unknown role `{}`: a queue plays gateway, prefill, agg, decode, link or l2";
constexpr std::string_view kRoleTwice = "role `{}` twice";
constexpr std::string_view kGatewayOneQueueFamily = "a gateway is one queue, not a family: the requests enter it";
constexpr std::string_view kQueueDeclaresPoolsFirst =
    "queue `{}` declares its pools first, above its stage and entries";
constexpr std::string_view kQueueDeclaresServeAbove = "queue `{}` declares its `serve` above its entries";
constexpr std::string_view kExpectedPoolDeviceEngine =
    "expected `pool`, `device`, `engine on`, `serve` or an entry in queue `{}`, found {}";
constexpr std::string_view kQueueDeclaresDeviceAbove = "queue `{}` declares its device above its engine and entries";
constexpr std::string_view kQueueDeviceMemberOne =
    "a queue's device is the member's, one per member of `{}`: write `device {}`";
constexpr std::string_view kNamesQueueEngineSo =
    "`{}` names queue `{}`'s engine, so `on {0}` would mean two things: a queue's "
    "device needs another name";
constexpr std::string_view kDeclaredTwiceQueue = "`{}` is declared twice in queue `{}`";
constexpr std::string_view kQueueHasOneStage = "queue `{}` has one stage: its engine or its `serve`";
constexpr std::string_view kDeviceQueueDeclareDevice =
    "no device `{}` in queue `{}`: declare `device {0} { … }` above the engine";
constexpr std::string_view kPoolQueueQueuePool =
    "`pool {0}[…]` in queue `{1}`: a queue's pool is the member's, one per member of "
    "`{1}`; write `pool {0}`";
constexpr std::string_view kDuplicatePoolQueue = "duplicate pool `{}` in queue `{}`";
constexpr std::string_view kServeTwiceQueueOne = "`serve` twice: queue `{}` is one stage";
constexpr std::string_view kLatencyNumberConstantOver =
    "`latency` is a number or a constant over `let`s: a link's fixed wait, the same for every transfer";
constexpr std::string_view kNicTwiceQueueHas = "`nic` twice: queue `{}` has one NIC";
constexpr std::string_view kQueueDeclaresNicAbove = "queue `{}` declares its `nic` above its entries";
constexpr std::string_view kQueueHasTransferEntry =
    "queue `{}` has a `transfer` entry and a `latency`: a called link's time is its "
    "entry's; write the latency in the entry body";
constexpr std::string_view kEntryAnyRole = "`{}` is not an entry of any role{}";
constexpr std::string_view kRoleEntryDeclareQueue = "{} is the `{}` role's entry; declare `queue {} : {1}`";
constexpr std::string_view kQueuePlaysL2One =
    "queue `{}` plays `l2`: it is one pool and a `serve`, the KV it holds and the "
    "bandwidth it copies at, with no engine, `nic`, entry or other role";
constexpr std::string_view kQueuePlaysL2Family =
    "queue `{}` plays `l2` and is a family: an L2 is one queue; write its capacity "
    "and bandwidth as the pool's and the `serve`'s";
constexpr std::string_view kQueuePlaysHasEntry = "queue `{}` plays `{}` and has no {} entry";
constexpr std::string_view kQueuePlaysHasNeither =
    "queue `{}` plays `{}` and has neither a `serve` nor a `{}` entry: nothing says "
    "what a {2} over it costs";

using lexer::Tok;

}  // namespace

Parsed<void> Parser::queue_declaration() {
  const std::size_t at = pos;
  advance();  // `queue`
  const std::size_t name_at = pos;
  const diagnostic::Span name_span = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  if (name == "tool" || name == "transfer" || queue::RoleSig::named(name))
    return model.err_at(name_at, base::fmt(kServingWordQueueNeeds, name));
  if (model.queue_index(name)) return model.err_at(name_at, base::fmt(kDuplicateQueue, name));
  TRY(model.declare(Scope{}, name_at, name, DeclKind::Queue));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());

  queue::QueueDecl q;
  q.name = std::move(name);
  q.members = count.value_or(1);
  q.family = count.has_value();
  q.at = at;
  if (eat(Tok::Colon)) {
    do {
      const std::size_t role_at = pos;
      ASSIGN_OR_RETURN(std::string role, ident());
      if (!queue::RoleSig::named(role))
        return model.unknown_at(role_at, base::fmt(kUnknownRoleQueuePlays, role), role);
      if (in_list(q.roles, role)) return model.err_at(role_at, base::fmt(kRoleTwice, role));
      q.roles.push_back(std::move(role));
    } while (eat(Tok::Comma));
  }
  if (q.family && in_list(q.roles, "gateway"))
    return model.err_at(at, std::string(kGatewayOneQueueFamily));
  // Declared before its body, so that its own entries see it.
  const QueueId index = model.queues.next_id();
  model.queues.push_back(std::move(q));
  TRY(expect(Tok::LBrace));

  const auto in = model.reading.members_of(index);
  while (!is(Tok::RBrace))
    TRY(queue_member(index, name_span));
  advance();  // `}`
  return queue_closed(model.queues[index]);
}

Parsed<void> Parser::queue_member(QueueId index, diagnostic::Span name_span) {
  const queue::QueueDecl& q = model.queues[index];
  if (is_kw("pool")) {
    const bool placed = peek_at(2).tok.kind == Tok::Ident && peek_at(2).tok.name() == "on";
    if (!q.entries.empty() || (q.has_stage && !placed))
      return err(base::fmt(kQueueDeclaresPoolsFirst, q.name));
    return queue_pool(index);
  }
  if (is_kw("serve")) {
    if (!q.entries.empty()) return err(base::fmt(kQueueDeclaresServeAbove, q.name));
    return queue_serve(index, name_span);
  }
  if (is_kw("device")) return queue_device(index);
  if (is_kw("engine") && peek_at(1).tok.kind == Tok::Ident && peek_at(1).tok.name() == "on")
    return queue_engine(index, name_span);
  if (is_kw("nic")) return queue_nic(index);
  if (!is(Tok::Ident))
    return err(base::fmt(kExpectedPoolDeviceEngine, q.name, lexer::display(current().tok)));
  return queue_entry(index, std::string(current().tok.name()));
}

Parsed<void> Parser::queue_device(QueueId index) {
  const std::string& queue_name = model.queues[index].name;
  if (model.queues[index].has_stage || !model.queues[index].entries.empty())
    return err(base::fmt(kQueueDeclaresDeviceAbove, queue_name));
  advance();  // `device`
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  if (is(Tok::LBracket))
    return err(base::fmt(kQueueDeviceMemberOne, queue_name, name));
  if (lang::is_reserved(name))
    return model.err_at(name_at, lang::reserved_message(name));
  if (Parsed<void> declared = model.declare(Scope{Scope::Kind::Queue, queue_name}, name_at, name, DeclKind::Device);
      !declared)
    return declared;
  if (name == queue_name)
    return model.err_at(name_at, base::fmt(kNamesQueueEngineSo, name, queue_name));
  std::string qualified = base::fmt("{}.{}", queue_name, name);
  if (model.device_named(qualified))
    return model.err_at(name_at, base::fmt(kDeclaredTwiceQueue, name, queue_name));
  return device_body(std::move(qualified), model.queues[index].members, model.queues[index].family);
}

Parsed<void> Parser::queue_engine(QueueId index, diagnostic::Span name_span) {
  const std::size_t engine_at = pos;
  const std::string queue_name = model.queues[index].name;
  if (model.queues[index].has_stage) return err(base::fmt(kQueueHasOneStage, queue_name));
  advance();  // `engine`
  advance();  // `on`
  // The engine is named after the queue.
  if (lang::is_reserved_word(queue_name))
    return model.err_at(model.queues[index].at + 1,
                  diagnostic::Coded{diagnostic::Code::ReservedWord, base::fmt(kEngineNamedWord, queue_name)});
  const std::size_t device_at = pos;
  ASSIGN_OR_RETURN(std::string device, ident());
  const std::optional<checker::DeviceId> d = model.device_named(base::fmt("{}.{}", queue_name, device));
  if (!d)
    return model.err_at(device_at, base::fmt(kDeviceQueueDeclareDevice, device, queue_name));
  TRY(engine_body(name_span, engine_at, queue_name, *d));
  model.queues[index].has_stage = true;
  return {};
}

Parsed<void> Parser::queue_pool(QueueId index) {
  advance();  // `pool`
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(device::PlacedPool read, pool());
  queue::QueueDecl& q = model.queues[index];
  const std::string plain = read.pool.name;
  if (!read.on && read.pool.family)
    return model.err_at(name_at, base::fmt(kPoolQueueQueuePool, plain, q.name));
  if (in_list(q.pools, plain))
    return model.err_at(read.on ? pos : name_at, base::fmt(kDuplicatePoolQueue, plain, q.name));
  q.pools.push_back(plain);
  if (!read.on) {
    // One per member of the queue, as its device is.
    read.pool.count = q.members;
    read.pool.family = q.family;
  } else if (Parsed<void> placed = model.place_pool(program.pools.size(), plain, std::move(*read.on)); !placed) {
    return placed;
  }
  read.pool.name = base::fmt("{}.{}", q.name, plain);
  program.pools.push_back(std::move(read.pool));
  return {};
}

Parsed<void> Parser::queue_serve(QueueId index, diagnostic::Span name_span) {
  const std::string queue_name = model.queues[index].name;
  if (model.queues[index].has_stage) return err(base::fmt(kServeTwiceQueueOne, queue_name));
  advance();  // `serve`
  Parsed<ast::StageKind> kind = [&] {
    const auto serve = model.reading.serve(in_list(model.queues[index].roles, "link"));
    return stage_kind();
  }();
  if (!kind) return std::move(kind).take_error();
  if (eat_kw("latency")) {
    // A link's fixed wait, the same for every transfer over it.
    const std::size_t latency_at = pos;
    ASSIGN_OR_RETURN(ast::Expr latency, expr());
    base::Result<std::optional<double>, lang::LinkError> value = model.const_or_clash(model.folded, latency);
    if (!value) return model.err_at(latency_at, value.error());
    if (!*value)
      return model.err_at(latency_at, std::string(kLatencyNumberConstantOver));
    TRY(expect(Tok::Semi));
    std::string constant = base::fmt("{}.latency.time", queue_name);
    model.folded.add(LetValue{constant, **value});
    program.lets.push_back(ast::NamedExpr{constant, std::move(latency)});
    model.queues[index].latency = ast::Expr::Var{std::move(constant)};
  }
  model.queues[index].has_stage = true;
  model.stage_names.push_back(queue_name);
  program.stages.push_back(
      ast::StageDecl{name_span, queue_name, std::move(*kind), model.queues[index].members, model.queues[index].family});
  return {};
}

Parsed<void> Parser::queue_nic(QueueId index) {
  const queue::QueueDecl& q = model.queues[index];
  if (q.has_nic) return err(base::fmt(kNicTwiceQueueHas, q.name));
  if (!q.entries.empty()) return err(base::fmt(kQueueDeclaresNicAbove, q.name));
  const diagnostic::Span nic_span = span();
  advance();  // `nic`
  ASSIGN_OR_RETURN(ast::StageKind kind, stage_kind());
  queue::QueueDecl& nic_of = model.queues[index];
  nic_of.has_nic = true;
  std::string nic = base::fmt("{}.nic", nic_of.name);
  model.stage_names.push_back(nic);
  program.stages.push_back(
      ast::StageDecl{nic_span, std::move(nic), std::move(kind), nic_of.members, nic_of.family});
  return {};
}

Parsed<void> Parser::queue_closed(const queue::QueueDecl& q) const {
  if (q.latency && q.entry("transfer", false))
    return model.err_at(q.at, base::fmt(kQueueHasTransferEntry, q.name));
  for (const queue::Entry& e : q.entries) {
    const queue::RoleSig* role = queue::role_of_verb(e.verb, e.from.has_value());
    if (!role)
      return model.err_at(e.at, base::fmt(kEntryAnyRole, e.verb,
                                    e.from ? base::fmt(kTakesNoFrom, e.verb) : ""));
    if (!in_list(q.roles, role->role))
      return model.err_at(e.at, base::fmt(kRoleEntryDeclareQueue, role->entry(), role->role, q.name));
  }
  for (const std::string& name : q.roles) {
    const queue::RoleSig& role = *queue::RoleSig::named(name);
    if (role.verb.empty()) {
      const bool cache = q.roles.size() == 1 && !q.has_nic && q.pools.size() == 1 && q.has_stage;
      if (!cache)
        return model.err_at(q.at, base::fmt(kQueuePlaysL2One, q.name));
      if (q.family)
        return model.err_at(q.at, base::fmt(kQueuePlaysL2Family, q.name));
      continue;
    }
    if (q.entry(role.verb, role.from)) continue;
    if (!role.to)
      return model.err_at(q.at, base::fmt(kQueuePlaysHasEntry, q.name, role.role, role.entry()));
    if (!q.has_stage)
      return model.err_at(q.at, base::fmt(kQueuePlaysHasNeither, q.name, role.role, role.verb));
  }
  return {};
}

}  // namespace parser
