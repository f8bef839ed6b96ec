// Small lookups and message pieces that the program driver, `def` reading
// and expansion, and assembly share. The lookups over the model's own
// records are methods of `Model` (checker/lookups.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/lang/find.h"
#include "frontend/lexer.h"
#include "frontend/checker/error.h"

namespace checker {

using lang::holds;
using lang::in_list;

// Appends `name` to `names` unless it is there already, keeping the order
// names were first met in.
inline void add_once(std::vector<std::string>& names, const std::string& name) {
  if (!in_list(names, name)) names.push_back(name);
}

// A failure inside the body of the caller's override of `def` `name`: "the
// `def` override `{}`: {}", at the inner failure's position.
ParseError in_override(std::string_view name, ParseError inner);

// A token a splice makes: the kind, a one-character text or none (a literal,
// which the token views), the position of the use, nothing before it.
lexer::Token splice_token(lexer::Tok::Kind kind, std::string_view text, std::size_t line, std::size_t col);

// "did you mean `{}`?"
std::string did_you_mean(std::string_view suggestion);

// The help for a name that nothing sets.
inline constexpr std::string_view kDeclareHelp = "declare it, then pass it as a parameter or mark it `hidden`";

}  // namespace checker
