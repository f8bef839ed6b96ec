// Small lookups and message pieces that the program driver, `def` reading
// and expansion, and assembly share. The lookups over the model's own
// records are methods of `Model` (checker/lookups.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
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

// A name of a queue's own, `Q.x` (its device, a pool or a member): the queue
// and the part, split at the first dot; none for any other name.
struct QueuePart {
  std::string_view queue;
  std::string_view part;
};
inline std::optional<QueuePart> queue_part(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return QueuePart{name.substr(0, dot), name.substr(dot + 1)};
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
