/*
 * Scans a flat token run from left to right and answers by matching short patterns of neighbouring
 * token kinds and names. Lookahead goes through two bounds-checked tests, is_kind and is_ident, so
 * a pattern cut off by the end of the run does not match. Nothing is kept between calls, and names
 * are copied out as strings.
 */
#include "frontend/checker/runs.h"

#include <algorithm>

namespace checker {

namespace {

using lexer::Tok;

bool is_kind(std::span<const lexer::Token> run, std::size_t k, Tok::Kind kind) {
  return k < run.size() && run[k].tok.kind == kind;
}

}  // namespace

bool is_ident(std::span<const lexer::Token> run, std::size_t k, std::string_view name) {
  return k < run.size() && run[k].tok.kind == Tok::Ident && (name.empty() || run[k].tok.name() == name);
}

bool uses(std::span<const lexer::Token> run, std::string_view name) {
  // Written as k + 1 < size because size() - 1 would wrap to a huge bound on an empty run.
  for (std::size_t k = 0; k + 1 < run.size(); ++k)
    if (is_ident(run, k, name) && is_kind(run, k + 1, Tok::LParen)) return true;
  return false;
}

bool says(std::span<const lexer::Token> run) {
  for (std::size_t k = 0; k + 1 < run.size(); ++k)
    if (is_ident(run, k, "turn") && is_kind(run, k + 1, Tok::Semi)) return true;
  return false;
}

std::vector<EntryCall> entry_calls_of(std::span<const lexer::Token> run) {
  std::vector<EntryCall> calls;
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (!is_ident(run, k)) continue;
    std::size_t dot = k + 1;
    if (is_kind(run, dot, Tok::LBracket)) {
      // In `Q[i].v (` the bracket is token 1 and its close token 3, so dot becomes 4, the same
      // place the dot takes without an index.
      const auto close = std::find_if(run.begin() + static_cast<std::ptrdiff_t>(dot), run.end(),
                                      [](const lexer::Token& t) { return t.tok.kind == Tok::RBracket; });
      if (close == run.end()) continue;
      dot = static_cast<std::size_t>(close - run.begin()) + 1;
    }
    // k moves on by one token even after a match, so calls inside an index are found too: `Q[R.v
    // (x)].w (` gives Q.w, then R.v.
    if (is_kind(run, dot, Tok::Dot) && is_ident(run, dot + 1) && is_kind(run, dot + 2, Tok::LParen))
      calls.push_back(EntryCall{std::string(run[k].tok.name()), std::string(run[dot + 1].tok.name())});
  }
  return calls;
}

std::vector<std::string> assigned_tokens(std::span<const lexer::Token> run) {
  std::vector<std::string> names;
  bool holds = false;
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (!is_ident(run, k)) continue;
    if (is_kind(run, k + 1, Tok::Assign) && !(k > 0 && is_ident(run, k - 1, "observe")))
      names.emplace_back(run[k].tok.name());
    // `choose x = …` yields x twice, once here and once when the scan reaches x itself.
    if (run[k].tok.name() == "choose" && is_ident(run, k + 1)) names.emplace_back(run[k + 1].tok.name());
    holds = holds || run[k].tok.name() == "hold";
  }
  if (holds) {
    names.emplace_back("cached");
    names.emplace_back("computed");
  }
  return names;
}

}  // namespace checker
