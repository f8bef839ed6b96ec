// The declarations inside `fn main`, each read whole by the reader its first
// word chooses, which hands the checker each piece as it reads it, and the
// forms of older versions of the language, refused with what replaced them.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace device = checker::device;
using checker::DeclKind;
using checker::NameAt;
using checker::Param;
using checker::Relation;
using checker::Scope;
using checker::Side;
using checker::Signature;

namespace {

constexpr std::string_view kClaimForms =
    "a claim is `every iteration of STAGE (…)`, `some iteration of STAGE (…)` or `at end (…)`, "
    "found {}";
constexpr std::string_view kServerTakesNothingServer = "`server ()` takes nothing, as `server { … }` does: write that";
constexpr std::string_view kParameterHasDefaultWorkload = "`{} = …`: a parameter has no default; the workload sends it";
// The first three holes repeat what was written, {1} reuses its verb, and {3} and {4} are the two
// queues in the order the new call takes them, which refused() works out.
constexpr std::string_view kStdKvtNowUse =
    "`{} {} {} …;` is std/kvt's now: `use \"std/kvt\";`, `use \"std/share\";` and `kvt.nixl_{1} "
    "({3}, {4}, latency = …, share = share.maxmin);`";
constexpr std::string_view kShareStdShareNow =
    "`share {};` is std/share's now, and each relation's: `use \"std/share\";` and "
    "`kvt.nixl_pull (P, D, …, share = share.{0});`, or `run A, B (w, share = share.{0});`";
constexpr std::string_view kExecutionSettingsDoBelong =
    "execution settings do not belong in a model\nhelp: supply --horizon T (and --warmup, --seed, "
    "--arrivals) or --instance FILE; `run STAGE (work);` belongs in a session or server";
constexpr std::string_view kUnexpectedTopLevel = "unexpected {} at top level";

using lexer::Tok;

}  // namespace

// Chooses by lookahead alone and consumes nothing, so each reader starts on its own first word and
// must step over it. A word that fits no reader here, or fits one only in part, goes to refused()
// with the cursor still on it.
Parsed<void> Parser::declaration() {
  if (is_kw("pool")) return pool_decl();
  if (is_kw("claim")) return claim_decl();
  if (is_kw("gauge")) return gauge_decl();
  if (is_kw("device")) return device_decl();
  // The word alone does not decide: `engine` must be followed by a name and then `[` or `on`.
  // Anything else, such as `engine E {`, drops through to refused().
  if (is_kw("engine") && peek_at(1).tok.kind == Tok::Ident &&
      (peek_at(2).tok.kind == Tok::LBracket || (peek_at(2).tok.kind == Tok::Ident && peek_at(2).tok.name() == "on")))
    return engine_decl();
  if (is_kw("stage")) return stage_decl();
  if (is_kw("server")) return server_decl();
  if (is_kw("kvt") && peek_at(1).tok.kind == Tok::Dot) return relation_decl();
  if (is_kw("queue")) return queue_declaration();
  if (is_kw("workload")) return workload_block();
  return refused();
}

// Declares the name before the count is read, so an error in the name is reported ahead of one in
// the brackets. A missing count becomes 1, and the last argument keeps `device D` distinct from
// `device D[1]`.
Parsed<void> Parser::device_decl() {
  advance();  // `device`
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.declare_device(at, name));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());
  return device_body(std::move(name), count.value_or(1), count.has_value());
}

// Position and span are both taken before ident(), which moves the cursor off the name. A count is
// still parsed here, so that one_engine() can judge it at the engine's name. The device after `on`
// is resolved to its id before the body is read, and engine_body() relies on that id.
Parsed<void> Parser::engine_decl() {
  advance();  // `engine`
  const std::size_t at = pos;
  const diagnostic::Span name_span = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.declare_engine(at, name));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());
  TRY(model.one_engine(at, name, count));
  TRY(expect_kw("on"));
  const std::size_t device_at = pos;
  ASSIGN_OR_RETURN(std::string device, ident());
  ASSIGN_OR_RETURN(checker::DeviceId d, model.engine_device(at, name, device_at, device));
  return engine_body(name_span, at, std::move(name), d);
}

