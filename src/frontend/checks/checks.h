// The checks after parsing: one step between the parser and the linker. The
// parser reads the whole text into the checker's model and the syntax tree;
// these passes, over the whole program, settle the tree the linker lowers: engines used
// only as they may, copy relations joined with the engines that perform
// them, the workload assembled with the server (queue entry calls expanded),
// engines joined with their devices and pools, and the closing checks of
// names and reads. The first failure ends the step.
#pragma once

#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>

#include "base/name_map.h"
#include "frontend/ast.h"
#include "frontend/checker/model.h"

namespace checks {

using checker::Parsed;

// A program read whole, its tree and the checker's model of what it means,
// settled: the checks in their fixed order, then the caller's `def`
// overrides that no definition used (the first, in the caller's order).
Parsed<ast::Program> settle(checker::Model model, ast::Program program);

// The passes, each over the model and the tree as the earlier ones left
// them. A program is settled by `settle`; the passes run alone only to be
// tested.
struct Checks : checker::Model {
  Checks(checker::Model model, ast::Program tree) : Model(std::move(model)), program(std::move(tree)) {}

  // The tree the parser built, which the passes complete.
  ast::Program program;

  // The passes in their order; the program then holds its definitions and
  // Cost records.
  Parsed<void> run();

  // The imported modules' names, and the stage `tool` the workload runs on
  // (added when nothing else takes the name).
  Parsed<void> imports_and_tool();
  // The server, the session and every queue entry use engines only as they
  // may.
  Parsed<void> check_engine_runs();
  // Copy relations against the engines that perform them.
  Parsed<void> relations();
  // The workload's `send` and `reply.x` reads met with the server's
  // signature, what entries and dotted names read checked, the queue calls
  // expanded, the interface built and the server spliced into the session
  // after every `turn;`.
  Parsed<void> assemble();
  // The contract of the server and its workload: each reply set on every
  // path that does not end, and the names each side sets and reads.
  Parsed<void> interface();
  // Which engine admits each placed pool and which pool is each engine's KV
  // memory, every capacity held by a pool, and each engine's
  // `waiting.count` written out as the sum of `queued` over the pools it
  // admits.
  Parsed<void> link_engines();
  // The closing checks: hold bindings, declarations and session attributes
  // share no word; a binding is read only inside its hold and reads nothing
  // that changes under its body; an argument of a statement definition reads
  // nothing that changes before the body reads it.
  Parsed<void> check_binding_names();
  Parsed<void> check_body_bindings();
  Parsed<void> check_declared_names();
  Parsed<void> check_deferred();
  // The caller's `def` overrides that no definition used.
  Parsed<void> unused_overrides() const;
  // What a `turn;` assigns, as a statement definition's arguments see it:
  // the built-in attributes, the workload's `turn` block, the server's
  // statements (entry calls expanded) and what the server's entries make,
  // `cached`, `computed` and every queue's entry locals and marks as "Q.x".
  base::NameSet turn_assigned() const;

 private:
  // Whether `name` is a `let` constant, a pool or stage of the program, a
  // queue, or a recorded definition.
  bool declares(std::string_view name) const;
  // The parts of `link_engines`.
  Parsed<void> place_pools();
  Parsed<void> check_capacities_held() const;
  Parsed<void> write_waiting();
  // The parts of `assemble`: the workload's sends and reply reads against the
  // server's signature; what each entry reads that the queue cannot see;
  // `Q[…].x` and dotted reads that nothing provides (the refusal, or none).
  Parsed<void> meet_server(ast::Workload& workload);
  Parsed<void> check_reply_reads() const;
  Parsed<void> check_entry_sources() const;
  Parsed<void> check_entry_source(const queue::QueueDecl& q, const queue::Entry& e,
                                  std::span<const std::string> hidden) const;
  Parsed<void> check_dotted_reads() const;
  std::optional<std::string> unprovided(const checker::DottedRead& read) const;
  // The program's `Eof`, where a fault of the whole program is placed: the
  // parser reads up to it.
  std::size_t end() const { return tokens.size() - 1; }
};

}  // namespace checks
