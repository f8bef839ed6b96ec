// A queue declaration: `queue NAME[N] : ROLE, … { MEMBERS }`. Its members
// become program declarations under names the queue qualifies: a pool `p`
// is the pool `Q.p`, a device `d` the device `Q.d`, the `serve` the stage
// `Q`, the engine the engine `Q`, the `nic` the stage `Q.nic`. What each
// piece means is the checker's (checker/queue.cpp), asked as it is read.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

namespace device = checker::device;
using checker::QueueId;
using checker::QueueMember;
using checker::in_list;

namespace {

constexpr std::string_view kExpectedPoolDeviceEngine =
    "expected `pool`, `device`, `engine on`, `serve` or an entry in queue `{}`, found {}";
constexpr std::string_view kQueueDeviceMemberOne =
    "a queue's device is the member's, one per member of `{}`: write `device {}`";

using lexer::Tok;

}  // namespace

// Opens the queue in the model, reads its members against the index it got, then closes it. Errors
// about a member can point at the queue's name, so its span is kept and handed down.
Parsed<void> Parser::queue_declaration() {
  const std::size_t at = pos;
  advance();  // `queue`
  const std::size_t name_at = pos;
  const diagnostic::Span name_span = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.declare_queue(name_at, name));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());

  queue::QueueDecl q;
  q.name = std::move(name);
  q.members = count.value_or(1);
  // Kept beside the count because `queue Q` and `queue Q[1]` both have one member, and only the
  // second is a family.
  q.family = count.has_value();
  q.at = at;
  if (eat(Tok::Colon)) {
    do {
      const std::size_t role_at = pos;
      ASSIGN_OR_RETURN(std::string role, ident());
      // Asked before the role is added, so `q.roles` holds just the roles written earlier.
      TRY(model.queue_role(role_at, q.roles, role));
      q.roles.push_back(std::move(role));
    } while (eat(Tok::Comma));
  }
  // Declared before its body, so that its own entries see it.
  ASSIGN_OR_RETURN(const QueueId index, model.open_queue(std::move(q)));
  TRY(expect(Tok::LBrace));

  // Holds the reading state for the members until the function returns, close_queue() included. It
  // looks unused, but without the variable the state would end before the first member.
  const auto in = model.reading.members_of(index);
  while (!is(Tok::RBrace))
    TRY(queue_member(index, name_span));
  advance();  // `}`
  return model.close_queue(index);
}

// The model is asked about each kind of member before its body is read. Words that start no known
// member, if they are identifiers, are read as entries.
Parsed<void> Parser::queue_member(QueueId index, diagnostic::Span name_span) {
  if (is_kw("pool")) {
    // Looks past `pool` and the name to the third token: in `pool p on D` that is `on`. Nothing
    // has been taken yet, so pool() still finds the placement to read.
    const bool placed = peek_at(2).tok.kind == Tok::Ident && peek_at(2).tok.name() == "on";
    TRY(model.queue_member(index, pos, placed ? QueueMember::PlacedPool : QueueMember::Pool));
    return queue_pool(index);
  }
  if (is_kw("serve")) {
    TRY(model.queue_member(index, pos, QueueMember::Serve));
    return queue_serve(index, name_span);
  }
  if (is_kw("device")) {
    TRY(model.queue_member(index, pos, QueueMember::Device));
    return queue_device(index);
  }
  // `engine` counts as a keyword only before `on`; otherwise it falls through and is read as an
  // entry of that name.
  if (is_kw("engine") && peek_at(1).tok.kind == Tok::Ident && peek_at(1).tok.name() == "on") {
    TRY(model.queue_member(index, pos, QueueMember::Engine));
    return queue_engine(index, name_span);
  }
  if (is_kw("nic")) {
    TRY(model.queue_member(index, pos, QueueMember::Nic));
    return queue_nic(index);
  }
  if (!is(Tok::Ident))
    return err(base::fmt(kExpectedPoolDeviceEngine, model.queues[index].name, lexer::display(current().tok)));
  return queue_entry(index, std::string(current().tok.name()));
}

