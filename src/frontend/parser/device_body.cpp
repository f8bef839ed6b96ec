// A device's body: the time resources that price an engine's iterations and
// the capacities that its pools are made of.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace device = checker::device;
using checker::Def;
using checker::TokenReads;

namespace {

// Two arguments fill three places: `{0}` repeats the resource's name, and the last `{}` is the
// token found after it.
constexpr std::string_view kDeviceResourceTimeX =
    "a device's resource is a time, `{} (x) = expr;`, or a capacity, `{0} cap expr;`; found {}";
constexpr std::string_view kResourceClosed = "the resource `{}` is not closed";
constexpr std::string_view kUnmatched = "unmatched {}";
constexpr std::string_view kResourceHasExpression = "the resource `{}` has no expression";

using lexer::Tok;

bool opens(Tok::Kind kind) { return kind == Tok::LParen || kind == Tok::LBracket || kind == Tok::LBrace; }
bool closes(Tok::Kind kind) { return kind == Tok::RParen || kind == Tok::RBracket || kind == Tok::RBrace; }

}  // namespace

// Tells the two kinds of resource apart by what follows the name: `(` starts a time, `cap` a
// capacity, and anything else is an error. The declaration is handed over by `enter_device` only
// after the closing brace, so an error on the way returns before that.
Parsed<void> Parser::device_body(std::string name, std::size_t count, bool family) {
  TRY(expect(Tok::LBrace));
  device::DeviceDecl d{std::move(name), {}, {}, count, family};
  while (!is(Tok::RBrace)) {
    const std::size_t name_at = pos;
    ASSIGN_OR_RETURN(std::string resource, ident());
    const bool time = is(Tok::LParen);
    // The name is registered before the rest of its declaration is read, with the position it will
    // take in `times` or `caps`. Each list counts by itself: a time, a capacity and another time
    // get 0, 0 and 1. Each branch below must therefore append exactly one item to its own list.
    TRY(model.device_resource(d.name, name_at, resource,
                              device::Resource{time, time ? d.times.size() : d.caps.size()}));
    if (time) {
      TRY(time_resource(d, name_at, std::move(resource)));
    } else if (eat_kw("cap")) {
      ASSIGN_OR_RETURN(ast::Expr cap, expr());
      TRY(expect(Tok::Semi));
      d.caps.push_back(device::Capacity{std::move(resource), std::move(cap), name_at});
    } else {
      return err(base::fmt(kDeviceResourceTimeX, resource, lexer::display(current().tok)));
    }
  }
  advance();  // `}`
  model.enter_device(std::move(d));
  return {};
}

// `NAME (params) = body;`: stored as a definition, so that an engine's worker
// uses it like one. The body is kept as tokens up to the `;` outside every
// bracket; brackets are counted, not matched by kind.
Parsed<void> Parser::time_resource(device::DeviceDecl& d, std::size_t name_at, std::string name) {
  advance();  // `(`
  ASSIGN_OR_RETURN(std::vector<std::string> params, resource_params());
  TRY(expect(Tok::Assign));
  const std::size_t start = pos;
  std::size_t end = start;
  // For `= f(x) + 1;` the depth rises to 1 at `(` and falls back to 0 at `)`, so the `;` ends the
  // scan with six tokens in the body. `pos` stays at the start meanwhile, so the errors here are
  // placed by index.
  for (std::size_t depth = 0;; ++end) {
    const Tok::Kind kind = model.tokens[end].tok.kind;
    // The scan has no other bound: without this test an unclosed resource would carry `end` past
    // the token list.
    if (kind == Tok::Eof) return model.err_at(name_at, base::fmt(kResourceClosed, name));
    if (kind == Tok::Semi && depth == 0) break;
    if (opens(kind)) ++depth;
    if (closes(kind)) {
      if (depth == 0) return model.err_at(end, base::fmt(kUnmatched, lexer::display(model.tokens[end].tok)));
      --depth;
    }
  }
  pos = end + 1;  // past the `;`
  if (end == start) return model.err_at(name_at, base::fmt(kResourceHasExpression, name));
  Def time;
  time.name = std::move(name);
  for (std::size_t k = start; k < end; ++k) time.body.push_back(model.tokens[k]);
  time.draws = std::any_of(time.body.begin(), time.body.end(),
                           [](const lexer::Token& t) { return t.tok.kind == Tok::Tilde; }) ||
               model.draws_through(time.body);
  TokenReads reads = model.reads_of(time.body, true);
  // The parameters are the resource's own names, so they are taken out of what its body reads from
  // elsewhere.
  std::erase_if(reads.reads, [&](const std::string& read) {
    return std::find(params.begin(), params.end(), read) != params.end();
  });
  time.reads = std::move(reads.reads);
  time.live = std::move(reads.live);
  time.params = std::move(params);
  d.times.push_back(std::move(time));
  return {};
}

// After `(`: the parameter names up to `)`, none allowed.
Parsed<std::vector<std::string>> Parser::resource_params() {
  std::vector<std::string> params;
  if (!is(Tok::RParen)) {
    do {
      const std::size_t at = pos;
      ASSIGN_OR_RETURN(std::string param, name());
      TRY(model.resource_param(at, params, param));
      params.push_back(std::move(param));
    } while (eat(Tok::Comma));
  }
  TRY(expect(Tok::RParen));
  return params;
}

}  // namespace parser
