// The declarations inside `fn main`, each read whole by the reader its first
// word chooses, and the forms of older versions of the language, refused with
// what replaced them.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/parser/lookups.h"
#include "frontend/parser/words.h"

namespace parser {

namespace {

using lexer::Tok;

}  // namespace

Parsed<void> Parser::declaration() {
  if (is_kw("pool")) return pool_decl();
  if (is_kw("claim")) return claim_decl();
  if (is_kw("gauge")) return gauge_decl();
  if (is_kw("device")) return device_decl();
  if (is_kw("engine") && peek_at(1).tok.kind == Tok::Ident &&
      (peek_at(2).tok.kind == Tok::LBracket || (peek_at(2).tok.kind == Tok::Ident && peek_at(2).tok.name == "on")))
    return engine_decl();
  if (is_kw("stage")) return stage_decl();
  if (is_kw("server")) return server_decl();
  if (is_kw("kvt") && peek_at(1).tok.kind == Tok::Dot) return relation_decl();
  if (is_kw("queue")) return queue_declaration();
  if (is_kw("workload")) return workload_block();
  return refused();
}

Parsed<void> Parser::device_decl() {
  advance();  // `device`
  const std::size_t at = pos;
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  if (is_reserved_word(*name)) return err_at(at, reserved_message(*name));
  if (Parsed<void> declared = declare_in(Scope{}, at, *name, DeclKind::Device); !declared) return declared;
  if (device_named(*name)) return err_at(at, base::fmt("`{}` is declared twice", *name));
  Parsed<std::optional<std::size_t>> count = array_count();
  if (!count) return std::move(count).take_error();
  return device_body(std::move(*name), count->value_or(1), count->has_value());
}

Parsed<void> Parser::engine_decl() {
  advance();  // `engine`
  const std::size_t at = pos;
  const diagnostic::Span name_span = span();
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  if (is_reserved_word(*name)) return err_at(at, reserved_message(*name));
  const bool twice = std::any_of(declarations.begin(), declarations.end(), [&](const Declaration& d) {
    return d.kind == DeclKind::Engine && d.name == *name;
  });
  if (twice) return err_at(at, base::fmt("`{}` is declared twice", *name));
  if (Parsed<void> declared = declare_in(Scope{}, at, *name, DeclKind::Engine); !declared) return declared;
  Parsed<std::optional<std::size_t>> count = array_count();
  if (!count) return std::move(count).take_error();
  if (*count)
    return err_at(at, base::fmt("engine family `{0}[{1}]`: a family of engines is a queue family, `queue {0}[{1}] : "
                                "ROLE { device …; engine on DEVICE { … } … }`, whose entries the server calls as "
                                "`{0}[j].VERB (…);` (#539)",
                                *name, **count));
  if (Parsed<void> on = expect_kw("on"); !on) return on;
  const std::size_t device_at = pos;
  Parsed<std::string> device = ident();
  if (!device) return std::move(device).take_error();
  const std::optional<std::size_t> d = device_named(*device);
  if (!d) return err_at(device_at, base::fmt("no device `{}`: declare `device {0} { … }` before the engine", *device));
  if (devices[*d].family)
    return err_at(at, base::fmt("an engine is one per device, and `{}` is a family of {}: engines on a family of "
                                "devices are a queue family, `queue {}[{1}] : ROLE { device …; engine on DEVICE { … } "
                                "… }` (#539)",
                                *device, devices[*d].count, *name));
  return engine_body(name_span, at, std::move(*name), *d);
}

Parsed<void> Parser::stage_decl() {
  advance();  // `stage`
  const std::size_t at = pos;
  const diagnostic::Span name_span = span();
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> declared = declare_in(Scope{}, at, *name, DeclKind::Stage); !declared) return declared;
  Parsed<std::optional<std::size_t>> count = array_count();
  if (!count) return std::move(count).take_error();
  if (Parsed<void> colon = expect(Tok::Colon); !colon) return colon;
  Parsed<ast::StageKind> kind = stage_kind();
  if (!kind) return std::move(kind).take_error();
  stage_names.push_back(*name);
  program.stages.push_back(
      ast::StageDecl{name_span, std::move(*name), std::move(*kind), count->value_or(1), count->has_value()});
  return {};
}

Parsed<void> Parser::pool_decl() {
  advance();  // `pool`
  Parsed<device::PlacedPool> read = pool();
  if (!read) return std::move(read).take_error();
  if (read->on)
    if (Parsed<void> placed = pool_on(program.pools.size(), read->pool.name, std::move(*read->on)); !placed)
      return placed;
  program.pools.push_back(std::move(read->pool));
  return {};
}

