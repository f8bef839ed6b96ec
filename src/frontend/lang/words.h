// The language's word tables: the reserved words, the function names and the
// retired words with what replaced them. Keywords are no token kind: they are
// identifiers compared by their exact, case-sensitive text; the parser, the
// joining of two files and constant folding consult the tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "diagnostic/diagnostic.h"

namespace lang {

// A function of the language: the 22 built-ins and `cost`, `total`, `count`,
// `largest`, `smallest`, `blocksize`, `prefix_total`.
bool is_function(std::string_view name);

// Whether a name is one of the 122 words of the language (`Cost` …
// `workload`).
bool is_reserved_word(std::string_view name);

// Whether a name cannot name a declaration: a reserved word, a function name
// or a distribution name.
bool is_reserved(std::string_view name);

// The refusal of `name`, a reserved word, as a name, coded E-reserved-word:
// "`name` is a word of the language", followed by `more`.
diagnostic::Coded reserved_message(std::string_view name, std::string_view more = {});

// The message of a retired word (what replaced it), or none.
std::optional<std::string_view> retired(std::string_view word);

}  // namespace lang
