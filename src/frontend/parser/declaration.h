// The single name space: every named thing a program declares (a definition,
// a `let` constant, an observation, a gauge, a claim, a stage, an engine, a
// queue, a pool, a device) is one `Declaration`, so that a name read in an
// expression, or in `cost(NAME, …)`, means one thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace parser {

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

struct Declaration {
  Scope scope;
  std::string name;
  std::size_t token = 0;  // the name's token in the declaration, for messages
  DeclKind kind = DeclKind::Definition;

  bool operator==(const Declaration&) const = default;
};

}  // namespace parser