Parsed<void> Parser::claim_decl() {
  advance();  // `claim`
  const std::size_t at = pos;
  ast::ClaimDecl claim;
  claim.span = span();
  Parsed<std::string> name = this->name();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> declared = declare_in(Scope{}, at, *name, DeclKind::Claim); !declared) return declared;
  claim.name = std::move(*name);
  if (eat_kw("given")) {
    Parsed<ast::Expr> given = paren_expr();
    if (!given) return std::move(given).take_error();
    claim.given = std::move(*given);
  }
  if (Parsed<void> colon = expect(Tok::Colon); !colon) return colon;
  Parsed<ast::ClaimOver> over = claim_over();
  if (!over) return std::move(over).take_error();
  claim.over = std::move(*over);
  Parsed<ast::Expr> condition = paren_expr();
  if (!condition) return std::move(condition).take_error();
  claim.expr = std::move(*condition);
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  program.claims.push_back(std::move(claim));
  return {};
}

Parsed<ast::ClaimOver> Parser::claim_over() {
  const bool every = is_kw("every");
  if (every || is_kw("some")) {
    advance();
    if (Parsed<void> word = expect_kw("iteration"); !word) return std::move(word).take_error();
    if (Parsed<void> word = expect_kw("of"); !word) return std::move(word).take_error();
    Parsed<ast::Ref> engine = reference();
    if (!engine) return std::move(engine).take_error();
    if (every) return ast::ClaimOver{ast::ClaimOver::EveryIteration{std::move(*engine)}};
    return ast::ClaimOver{ast::ClaimOver::SomeIteration{std::move(*engine)}};
  }
  if (eat_kw("at")) {
    if (Parsed<void> end = expect_kw("end"); !end) return std::move(end).take_error();
    return ast::ClaimOver{ast::ClaimOver::AtEnd{}};
  }
  return err(base::fmt("a claim is `every iteration of STAGE (…)`, `some iteration of STAGE (…)` or `at end (…)`, "
                       "found {}",
                       lexer::display(current().tok)));
}

Parsed<void> Parser::gauge_decl() {
  advance();  // `gauge`
  const std::size_t at = pos;
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  if (Parsed<void> declared = declare_in(Scope{}, at, *name, DeclKind::Gauge); !declared) return declared;
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return assign;
  Parsed<ast::Expr> value = expr();
  if (!value) return std::move(value).take_error();
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  program.gauges.push_back(ast::NamedExpr{std::move(*name), std::move(*value)});
  return {};
}

Parsed<void> Parser::server_decl() {
  const std::size_t at = pos;
  if (signature)
    return err(diagnostic::message(diagnostic::Code::OneServer, "duplicate server") +
               "\nhelp: a deployment has one `server`, where each request enters: write one `server { … }` with both "
               "bodies, or route each request to one in a gateway (`queue gw : gateway { route { … } }`, "
               "`gw.route();`)");
  advance();  // `server`
  Signature written;
  if (eat(Tok::LParen))
    if (Parsed<void> params = server_params(written); !params) return params;
  if (eat_kw("reply"))
    if (Parsed<void> replies = server_replies(written); !replies) return replies;
  signature = std::move(written);
  side = Side::Server;
  Parsed<std::vector<ast::Stmt>> body = block();
  side = Side::None;
  if (!body) return std::move(body).take_error();
  server_body = Block{at, std::move(*body)};
  return {};
}

Parsed<void> Parser::server_params(Signature& written) {
  if (is(Tok::RParen)) return err("`server ()` takes nothing, as `server { … }` does: write that");
  do {
    const bool hidden = eat_kw("hidden");
    const std::size_t at = pos;
    Parsed<std::string> name = ident();
    if (!name) return std::move(name).take_error();
    if (holds(written.params, *name)) return err_at(at, base::fmt("duplicate parameter `{}`", *name));
    if (is(Tok::Assign)) return err(base::fmt("`{} = …`: a parameter has no default; the workload sends it", *name));
    written.params.push_back(Param{std::move(*name), at, hidden});
  } while (eat(Tok::Comma));
  return expect(Tok::RParen);
}

Parsed<void> Parser::server_replies(Signature& written) {
  if (Parsed<void> opening = expect(Tok::LParen); !opening) return opening;
  if (!is(Tok::RParen)) {
    do {
      const std::size_t at = pos;
      Parsed<std::string> name = ident();
      if (!name) return std::move(name).take_error();
      if (holds(written.params, *name) || holds(written.replies, *name))
        return err_at(at, base::fmt("`{}` is named twice in the server's signature", *name));
      written.replies.push_back(NameAt{at, std::move(*name)});
    } while (eat(Tok::Comma));
  }
  return expect(Tok::RParen);
}

