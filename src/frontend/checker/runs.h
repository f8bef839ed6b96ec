// Questions about a run of tokens that a definition's body is asked when it
// is recorded, before it is ever parsed: the body is text spliced where it is
// used, so what it uses, assigns and calls is read off its tokens. Each looks
// only at token kinds and identifier names.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/checker/def.h"

namespace checker {

// Whether the run's token `k` is an identifier (named `name`, if one is given).
bool is_ident(std::span<const lexer::Token> run, std::size_t k, std::string_view name = {});

// Whether the run uses `name`: the identifier, then `(`.
bool uses(std::span<const lexer::Token> run, std::string_view name);

// Whether the run says `turn;`.
bool says(std::span<const lexer::Token> run);

// The queue entry calls of the run, in order: `Q.V (` and `Q[…].V (`, where
// the index ends at the first `]` after its `[`.
std::vector<EntryCall> entry_calls_of(std::span<const lexer::Token> run);

// What the run assigns or binds, in order with repeats: every identifier
// followed by `=` (but not one after `observe`) and every identifier after
// `choose`; "cached" and "computed" when the run holds a `hold`.
std::vector<std::string> assigned_tokens(std::span<const lexer::Token> run);

}  // namespace checker
