// `def` expansion as the parser reads it: a use `NAME(args)` at the cursor is
// read up to its `)` (and, for statements, the `;` after it), and the
// checker checks it against its definition and splices the body in
// (checker/expand.cpp); parsing goes on at the first token put in.
#include <string_view>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

constexpr std::string_view kUnmatched = "unmatched {}";
constexpr std::string_view kUseDefinitionClosed = "the use of a definition is not closed";
constexpr std::string_view kExpectedAfterFound = "expected `;` after `{}(…)`, found {}";

using lexer::Tok;

}  // namespace

Parsed<void> Parser::expand(checker::DefId d) {
  checker::Use use;
  use.def = d;
  use.at = pos;
  TRY(use_arguments(use));
  TRY(model.use_of(use));
  if (model.defs[d].statements) {
    if (model.tokens[use.end].tok.kind != Tok::Semi)
      return model.err_at(use.end, base::fmt(kExpectedAfterFound, model.defs[d].name,
                                             lexer::display(model.tokens[use.end].tok)));
    ++use.end;
  }
  TRY(model.splice_use(use));
  pos = use.at;
  return {};
}

Parsed<void> Parser::use_arguments(checker::Use& use) const {
  std::size_t first = use.at + 2;  // of the argument being read
  bool any = false;  // a token or a comma was seen
  std::size_t depth = 0;
  for (std::size_t k = first;; ++k) {
    const lexer::Token& t = model.tokens[k];
    switch (t.tok.kind) {
      case Tok::LParen:
      case Tok::LBracket:
      case Tok::LBrace: ++depth; break;
      case Tok::RParen:
        if (depth == 0) {
          if (any) use.bounds.emplace_back(first, k);
          use.end = k + 1;
          return {};
        }
        --depth;
        break;
      case Tok::RBracket:
      case Tok::RBrace:
        if (depth == 0) return model.err_at(k, base::fmt(kUnmatched, lexer::display(t.tok)));
        --depth;
        break;
      case Tok::Comma:
        if (depth > 0) break;
        any = true;
        use.bounds.emplace_back(first, k);
        first = k + 1;
        continue;
      case Tok::Eof: return model.err_at(use.at, std::string(kUseDefinitionClosed));
      default: break;
    }
    any = true;
  }
}

}  // namespace parser
