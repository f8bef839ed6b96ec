// A validation failure and what it is about. Validation stops at the first
// violation and returns it as an `ir::Invalid`, the one failure value every
// step makes (`diagnostic::Diagnostic`), with the statement or declaration
// it is about. A message that names a statement other than the one the
// failure is about (where a value was given) keeps that statement as a
// location argument beside its words, and the statement's place is written
// in where the failure is shown: a source position, or "block {}, statement
// {}".
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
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

// A failure about statement `at` or declaration `decl`, worded with the
// statements it names. One about a statement gives the declared name it is
// about (an attribute, a pool, a stage...), if any: it points at that name
// where the statement mentions it.
Invalid invalid(Wording w, std::optional<StmtPos> at = std::nullopt, std::optional<Decl> decl = std::nullopt,
                std::string subject = {});

// A check's failure before its statement is known: its words and the
// declared name it is about (empty when none). A plain message is about no
// name; a check that fails through another passes its failure on as it is.
struct Fault : base::Error {
  std::string subject;
  Fault(base::Error e) : base::Error(std::move(e)) {}
  Fault(std::string subject, std::string message) : base::Error{std::move(message)}, subject(std::move(subject)) {}
};
using Checked = base::Result<void, Fault>;

}  // namespace ir
