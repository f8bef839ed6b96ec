/*
 * Table searches and small builders of messages and tokens for the parser. The searches are
 * linear, change nothing and stop at the first match in order, giving null or none when nothing
 * matches.
 */
#include "frontend/parser/lookups.h"

#include <utility>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/parser/runs.h"

namespace parser {

// Only the message gains the prefix; the rest of the error, its position included, stays as
// `inner` had it.
ParseError in_override(std::string_view name, ParseError inner) {
  inner.message = base::fmt("the `def` override `{}`: {}", name, inner.message);
  return inner;
}

// The caller supplies the position, since a token put in has no place of its own in the text.
lexer::Token splice_token(lexer::Tok::Kind kind, std::string_view text, std::size_t line, std::size_t col) {
  return lexer::Token{lexer::Tok{kind, {}, 0}, std::string(text), {}, line, col};
}

std::string did_you_mean(std::string_view suggestion) { return base::fmt("did you mean `{}`?", suggestion); }

const Declaration* Parser::tool_declaration(const Declaration& given) const {
  // A stage named `tool` matches whatever `given` is; a declaration of another kind must also meet
  // `given`.
  for (const Declaration& d : declarations)
    if (d.name == "tool" && (d.kind == DeclKind::Stage || d.meets(given))) return &d;
  return nullptr;
}

std::optional<std::size_t> Parser::def_using(std::string_view name) const {
  for (std::size_t d = 0; d < defs.size(); ++d)
    if (uses(defs[d].body, name)) return d;
  return std::nullopt;
}

std::optional<std::size_t> Parser::override_named(std::string_view name) const {
  for (std::size_t k = 0; k < overrides.size(); ++k)
    if (overrides[k].name == name) return k;
  return std::nullopt;
}

std::optional<std::size_t> Parser::device_named(std::string_view name) const {
  for (std::size_t k = 0; k < devices.size(); ++k)
    if (devices[k].name == name) return k;
  return std::nullopt;
}

std::optional<std::size_t> Parser::engine_named(std::string_view name) const {
  for (std::size_t k = 0; k < engines.size(); ++k)
    if (engines[k].name == name) return k;
  return std::nullopt;
}

std::optional<ast::Ref> Parser::foreign_pool(const queue::QueueDecl& q, const std::optional<std::string>& from,
                                             std::span<const ast::Ref> pools) const {
  for (const ast::Ref& r : pools) {
    const bool own = std::find(q.pools.begin(), q.pools.end(), r.name) != q.pools.end();
    // A pool passes if the queue lists it, if it is `from`, or if `cache_of` finds something for
    // its name. An empty `from` equals no name, so it exempts nothing.
    if (!own && r.name != from && !cache_of(r.name)) return r;
  }
  return std::nullopt;
}

}  // namespace parser