// No `;` is expected here because stage_kind() reads it itself, unless `latency` follows the kind.
// The stage joins the program only after its kind has been read without error.
Parsed<void> Parser::stage_decl() {
  advance();  // `stage`
  const std::size_t at = pos;
  const diagnostic::Span name_span = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.declare_stage(at, name));
  ASSIGN_OR_RETURN(std::optional<std::size_t> count, array_count());
  TRY(expect(Tok::Colon));
  ASSIGN_OR_RETURN(ast::StageKind kind, stage_kind());
  program.stages.push_back(
      ast::StageDecl{name_span, std::move(name), std::move(kind), count.value_or(1), count.has_value()});
  return {};
}

Parsed<void> Parser::pool_decl() {
  advance();  // `pool`
  ASSIGN_OR_RETURN(device::PlacedPool read, pool());
  // Must run before the push_back below: the current size is the index this pool is about to get
  // (2 when two pools are already stored), and the pool's name is still there to read before the
  // move.
  if (read.on)
    TRY(model.place_pool(program.pools.size(), read.pool.name, std::move(*read.on)));
  program.pools.push_back(std::move(read.pool));
  return {};
}

// The claim is filled piece by piece and stored only after its `;`, so a failed one never reaches
// `program.claims`. Its name goes through name(), which refuses retired words, where most other
// declarations here use ident().
Parsed<void> Parser::claim_decl() {
  advance();  // `claim`
  const std::size_t at = pos;
  ast::ClaimDecl claim;
  claim.span = span();
  ASSIGN_OR_RETURN(std::string name, this->name());
  TRY(model.declare(Scope{}, at, name, DeclKind::Claim));
  claim.name = std::move(name);
  if (eat_kw("given")) {
    ASSIGN_OR_RETURN(ast::Expr given, paren_expr());
    claim.given = std::move(given);
  }
  TRY(expect(Tok::Colon));
  ASSIGN_OR_RETURN(ast::ClaimOver over, claim_over());
  claim.over = std::move(over);
  ASSIGN_OR_RETURN(ast::Expr condition, paren_expr());
  claim.expr = std::move(condition);
  TRY(expect(Tok::Semi));
  program.claims.push_back(std::move(claim));
  return {};
}

// Reads only the part before the parenthesised condition, which claim_decl() reads next. Which of
// the two iteration forms it is must be remembered before advance(), as the cursor then leaves the
// word that tells them apart.
Parsed<ast::ClaimOver> Parser::claim_over() {
  const bool every = is_kw("every");
  if (every || is_kw("some")) {
    advance();
    TRY(expect_kw("iteration"));
    TRY(expect_kw("of"));
    ASSIGN_OR_RETURN(ast::Ref engine, reference());
    if (every) return ast::ClaimOver{ast::ClaimOver::EveryIteration{std::move(engine)}};
    return ast::ClaimOver{ast::ClaimOver::SomeIteration{std::move(engine)}};
  }
  if (eat_kw("at")) {
    TRY(expect_kw("end"));
    return ast::ClaimOver{ast::ClaimOver::AtEnd{}};
  }
  return err(base::fmt(kClaimForms, lexer::display(current().tok)));
}

// The name is declared before its expression is read, so the checker already knows it while the
// value is parsed.
Parsed<void> Parser::gauge_decl() {
  advance();  // `gauge`
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.declare(Scope{}, at, name, DeclKind::Gauge));
  TRY(expect(Tok::Assign));
  ASSIGN_OR_RETURN(ast::Expr value, expr());
  TRY(expect(Tok::Semi));
  program.gauges.push_back(ast::NamedExpr{std::move(name), std::move(value)});
  return {};
}

// The order matters: the server is opened first, its signature is handed over before the body so
// the statements are read with it in place, and it is closed only if the body parsed.
Parsed<void> Parser::server_decl() {
  const std::size_t at = pos;
  TRY(model.open_server(at));
  advance();  // `server`
  Signature written;
  if (eat(Tok::LParen))
    TRY(server_params(written));
  if (eat_kw("reply"))
    TRY(server_replies(written));
  model.server_signature(std::move(written));
  // The lambda bounds the life of what on_side() returns: it lasts while block() runs and is gone
  // before close_server() or the error return.
  Parsed<std::vector<ast::Stmt>> body = [&] {
    const auto server = model.reading.on_side(Side::Server);
    return block();
  }();
  if (!body) return std::move(body).take_error();
  model.close_server(at, std::move(*body));
  return {};
}