Parsed<void> Parser::relation_decl() {
  Relation relation;
  relation.at = pos;
  advance();  // `kvt`
  advance();  // `.`
  const std::size_t function_at = pos;
  Parsed<std::string> function = ident();
  if (!function) return std::move(function).take_error();
  if (!use_kvt) return err_at(relation.at, base::fmt("`kvt.{}` needs `use \"std/kvt\";`", *function));
  if (*function != "nixl_pull" && *function != "nixl_push")
    return err_at(function_at, base::fmt("std/kvt has no function `{}`; it has `nixl_pull (SOURCE, READER, …)` and "
                                         "`nixl_push (SOURCE, READER, …)`",
                                         *function));
  relation.push = *function == "nixl_push";
  if (Parsed<void> opening = expect(Tok::LParen); !opening) return opening;
  if (Parsed<void> source = queue_named(relation.source); !source) return source;
  if (Parsed<void> comma = expect(Tok::Comma); !comma) return comma;
  if (Parsed<void> reader = queue_named(relation.reader); !reader) return reader;
  std::vector<std::string> keys;
  bool shared = false;
  while (eat(Tok::Comma)) {
    if (Parsed<void> key = relation_key(relation, *function, keys); !key) return key;
    shared = shared || keys.back() == "share";
  }
  if (Parsed<void> closing = expect(Tok::RParen); !closing) return closing;
  if (Parsed<void> semi = expect(Tok::Semi); !semi) return semi;
  if (!shared)
    return err_at(relation.at,
                  base::fmt("`kvt.{} ({}, {})`: concurrent copies divide the NICs by the policy the relation names; "
                            "write `share = share.maxmin` or `share = share.bottleneck` (`use \"std/share\";`)",
                            *function, relation.source.name, relation.reader.name));
  return copy_relation(std::move(relation));
}

Parsed<void> Parser::queue_named(NameAt& queue_name) {
  queue_name.at = pos;
  Parsed<std::string> name = ident();
  if (!name) return std::move(name).take_error();
  queue_name.name = std::move(*name);
  return {};
}

Parsed<void> Parser::relation_key(Relation& relation, std::string_view function, std::vector<std::string>& keys) {
  const std::size_t at = pos;
  Parsed<std::string> key = ident();
  if (!key) return std::move(key).take_error();
  if (*key != "latency" && *key != "share")
    return err_at(at, base::fmt("`kvt.{}` takes `latency = …` and `share = …`, found `{}`", function, *key));
  if (std::find(keys.begin(), keys.end(), *key) != keys.end())
    return err_at(at, base::fmt("`kvt.{}` takes `{}` once", function, *key));
  keys.push_back(*key);
  if (Parsed<void> assign = expect(Tok::Assign); !assign) return assign;
  if (*key == "share") {
    Parsed<ir::Share> policy = share_policy();
    if (!policy) return std::move(policy).take_error();
    relation.share = *policy;
    return {};
  }
  relation.latency_at = pos;
  Parsed<ast::Expr> latency = expr();
  if (!latency) return std::move(latency).take_error();
  relation.latency = std::move(*latency);
  return {};
}

Parsed<void> Parser::refused() {
  if (is_kw("session"))
    return err("`session` belongs inside `workload`; put request handling in `server` and describe its turns with "
               "`turn;`");
  const lexer::Token& second = peek_at(1);
  if (is(Tok::Ident) && second.tok.kind == Tok::Ident && (second.tok.name == "pull" || second.tok.name == "push")) {
    const std::string& first = current().tok.name;
    const std::string& verb = second.tok.name;
    const std::string third = peek_at(2).tok.kind == Tok::Ident ? peek_at(2).tok.name : "…";
    const bool pull = verb == "pull";
    return err(base::fmt("`{} {} {} …;` is std/kvt's now: `use \"std/kvt\";`, `use \"std/share\";` and `kvt.nixl_{1} "
                         "({3}, {4}, latency = …, share = share.maxmin);`",
                         first, verb, third, pull ? third : first, pull ? first : third));
  }
  if (is_kw("share") && second.tok.kind == Tok::Ident && (second.tok.name == "maxmin" || second.tok.name == "bottleneck"))
    return err(base::fmt("`share {};` is std/share's now, and each relation's: `use \"std/share\";` and "
                         "`kvt.nixl_pull (P, D, …, share = share.{0});`, or `run A, B (w, share = share.{0});`",
                         second.tok.name));
  if (is_kw("run")) {
    advance();
    return err("execution settings do not belong in a model\nhelp: supply --horizon T (and --warmup, --seed, "
               "--arrivals) or --instance FILE; `run STAGE (work);` belongs in a session or server");
  }
  return err(base::fmt("unexpected {} at top level", lexer::display(current().tok)));
}

}  // namespace parser
