// A queue's entry: `verb (params) [from Q] { body }`, read and handed to the
// checker piece by piece, which checks it against its queue and its role and
// appends it to the queue.
#include <string>
#include <utility>
#include <vector>

#include "frontend/parser.h"

namespace parser {

using checker::EntryContext;
using checker::QueueId;
using checker::Side;

using lexer::Tok;

Parsed<void> Parser::queue_entry(QueueId index, std::string verb) {
  const std::size_t verb_at = pos;
  advance();

  std::vector<std::string> params;
  if (eat(Tok::LParen)) {
    if (!is(Tok::RParen)) {
      do {
        const std::size_t at = pos;
        ASSIGN_OR_RETURN(std::string param, ident());
        TRY(model.entry_param(at, pos, params, param));
        params.push_back(std::move(param));
      } while (eat(Tok::Comma));
    }
    TRY(expect(Tok::RParen));
  }

  std::optional<std::string> from;
  if (is_kw("from")) {
    advance();
    const std::size_t at = pos;
    ASSIGN_OR_RETURN(std::string source, ident());
    TRY(model.entry_source(index, verb, at, source));
    from = std::move(source);
  }

  ASSIGN_OR_RETURN(EntryContext context, model.entry_header(index, verb_at, verb, from, params.size()));
  ASSIGN_OR_RETURN(std::vector<ast::Stmt> body, entry_body(std::move(context)));

  queue::Entry read;
  read.verb = std::move(verb);
  read.params = std::move(params);
  read.body = std::move(body);
  read.from = std::move(from);
  read.at = verb_at;
  return model.add_entry(index, std::move(read));
}

Parsed<std::vector<ast::Stmt>> Parser::entry_body(EntryContext context) {
  // An entry runs on the server's side.
  const auto server = model.reading.on_side(Side::Server);
  const auto in = model.reading.entry_body(std::move(context));
  return block();
}

}  // namespace parser