Parsed<void> Parser::queue_device(QueueId index) {
  advance();  // `device`
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  const queue::QueueDecl& q = model.queues[index];
  if (is(Tok::LBracket)) return err(base::fmt(kQueueDeviceMemberOne, q.name, name));
  ASSIGN_OR_RETURN(std::string qualified, model.queue_device(index, name_at, name));
  // The device takes the queue's count and family, so a queue of 4 members has 4 of them. That is
  // why a count written on the device itself is refused above.
  return device_body(std::move(qualified), q.members, q.family);
}

Parsed<void> Parser::queue_engine(QueueId index, diagnostic::Span name_span) {
  const std::size_t engine_at = pos;
  advance();  // `engine`
  advance();  // `on`
  const std::size_t device_at = pos;
  ASSIGN_OR_RETURN(std::string device, ident());
  ASSIGN_OR_RETURN(const checker::DeviceId d, model.queue_engine_device(index, device_at, device));
  // The engine gets the queue's own name. Only when its body has been read without error is the
  // queue told that it has its stage.
  TRY(engine_body(name_span, engine_at, model.queues[index].name, d));
  model.engine_staged(index);
  return {};
}

Parsed<void> Parser::queue_pool(QueueId index) {
  advance();  // `pool`
  const std::size_t name_at = pos;
  ASSIGN_OR_RETURN(device::PlacedPool read, pool());
  // The size passed is the index the pool is about to get, so this call must come before the
  // push_back. `pos` now stands after the pool's `}`, giving the model both ends of the
  // declaration.
  TRY(model.queue_pool(index, name_at, pos, read, program.pools.size()));
  program.pools.push_back(std::move(read.pool));
  return {};
}

Parsed<void> Parser::queue_serve(QueueId index, diagnostic::Span name_span) {
  advance();  // `serve`
  // The lambda limits the serve state to stage_kind(). It is gone before `latency` and its
  // expression are read.
  Parsed<ast::StageKind> kind = [&] {
    const auto serve = model.reading.serve(in_list(model.queues[index].roles, "link"));
    return stage_kind();
  }();
  if (!kind) return std::move(kind).take_error();
  if (eat_kw("latency")) {
    // A link's fixed wait, the same for every transfer over it.
    const std::size_t latency_at = pos;
    ASSIGN_OR_RETURN(ast::Expr latency, expr());
    ASSIGN_OR_RETURN(std::string constant, model.link_latency(index, latency_at, latency));
    TRY(expect(Tok::Semi));
    // The latency becomes a `let` under the name the checker gave. No entry is added to
    // `let_values` here: let_line() resizes that list before adding its own, which keeps the two
    // in step.
    program.lets.push_back(ast::NamedExpr{std::move(constant), std::move(latency)});
  }
  std::string stage = model.queue_stage(index, false);
  // Taken after queue_stage() has run, and read only for the count and family that the stage
  // shares with its queue.
  const queue::QueueDecl& q = model.queues[index];
  program.stages.push_back(ast::StageDecl{name_span, std::move(stage), std::move(*kind), q.members, q.family});
  return {};
}

// Unlike the `serve` stage, which carries the span of the queue's name, this one points at the
// word `nic`. The `true` asks for the second stage name, `Q.nic`.
Parsed<void> Parser::queue_nic(QueueId index) {
  const diagnostic::Span nic_span = span();
  advance();  // `nic`
  ASSIGN_OR_RETURN(ast::StageKind kind, stage_kind());
  std::string nic = model.queue_stage(index, true);
  const queue::QueueDecl& q = model.queues[index];
  program.stages.push_back(ast::StageDecl{nic_span, std::move(nic), std::move(kind), q.members, q.family});
  return {};
}

}  // namespace parser
