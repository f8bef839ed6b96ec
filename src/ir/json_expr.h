// The JSON form of expressions: the six enumerations an expression node
// names, cost targets, expression trees, references to pool and stage
// members, call arguments, and the composite forms (lists, optional values)
// in which records hold them.
//
// Each form is written once, against `json::Writer`, so it lands in the
// pretty text and in the in-memory value alike. A reader reads one value at
// the reader's position into `out`, replacing what was there; on failure
// `out` holds a partial value that the caller drops with the error.
//
// Enumerations are written by their declared variant names ("Queued",
// "BudgetLeft", "Add"), never by the program-text spellings of `name`.
// Reading recurses once per level of the tree, and every level opens an
// array or an object, so the reader's nesting limit bounds the recursion.
// Writing recurses as deep as the tree in memory, which its producers bound.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "base/small_vec.h"
#include "ir/expr.h"
#include "ir/vocab.h"

namespace ir {

// ---- Expression enumerations: a bare string of the variant name; reading
// also takes the object form {"Name": null}.

void write(json::Writer& w, BinOp op);
void write(json::Writer& w, UnOp op);
void write(json::Writer& w, CtxVar var);
void write(json::Writer& w, Fun fun);
void write(json::Writer& w, Agg agg);
void write(json::Writer& w, DistKind kind);

json::Step read(json::Reader& r, BinOp& out);
json::Step read(json::Reader& r, UnOp& out);
json::Step read(json::Reader& r, CtxVar& out);
json::Step read(json::Reader& r, Fun& out);
json::Step read(json::Reader& r, Agg& out);
json::Step read(json::Reader& r, DistKind& out);

// ---- Cost targets, expressions, references, call arguments

void write(json::Writer& w, const CostTarget& t);
void write(json::Writer& w, const CExpr& e);
// A record of "base", "count" and "index" (null when there is none).
void write(json::Writer& w, const CRef& ref);
void write(json::Writer& w, const CArg& arg);

json::Step read(json::Reader& r, CostTarget& out);
json::Step read(json::Reader& r, CExpr& out);
json::Step read(json::Reader& r, CRef& out);
json::Step read(json::Reader& r, CArg& out);

// ---- Composite forms, for every type above and the statement parts that
// have a form of their own

// A list: an array of the elements in order.
template <class List>
void write_list(json::Writer& w, const List& items) {
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
}

template <class T, std::size_t N>
void write(json::Writer& w, const base::SmallVec<T, N>& items) {
  write_list(w, items);
}

// A list with room in place grows into it first.
template <class T, std::size_t N>
json::Step read(json::Reader& r, base::SmallVec<T, N>& out) {
  out.clear();
  return r.list([&](std::size_t) { return read(r, out.emplace_back()); });
}

template <class T, class A>
void write(json::Writer& w, const std::vector<T, A>& items) {
  write_list(w, items);
}

// Room in a list being read for its element `i`, about to be read. Most
// lists of a program hold a few elements: room for four from the first
// spares the steps to two and four, each a new block and a move. A list that
// outgrows them is most often one of the program's tables (its pools and
// stages, its attributes, the sides of its blocks), of a dozen or so: room
// for sixteen at its fifth spares the step to eight, a block of large records
// taken and given back, and the move of the four read. A list of the IR's
// (`List`) whose element fits a slot of the node pool first takes the room
// of a slot: it most often holds one element, and a second costs a move to
// the room for four.
template <class T, class A>
void make_room(std::vector<T, A>& out, std::size_t i) {
  constexpr std::size_t in_slot = node_pool::kSlot / sizeof(T);
  constexpr bool listed = std::is_same_v<A, typename List<T>::allocator_type>;
  constexpr std::size_t first = listed && in_slot > 0 && in_slot < 4 ? in_slot : 4;
  if (i == 0)
    out.reserve(first);
  else if (i == first && first < 4)
    out.reserve(4);
  else if (i == 4)
    out.reserve(16);
}

template <class T, class A>
json::Step read(json::Reader& r, std::vector<T, A>& out) {
  out.clear();
  return r.list([&](std::size_t i) {
    make_room(out, i);
    return read(r, out.emplace_back());
  });
}

// An optional value: the value, or null when there is none. A key that is
// omitted when none writes its value only when present, but reads through
// this all the same (null reads as none). read_or_none reads an optional
// scalar, whose value `read_value` reads.
template <class T>
void write(json::Writer& w, const std::optional<T>& v) {
  if (v)
    write(w, *v);
  else
    w.null();
}

template <class T>
json::Step read(json::Reader& r, std::optional<T>& out) {
  out.reset();
  bool present = false;
  if (auto st = r.optional(present); !st.ok() || !present) return st;
  return read(r, out.emplace());
}

// An optional value held on the heap: the same form.
template <class T>
void write(json::Writer& w, const OptionalBox<T>& v) {
  if (v)
    write(w, *v);
  else
    w.null();
}

template <class T>
json::Step read(json::Reader& r, OptionalBox<T>& out) {
  out.reset();
  bool present = false;
  if (auto st = r.optional(present); !st.ok() || !present) return st;
  return read(r, out.emplace());
}

// Kept apart from the overload above, which expression trees call at every
// level: routing those through a callable costs them their inlining.
template <class T, class F>
json::Step read_or_none(json::Reader& r, std::optional<T>& out, F read_value) {
  out.reset();
  bool present = false;
  if (auto st = r.optional(present); !st.ok() || !present) return st;
  return read_value(out.emplace());
}

}  // namespace ir