// Starts after the `(`. Each name is checked against the list so far and then added, so the check
// never sees the name as its own duplicate. `hidden` is always taken as the marker, so `server
// (hidden)` fails at the `)` for want of a name.
Parsed<void> Parser::server_params(Signature& written) {
  if (is(Tok::RParen)) return err(std::string(kServerTakesNothingServer));
  do {
    const bool hidden = eat_kw("hidden");
    const std::size_t at = pos;
    ASSIGN_OR_RETURN(std::string name, ident());
    TRY(model.server_param(written, at, name));
    if (is(Tok::Assign)) return err(base::fmt(kParameterHasDefaultWorkload, name));
    written.params.push_back(Param{std::move(name), at, hidden});
  } while (eat(Tok::Comma));
  return expect(Tok::RParen);
}

// Unlike the parameters, an empty list is accepted: `reply ()` leaves `replies` empty.
Parsed<void> Parser::server_replies(Signature& written) {
  TRY(expect(Tok::LParen));
  if (!is(Tok::RParen)) {
    do {
      const std::size_t at = pos;
      ASSIGN_OR_RETURN(std::string name, ident());
      TRY(model.server_reply(written, at, name));
      written.replies.push_back(NameAt{at, std::move(name)});
    } while (eat(Tok::Comma));
  }
  return expect(Tok::RParen);
}

Parsed<void> Parser::relation_decl() {
  Relation relation;
  relation.at = pos;
  // Both steps go unchecked because declaration() has already seen `kvt` and the `.` after it.
  advance();  // `kvt`
  advance();  // `.`
  const std::size_t function_at = pos;
  ASSIGN_OR_RETURN(std::string function, ident());
  TRY(model.kvt_function(relation.at, function_at, function));
  relation.push = function == "nixl_push";
  TRY(expect(Tok::LParen));
  TRY(queue_named(relation.source));
  TRY(expect(Tok::Comma));
  TRY(queue_named(relation.reader));
  std::vector<std::string> keys;
  bool shared = false;
  while (eat(Tok::Comma)) {
    TRY(relation_key(relation, function, keys));
    // `keys.back()` is the key just read: relation_key() appends it before succeeding, and a
    // failure has already returned.
    shared = shared || keys.back() == "share";
  }
  TRY(expect(Tok::RParen));
  TRY(expect(Tok::Semi));
  ASSIGN_OR_RETURN(std::optional<ast::NamedExpr> constant, model.copy_relation(std::move(relation), shared));
  if (constant) program.lets.push_back(std::move(*constant));
  return {};
}

Parsed<void> Parser::queue_named(NameAt& queue_name) {
  queue_name.at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  queue_name.name = std::move(name);
  return {};
}

// The key is checked against the earlier ones before it joins them. Everything other than `share`
// is read as a latency, so this depends on kvt_key() refusing unknown words. `latency_at` marks
// the value's first token, not the key.
Parsed<void> Parser::relation_key(Relation& relation, std::string_view function, std::vector<std::string>& keys) {
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string key, ident());
  TRY(model.kvt_key(at, function, keys, key));
  keys.push_back(key);
  TRY(expect(Tok::Assign));
  if (key == "share") {
    ASSIGN_OR_RETURN(ir::Share policy, share_policy());
    relation.share = policy;
    return {};
  }
  relation.latency_at = pos;
  ASSIGN_OR_RETURN(ast::Expr latency, expr());
  relation.latency = std::move(latency);
  return {};
}

Parsed<void> Parser::refused() {
  const lexer::Token& second = peek_at(1);
  if (is(Tok::Ident) && second.tok.kind == Tok::Ident && (second.tok.name() == "pull" || second.tok.name() == "push")) {
    const std::string_view first = current().tok.name();
    const std::string_view verb = second.tok.name();
    const std::string_view third = peek_at(2).tok.kind == Tok::Ident ? peek_at(2).tok.name() : "…";
    const bool pull = verb == "pull";
    // The pulling queue is written first in the old form but second in the new call: `D pull P`
    // suggests `kvt.nixl_pull (P, D, …`, while `P push D` keeps its order as `kvt.nixl_push (P, D,
    // …`.
    return err(base::fmt(kStdKvtNowUse, first, verb, third, pull ? third : first, pull ? first : third));
  }
  if (is_kw("share") && second.tok.kind == Tok::Ident && (second.tok.name() == "maxmin" || second.tok.name() == "bottleneck"))
    return err(base::fmt(kShareStdShareNow, second.tok.name()));
  if (is_kw("run")) {
    advance();
    return err(std::string(kExecutionSettingsDoBelong));
  }
  return err(base::fmt(kUnexpectedTopLevel, lexer::display(current().tok)));
}

}  // namespace parser
