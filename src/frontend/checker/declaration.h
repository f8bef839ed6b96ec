// The single name space: every named thing a program declares (a definition,
// a `let` constant, an observation, a gauge, a claim, a stage, an engine, a
// queue, a pool, a device) is one `Declaration`, so that a name read in an
// expression, or in `cost(NAME, …)`, means one thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostic/diagnostic.h"

namespace checker {

// Where a name is declared: the program, a queue, or an engine's schedule
// (with the queue's or the engine's name).
struct Scope {
  enum class Kind : std::uint8_t { Program, Queue, Schedule };
  Kind kind = Kind::Program;
  std::string name;  // empty for the program

  bool operator==(const Scope&) const = default;
};

// The kinds, in their fixed order (0 to 9).
enum class DeclKind : std::uint8_t {
  Definition,
  Let,
  Observation,
  Gauge,
  Claim,
  Stage,
  Engine,
  Queue,
  Pool,
  Device,
};

// "a definition", "a `let` constant", …, "a device".
std::string_view described(DeclKind kind);

struct Declaration {
  Scope scope;
  std::string name;
  std::size_t token = 0;  // the name's token in the declaration, for messages
  DeclKind kind = DeclKind::Definition;
  diagnostic::Source source = diagnostic::Source::Main;  // the source that declares it

  // Whether a declaration of `other` beside this one would make one name
  // mean two things. Two of one kind in the same sort of scope never clash
  // here (their own readers refuse repeats); a program-wide name clashes
  // with a scoped one only when it is a definition or a `let`; two scoped
  // names clash only in the same queue or the same schedule. A definition
  // or a `let` is its own source's: it never meets a declaration of the
  // other file of a pair.
  bool meets(const Declaration& other) const;
  // The help line for a clash of this declaration with one of kind `other`.
  std::string help(DeclKind other) const;
  // The kind's words, "{} of queue `{}`" in a queue, "a `let` of engine
  // `{}`'s schedule" in a schedule.
  std::string described() const;

  bool operator==(const Declaration&) const = default;
};

// The message of a name that would mean two things: "`{name}` is {what};
// {the declaration described} named `{name}` would make the one word mean two
// things\nhelp: {help}".
diagnostic::Message one_word(const Declaration& declaration, const diagnostic::Message& what, std::string_view help);

}  // namespace checker
