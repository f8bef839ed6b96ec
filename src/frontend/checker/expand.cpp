// What a use of a `def` definition means, and its expansion: the use
// `NAME(args)` is replaced, in the token list, by the definition's body with
// each parameter replaced by its argument's tokens. A substituted argument is
// read again wherever the body names its parameter, so uses whose meaning
// that would change are refused: an argument that reads what the body
// assigns, one that draws and would be drawn more than once, and for
// statements one that reads state the statements change.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/reads.h"

namespace checker {

namespace {

constexpr std::string_view kTakesArgumentSGot = "`{}` takes {} argument(s), got {}";
constexpr std::string_view kDefinitionsExpandMoreThan = "the definitions expand to more than a program can hold";
constexpr std::string_view kArgumentEmpty = "`{}`: the argument for `{}` is empty";
constexpr std::string_view kArgumentDrawsReadsTimes =
    "the argument for `{}` draws, and `{}` reads `{0}` {2} times: it would draw {2} "
    "times\nhelp: `set` the draw first and pass the name";
constexpr std::string_view kArgumentCaptured =
    "the argument for `{}` reads `{}`, which {}: it would read the body's `{1}`, not this one\nhelp: "
    "`set` the value under another name first and pass that; a key over a `choose` of the body is "
    "written where the `choose` is";
constexpr std::string_view kDefAssigns = "`{}` assigns";
constexpr std::string_view kDefCallWrites = "`{}`'s call of `{}.{}` writes";

using lexer::Tok;

// A binary search, so the list must be sorted: in an unsorted one a name could be missed and a
// captured argument let through.
bool among(std::span<const std::string> sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// "the argument for `p` reads `x`, which `f` assigns: …"
std::string captured(std::string_view param, std::string_view name, std::string_view which) {
  return base::fmt(kArgumentCaptured, param, name, which);
}

// Whether an argument goes in without parentheses: one name, or one name
// with one index (`x[i + 1]`).
bool bare(std::span<const lexer::Token> a) {
  // A lone number is not bare and gets parentheses, which do no harm.
  if (a.empty() || a[0].tok.kind != Tok::Ident) return false;
  if (a.size() == 1) return true;
  if (a[1].tok.kind != Tok::LBracket) return false;
  std::size_t open = 0;
  for (std::size_t k = 1; k < a.size(); ++k) {
    if (a[k].tok.kind == Tok::LBracket) ++open;
    // The scan starts on the `[`, so `open` is at least 1 before the first `]` can lower it. In
    // `x[i + 1]` the count returns to 0 on the last of six tokens: bare. In `x[i] + 1` it does so
    // on the fourth of six: not bare, so it is wrapped.
    if (a[k].tok.kind == Tok::RBracket && --open == 0) return k + 1 == a.size();
  }
  return false;
}

// Made tokens borrow the position of a written one, so an error on them still points into the
// source.
lexer::Token made_at(Tok::Kind kind, std::string_view text, const lexer::Token& at) {
  return splice_token(kind, text, at.line, at.col);
}

}  // namespace

// Fills in `args`, `occurrences` and `reads`, then runs the checks that need them. `splice_use`
// relies on this having succeeded: `replacement` uses the counts and takes for granted that there
// is one argument per parameter and none is empty.
Parsed<void> Model::use_of(Use& use) {
  const std::span<const lexer::Token> written = tokens.run(use.at, use.end);
  // The bounds are positions in the whole token list, while `written` starts at the use: for a use
  // at 10, bounds 12 and 15 give the three tokens from offset 2. The arguments are views of the
  // list, not copies, so they must be used before it is spliced.
  for (const auto& [first, end] : use.bounds) use.args.push_back(written.subspan(first - use.at, end - first));
  const Def& def = defs[use.def];
  if (use.args.size() != def.params.size())
    return err_at(use.at, base::fmt(kTakesArgumentSGot, def.name, def.params.size(), use.args.size()));
  for (const std::string& param : def.params)
    use.occurrences.push_back(
        static_cast<std::size_t>(std::count_if(def.body.begin(), def.body.end(), [&](const lexer::Token& t) {
          return t.tok.kind == Tok::Ident && t.tok.name() == param;
        })));
  for (std::span<const lexer::Token> a : use.args) use.reads.push_back(reads_of(a, true));
  for (std::size_t k = 0; k < use.args.size(); ++k) TRY(use_argument(use, k));
  if (def.statements) TRY(statement_use(use));
  return {};
}

Parsed<void> Model::use_argument(const Use& use, std::size_t k) const {
  const Def& def = defs[use.def];
  const std::string& param = def.params[k];
  if (use.args[k].empty()) return err_at(use.at, base::fmt(kArgumentEmpty, def.name, param));
  const std::vector<std::string>& reads = use.reads[k].reads;
  // If the body assigns `x` and the argument reads `x`, the pasted tokens would pick up the body's
  // value, so the use is refused.
  for (const std::string& name : def.assigns)
    if (among(reads, name)) return err_at(use.at, captured(param, name, base::fmt(kDefAssigns, def.name)));
  // What the body's entry calls write where they are spliced: the marks and
  // every entry's locals of the queue called.
  for (const EntryCall& call : def.calls) {
    // A queue that is not found, or one without the verb, is passed over here without a refusal.
    const std::optional<QueueId> found = queue_index(call.queue);
    if (!found) continue;
    const queue::QueueDecl* q = &queues[*found];
    if (std::none_of(q->entries.begin(), q->entries.end(), [&](const queue::Entry& e) { return e.verb == call.verb; }))
      continue;
    // Names are gathered bare and qualified before the comparison: local `n` of queue `q` is
    // looked for as `q.n`.
    std::vector<std::string> written = q->marks;
    for (const queue::Entry& e : q->entries) written.insert(written.end(), e.locals.begin(), e.locals.end());
    for (const std::string& name : written) {
      const std::string qualified = base::fmt("{}.{}", q->name, name);
      if (among(reads, qualified))
        return err_at(use.at, captured(param, qualified, base::fmt(kDefCallWrites, def.name, call.queue, call.verb)));
    }
  }
  const std::span<const lexer::Token> a = use.args[k];
  const bool draws = std::any_of(a.begin(), a.end(), [](const lexer::Token& t) { return t.tok.kind == Tok::Tilde; }) ||
                     (a.size() >= 2 && draws_through(a));
  // One reading draws once, as written. An argument never read is also accepted, since
  // `replacement` keeps it a single time after `Unread`.
  if (draws && use.occurrences[k] > 1)
    return err_at(use.at, base::fmt(kArgumentDrawsReadsTimes, param, def.name, use.occurrences[k]));
  return {};
}

Parsed<void> Model::statement_use(const Use& use) {
  const Def& def = defs[use.def];
  // Only the first live read of an argument is named in the message.
  for (std::size_t k = 0; k < use.args.size(); ++k)
    if (!use.reads[k].live.empty())
      return err_at(use.at, lang::live_message(def.name, def.params[k], base::fmt("{}(…)", use.reads[k].live.front())));
  // The position is stored as numbers because the splice replaces the tokens at `use.at`, after
  // which the use could no longer be located through them.
  Deferred check{def.name, {}, tokens[use.at].line, tokens[use.at].col, def.says_turn};
  for (const TokenReads& r : use.reads) check.reads.insert(check.reads.end(), r.reads.begin(), r.reads.end());
  // `std::unique` drops only neighbours that are equal, so the merged list is sorted first: `a, c`
  // and `a, b` become `a, a, b, c`, then `a, b, c`.
  std::sort(check.reads.begin(), check.reads.end());
  check.reads.erase(std::unique(check.reads.begin(), check.reads.end()), check.reads.end());
  deferred.push_back(std::move(check));
  return {};
}

Parsed<void> Model::splice_use(const Use& use) {
  // Built in full before the list changes, because the arguments it copies are views into that
  // list.
  std::vector<lexer::Token> with = replacement(use);
  const std::size_t replaced = use.end - use.at;
  // Checked before anything is altered. In a list of 1000 tokens, replacing 5 by 12 gives 1007.
  // Subtracting first cannot wrap, as the use lies within the list.
  if (tokens.size() - replaced + with.size() > kMaxTokens)
    return err_at(use.at, std::string(kDefinitionsExpandMoreThan));
  // Signed, since a use may shrink the list: 9 tokens replaced by 4 give -5.
  const std::ptrdiff_t grown = static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(replaced);
  frame_splice(use.at, use.def, with.size(), grown);
  tokens.splice(use.at, use.end, std::move(with));
  return {};
}

std::vector<lexer::Token> Model::replacement(const Use& use) const {
  const Def& def = defs[use.def];
  const lexer::Token& name = tokens[use.at];
  const lexer::Token& last = tokens[use.end - 1];
  // An upper bound that avoids regrowth: two outer parentheses, and each occurrence as if wrapped.
  // Body `x * 2` with argument `a + 1` reserves 5 + 5 = 10 and fills 9, `((a + 1) * 2)`, as the
  // replaced parameter is not deducted.
  std::size_t length = def.body.size() + 2;
  for (std::size_t k = 0; k < use.args.size(); ++k) length += use.occurrences[k] * (use.args[k].size() + 2);
  std::vector<lexer::Token> body;
  body.reserve(length);
  // Parentheses keep an expression whole among its neighbours: body `x + 1` used as `f(a) * 2`
  // must become `(a + 1) * 2`. A statement body takes none.
  if (!def.statements) body.push_back(made_at(Tok::LParen, "(", name));
  for (const lexer::Token& t : def.body) {
    // A single pass over the body: pasted tokens are not searched again, so an argument that
    // happens to contain the name of another parameter stays as written.
    const auto param = t.tok.kind == Tok::Ident ? std::find(def.params.begin(), def.params.end(), t.tok.name())
                                                : def.params.end();
    if (param == def.params.end()) {
      body.push_back(t);
      continue;
    }
    const std::span<const lexer::Token> a = use.args[static_cast<std::size_t>(param - def.params.begin())];
    if (bare(a)) {
      body.insert(body.end(), a.begin(), a.end());
      continue;
    }
    body.push_back(made_at(Tok::LParen, "(", a.front()));
    body.insert(body.end(), a.begin(), a.end());
    body.push_back(made_at(Tok::RParen, ")", a.back()));
  }
  if (!def.statements) body.push_back(made_at(Tok::RParen, ")", last));
  // The arguments the body never reads are kept after `Unread`, so that what
  // they name is still checked.
  std::vector<lexer::Token> unread;
  for (std::size_t k = 0; k < use.args.size(); ++k) {
    if (use.occurrences[k] > 0) continue;
    if (!unread.empty()) unread.push_back(made_at(Tok::Comma, ",", use.args[k].front()));
    unread.insert(unread.end(), use.args[k].begin(), use.args[k].end());
  }
  if (unread.empty()) return body;
  // A statement body gets `Unread(args);` in front of it. An expression must stay one expression,
  // so it goes inside as the first item: with body `x + 1`, the use `f(a, z)` whose second
  // parameter is unread becomes `Unread((a + 1), z)`.
  std::vector<lexer::Token> out = {made_at(Tok::Unread, "", name), made_at(Tok::LParen, "(", name)};
  if (def.statements) {
    out.insert(out.end(), std::make_move_iterator(unread.begin()), std::make_move_iterator(unread.end()));
    out.push_back(made_at(Tok::RParen, ")", last));
    out.push_back(made_at(Tok::Semi, ";", last));
    out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  } else {
    out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    out.push_back(made_at(Tok::Comma, ",", name));
    out.insert(out.end(), std::make_move_iterator(unread.begin()), std::make_move_iterator(unread.end()));
    out.push_back(made_at(Tok::RParen, ")", last));
  }
  return out;
}

}  // namespace checker
