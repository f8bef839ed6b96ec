// The IR's statements. A statement names the blocks it owns (bodies,
// branches) by their index in the program's block table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ir/expr.h"
#include "ir/vocab.h"

namespace ir {

// What a hold or a request takes of one pool: (pool, units, reserve).
struct Taking {
  // The reference may carry an index expression, so the array member it names can move after
  // admission; `Program::enclosed` looks for that case.
  CRef pool;
  CExpr units;
  OptionalBox<CExpr> reserve;
  bool operator==(const Taking&) const = default;
};

// One segment of a prefix chain: (key, length).
struct Segment {
  CExpr key;
  CExpr length;
  bool operator==(const Segment&) const = default;
};

// A hold's lease: (pool, duration in seconds).
struct Lease {
  CRef pool;
  CExpr duration;
  bool operator==(const Lease&) const = default;
};

namespace cstmt {
// Carries no data: the variant index alone identifies it, and two of them always compare equal.
struct Turn {
  bool operator==(const Turn&) const = default;
};
struct Set {
  // An attribute slot, that is, an index into `Program::attrs`. Built-in attributes are found
  // through the program's `slot_` fields, not by assuming a fixed slot.
  std::size_t slot = 0;
  CExpr value;
  bool operator==(const Set&) const = default;
};
struct Observe {
  // An index into `Program::observes`.
  std::size_t observation = 0;
  CExpr value;
  bool operator==(const Observe&) const = default;
};
struct Hold {
  std::vector<Taking> pools;
  OptionalBox<CExpr> reuse;
  // An index into `Program::blocks`, not a nested statement list. The default 0 is itself a valid
  // index and does not mean "no body", so whoever builds a hold must set it.
  std::size_t body = 0;
  OptionalBox<CExpr> cache;
  // Unset and empty are different values: a hold without a chain is not equal to one whose chain
  // has no segments. Segment order counts in the comparison too.
  std::optional<std::vector<Segment>> prefix;
  OptionalBox<Lease> lease;
  bool operator==(const Hold&) const = default;
};
// When the growth does not fit, the pool's `Preempt` policy decides what happens.
struct Grow {
  CRef pool;
  CExpr amount;
  bool operator==(const Grow&) const = default;
};
struct Shrink {
  CRef pool;
  CExpr amount;
  bool operator==(const Shrink&) const = default;
};
struct Drop {
  CRef pool;
  bool operator==(const Drop&) const = default;
};
struct Release {
  CRef pool;
  bool operator==(const Release&) const = default;
};
struct Load {
  CRef pool;
  CExpr amount;
  bool operator==(const Load&) const = default;
};
struct Run {
  CRef stage;
  RunMode mode = RunMode::Plain;
  CExpr work;
  OptionalBox<CRef> growing;
  // Further stages held together with `stage`. `Program::stage_shares` joins all the stages
  // covered into one fabric, and fabrics that overlap merge: a run on stages 0 and 1 and another
  // on 1 and 2 put all three in one.
  std::vector<CRef> also;
  // Required once `also` is non-empty: `Program::stage_shares` refuses such a run without it, and
  // refuses two runs on one fabric that name different policies. When `also` is empty, that pass
  // skips the run and does not look at this field.
  std::optional<Share> share;
  OptionalBox<CExpr> latency;
  std::optional<std::size_t> poster;
  bool operator==(const Run&) const = default;
};
struct Branch {
  CExpr guard;
  // Neither side is optional, so a branch with nothing to do on one side still needs a block index
  // there, and both default to 0.
  std::size_t then_block = 0;
  std::size_t else_block = 0;
  bool operator==(const Branch&) const = default;
};
// Holds no guard, so unlike `While` the record itself says nothing about when the repetition
// stops.
struct Loop {
  std::size_t body = 0;
  bool operator==(const Loop&) const = default;
};
struct While {
  CExpr guard;
  std::size_t body = 0;
  bool operator==(const While&) const = default;
};
struct Choose {
  std::size_t var = 0;
  CExpr count;
  Exprs key;
  bool operator==(const Choose&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
// `Program::assigned` does not descend into this body, so attributes set in a leg are left out of
// the slots reported for the enclosing block.
struct Fork {
  std::size_t body = 0;
  bool operator==(const Fork&) const = default;
};
struct Join {
  bool operator==(const Join&) const = default;
};
struct Request {
  CRef stage;
  CExpr input;
  CExpr output;
  bool operator==(const Request&) const = default;
};
}  // namespace cstmt

// One statement; its kind number is its variant index (0 `Turn` … 17 `Request`),
// named by `StmtKind` below.
struct CStmt
    : std::variant<cstmt::Turn, cstmt::Set, cstmt::Observe, cstmt::Hold, cstmt::Grow, cstmt::Shrink,
                   cstmt::Drop, cstmt::Release, cstmt::Load, cstmt::Run, cstmt::Branch, cstmt::Loop,
                   cstmt::While, cstmt::Choose, cstmt::End, cstmt::Fork, cstmt::Join, cstmt::Request> {
  using Base =
      std::variant<cstmt::Turn, cstmt::Set, cstmt::Observe, cstmt::Hold, cstmt::Grow, cstmt::Shrink,
                   cstmt::Drop, cstmt::Release, cstmt::Load, cstmt::Run, cstmt::Branch, cstmt::Loop,
                   cstmt::While, cstmt::Choose, cstmt::End, cstmt::Fork, cstmt::Join, cstmt::Request>;
  using Turn = cstmt::Turn;
  using Set = cstmt::Set;
  using Observe = cstmt::Observe;
  using Hold = cstmt::Hold;
  using Grow = cstmt::Grow;
  using Shrink = cstmt::Shrink;
  using Drop = cstmt::Drop;
  using Release = cstmt::Release;
  using Load = cstmt::Load;
  using Run = cstmt::Run;
  using Branch = cstmt::Branch;
  using Loop = cstmt::Loop;
  using While = cstmt::While;
  using Choose = cstmt::Choose;
  using End = cstmt::End;
  using Fork = cstmt::Fork;
  using Join = cstmt::Join;
  using Request = cstmt::Request;
  using Base::Base;

  // Compares the kind, then the fields. Owned blocks are compared by index and not by content, so
  // two loops with identical bodies stored at different indices are unequal.
  bool operator==(const CStmt&) const = default;
};

// A statement's kind, in the variant's order: walks over statements switch
// on it, so that the compiler names a kind a walk leaves out.
enum class StmtKind : std::uint8_t {
  // A new kind goes at the same position here and in both variant lists of `CStmt`, with
  // `enum_size` raised and an assertion added below.
  Turn,
  Set,
  Observe,
  Hold,
  Grow,
  Shrink,
  Drop,
  Release,
  Load,
  Run,
  Branch,
  Loop,
  While,
  Choose,
  End,
  Fork,
  Join,
  Request,
};
// Written by hand, not counted from the enumerators; the first assertion below ties it to the
// number of variant alternatives.
template <>
inline constexpr std::size_t enum_size<StmtKind> = 18;

// These keep `kind` correct, since it casts the index without a lookup. Were two alternatives
// swapped in the variant alone, a switch on the kind would take the wrong case with no other sign
// at compile time.
static_assert(std::variant_size_v<CStmt::Base> == enum_size<StmtKind>);
static_assert(alternative_index<CStmt::Base, CStmt::Turn>() == static_cast<std::size_t>(StmtKind::Turn));
static_assert(alternative_index<CStmt::Base, CStmt::Set>() == static_cast<std::size_t>(StmtKind::Set));
static_assert(alternative_index<CStmt::Base, CStmt::Observe>() == static_cast<std::size_t>(StmtKind::Observe));
static_assert(alternative_index<CStmt::Base, CStmt::Hold>() == static_cast<std::size_t>(StmtKind::Hold));
static_assert(alternative_index<CStmt::Base, CStmt::Grow>() == static_cast<std::size_t>(StmtKind::Grow));
static_assert(alternative_index<CStmt::Base, CStmt::Shrink>() == static_cast<std::size_t>(StmtKind::Shrink));
static_assert(alternative_index<CStmt::Base, CStmt::Drop>() == static_cast<std::size_t>(StmtKind::Drop));
static_assert(alternative_index<CStmt::Base, CStmt::Release>() == static_cast<std::size_t>(StmtKind::Release));
static_assert(alternative_index<CStmt::Base, CStmt::Load>() == static_cast<std::size_t>(StmtKind::Load));
static_assert(alternative_index<CStmt::Base, CStmt::Run>() == static_cast<std::size_t>(StmtKind::Run));
static_assert(alternative_index<CStmt::Base, CStmt::Branch>() == static_cast<std::size_t>(StmtKind::Branch));
static_assert(alternative_index<CStmt::Base, CStmt::Loop>() == static_cast<std::size_t>(StmtKind::Loop));
static_assert(alternative_index<CStmt::Base, CStmt::While>() == static_cast<std::size_t>(StmtKind::While));
static_assert(alternative_index<CStmt::Base, CStmt::Choose>() == static_cast<std::size_t>(StmtKind::Choose));
static_assert(alternative_index<CStmt::Base, CStmt::End>() == static_cast<std::size_t>(StmtKind::End));
static_assert(alternative_index<CStmt::Base, CStmt::Fork>() == static_cast<std::size_t>(StmtKind::Fork));
static_assert(alternative_index<CStmt::Base, CStmt::Join>() == static_cast<std::size_t>(StmtKind::Join));
static_assert(alternative_index<CStmt::Base, CStmt::Request>() == static_cast<std::size_t>(StmtKind::Request));

// A `Run` has index 9 and so becomes `StmtKind::Run`. The statement must hold a value: a variant
// left valueless by an exception reports `variant_npos`, which narrows to 255 and matches no
// enumerator.
inline StmtKind kind(const CStmt& s) { return static_cast<StmtKind>(s.index()); }

}  // namespace ir
