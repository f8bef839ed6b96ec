// What a run of tokens reads: the names a definition's body or a use's
// arguments read, the state functions they call, and whether they draw
// through a definition.
#include <algorithm>
#include <optional>
#include <vector>

#include "base/format.h"
#include "frontend/lang/reads.h"
#include "frontend/lang/words.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

using lexer::Tok;

// The matching `)` of the `(` at `open`, or none when the run ends first.
std::optional<std::size_t> matching(std::span<const lexer::Token> run, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t k = open; k < run.size(); ++k) {
    if (run[k].tok.kind == Tok::LParen) ++depth;
    if (run[k].tok.kind == Tok::RParen && --depth == 0) return k;
  }
  return std::nullopt;
}

// The tokens of a run that belong to a written-out aggregate's index: `max`,
// `min` or `sum`, the index and `in`, and the index read in its body.
std::vector<bool> index_tokens(std::span<const lexer::Token> run) {
  std::vector<bool> marked(run.size(), false);
  const auto ident = [&](std::size_t k) { return k < run.size() && run[k].tok.kind == Tok::Ident; };
  const auto paren = [&](std::size_t k) { return k < run.size() && run[k].tok.kind == Tok::LParen; };
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (!ident(k) || !ast::from_name<ast::Agg>(run[k].tok.name()) || !ident(k + 1) || !ident(k + 2) ||
        run[k + 2].tok.name() != "in")
      continue;
    marked[k] = marked[k + 1] = marked[k + 2] = true;
    std::size_t body = k + 4;
    if (paren(k + 3)) {
      const std::optional<std::size_t> close = matching(run, k + 3);
      if (!close) continue;
      body = *close + 1;
    }
    if (!paren(body)) continue;
    const std::size_t end = matching(run, body).value_or(run.size());
    for (std::size_t j = body; j < end; ++j)
      if (ident(j) && run[j].tok.name() == run[k + 1].tok.name()) marked[j] = true;
  }
  return marked;
}

}  // namespace

TokenReads Model::reads_of(std::span<const lexer::Token> run, bool keep_reserved) const {
  TokenReads out;
  const std::vector<bool> in_aggregate = index_tokens(run);
  const auto next_is = [&](std::size_t k, Tok::Kind kind) { return k + 1 < run.size() && run[k + 1].tok.kind == kind; };
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (run[k].tok.kind != Tok::Ident || in_aggregate[k]) continue;
    const std::string_view name = run[k].tok.name();
    if (next_is(k, Tok::LParen)) {
      if (lang::is_state_function(name)) out.live.emplace_back(name);
      continue;
    }
    if (keep_reserved || !lang::is_reserved(name)) out.reads.emplace_back(name);
    if (next_is(k, Tok::Dot) && k + 2 < run.size() && run[k + 2].tok.kind == Tok::Ident)
      out.reads.push_back(base::fmt("{}.{}", name, run[k + 2].tok.name()));
  }
  for (DefId used : defs_used(run)) {
    const Def& d = defs[used];
    out.reads.insert(out.reads.end(), d.reads.begin(), d.reads.end());
    out.live.insert(out.live.end(), d.live.begin(), d.live.end());
  }
  std::sort(out.reads.begin(), out.reads.end());
  out.reads.erase(std::unique(out.reads.begin(), out.reads.end()), out.reads.end());
  return out;
}

bool Model::draws_through(std::span<const lexer::Token> run) const {
  for (std::size_t k = 0; k + 1 < run.size(); ++k)
    if (run[k].tok.kind == Tok::Ident && run[k + 1].tok.kind == Tok::LParen)
      if (std::optional<DefId> d = def_named(run[k].tok.name(), source_of(run[k])); d && defs[*d].draws) return true;
  return false;
}

}  // namespace checker
