// A validation failure and what it is about. Validation stops at the first
// violation and returns it as an `ir::Invalid`, the one failure value every
// step makes (`diagnostic::Diagnostic`), with the statement or declaration
// it is about. A message that names a statement other than the one the
// failure is about (where a value was given) keeps that statement as a
// location argument beside its words, and the statement's place is written
// in where the failure is shown: a source position, or "block {}, statement
// {}".
#pragma once

#include "diagnostic/diagnostic.h"

namespace ir {

// The pool or stage declaration a failure is about.
namespace decl = diagnostic::decl;
using Decl = diagnostic::Declaration;

// A position in the program's code: (block index, statement index).
using StmtPos = diagnostic::Statement;

// Words that name statements, their places left to whoever shows them.
using Wording = diagnostic::Message;

using Invalid = diagnostic::Diagnostic;

// The name a failure worded `words` is about: validation words a failure
// about a statement with that name first in backticks (or all after a
// single backtick); empty when it quotes nothing.
std::string subject_of(const Wording& words);

// A failure about statement `at` or declaration `decl`, worded with the
// statements it names; one about a statement knows its subject.
Invalid invalid(Wording w, std::optional<StmtPos> at = std::nullopt, std::optional<Decl> decl = std::nullopt);

}  // namespace ir
