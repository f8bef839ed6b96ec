// The parser's one failure: the failure value every step makes, at the token
// it is about (one character marked), or without a position. Parsing has no
// recovery; the first error ends it.
#pragma once

#include <cstddef>
#include <string>

#include "diagnostic/diagnostic.h"
#include "frontend/lexer.h"

namespace checker {

using ParseError = diagnostic::Diagnostic;

// "{line}:{col}: {message}".
std::string display(const ParseError& e);

}  // namespace checker
