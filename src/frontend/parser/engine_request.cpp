// What a program hands an engine: the request an engine's admissions take
// from its pools (said once, by the `taking` of its `admit waiting`
// statements) and the request statement `E (input, output);`. That bodies use
// engines only so is checked after parsing (checks/engine_runs.cpp).
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace device = checker::device;

namespace {

constexpr std::string_view kEveryAdmitWaitingEngine =
    "every `admit waiting` of engine `{}` admits its requests: write the same "
    "`taking` on each";
constexpr std::string_view kEngineTakingNamesCapacity =
    "engine `{}`'s `taking` names `{}`, which is no capacity of the engine or its "
    "device: it takes {}";
constexpr std::string_view kTakingNamesTwice = "`taking` names `{}` twice";
constexpr std::string_view kInputOutputRequestPrompt =
    "`{} (input, output)`: a request is its prompt's tokens and the tokens it generates; what "
    "else the engine reads of it, it reads as the session's attributes";

using lexer::Tok;

bool same_tokens(const std::vector<lexer::Token>& a, const std::vector<lexer::Token>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const lexer::Token& x, const lexer::Token& y) { return x.tok == y.tok; });
}

std::string joined(std::span<const std::string> names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

Parsed<ast::RequestSpec> Parser::engine_request(std::string_view name, std::span<const std::string> capacities) {
  const std::vector<device::Admission> taken = model.reading.take_admissions();
  const auto first = std::find_if(taken.begin(), taken.end(), [](const device::Admission& a) { return a.taking; });
  if (first == taken.end()) return ast::RequestSpec{};
  for (const device::Admission& a : taken)
    if (!a.taking || !same_tokens(a.taking->tokens, first->taking->tokens))
      return model.err_at(a.at, base::fmt(kEveryAdmitWaitingEngine, name));
  const ast::RequestSpec& request = first->taking->request;
  for (auto item = request.pools.begin(); item != request.pools.end(); ++item) {
    const std::string& pool = item->pool.name;
    if (std::find(capacities.begin(), capacities.end(), pool) == capacities.end())
      return model.err_at(first->at, base::fmt(kEngineTakingNamesCapacity, name, pool, joined(capacities)));
    if (std::any_of(request.pools.begin(), item, [&](const ast::Taking& t) { return t.pool.name == pool; }))
      return model.err_at(first->at, base::fmt(kTakingNamesTwice, pool));
  }
  return request;
}

Parsed<ast::Stmt> Parser::engine_call() {
  const std::size_t at = pos;
  const diagnostic::Span name_span = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  TRY(model.request_to(at, name));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(ast::Expr input, expr());
  TRY(expect(Tok::Comma));
  ASSIGN_OR_RETURN(ast::Expr output, expr());
  if (!is(Tok::RParen))
    return err(base::fmt(kInputOutputRequestPrompt, name));
  advance();  // `)`
  TRY(expect(Tok::Semi));
  return ast::Stmt{ast::Stmt::Request{ast::Ref{name_span, std::move(name), std::nullopt}, std::move(input),
                                      std::move(output)}};
}

}  // namespace parser
