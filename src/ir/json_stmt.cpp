/*
 * Converts statements, with the tuples and unit enumerations they carry, to and from JSON. Writing
 * visits the variant and takes the tag name from `kStmtVariants` by the alternative's index;
 * reading gives `r.variant` the same table and passes the resulting tag to `read_payload`, which
 * builds the alternative in `out` and fills it in place. The order of the tables therefore ties
 * the C++ alternatives, the case numbers and the field numbers together. Comparison uses the
 * writing half alone: both statements become values, and the values are compared.
 */
#include "ir/json_stmt.h"

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <variant>

#include "ir/json_unit.h"

namespace ir {

namespace {

using json::Form;
using json::Presence;

// Names stand in the order of `RunMode`'s enumerators, because `write_unit` indexes the table with
// the enumerator's value and `read_unit` casts the index back: "Prefill" is index 1 and becomes
// `static_cast<RunMode>(1)`. Swapping two entries would change the meaning of text already
// written.
constexpr json::Variant kRunModeVariants[] = {{"Plain"}, {"Prefill"}, {"Decode"}};
constexpr json::Enum kRunMode{"RunMode", kRunModeVariants};

constexpr json::Variant kShareVariants[] = {{"MaxMin"}, {"Bottleneck"}};
constexpr json::Enum kShare{"Share", kShareVariants};

// These catch an enumerator added without a name, or a name without an enumerator. They compare
// counts only, so the order has to be kept by hand.
static_assert(std::size(kRunModeVariants) == enum_size<RunMode>);
static_assert(std::size(kShareVariants) == enum_size<Share>);

// A hold's prefix chain may be left off the array form only because the lease
// after it may not: an array that ends early fails at the lease.
constexpr json::Field kHoldFields[] = {
    {"pools"},
    {"reuse", Presence::Optional},
    {"body"},
    {"cache", Presence::Optional},
    {"prefix", Presence::Omittable},
    {"lease", Presence::Optional},
};
// A field's position is the number `read_payload` switches on, from 0 for `stage` to 7 for
// `poster`. The four `Omittable` fields are those `write_run` leaves out when they are empty or
// unset; the key of `growing` is written every time.
constexpr json::Field kRunFields[] = {
    {"stage"},
    {"mode"},
    {"work"},
    {"growing", Presence::Optional},
    {"also", Presence::Omittable},
    {"share", Presence::Omittable},
    {"latency", Presence::Omittable},
    {"poster", Presence::Omittable},
};
constexpr json::Field kChooseFields[] = {{"var"}, {"count"}, {"key"}};
constexpr json::Field kRequestFields[] = {{"stage"}, {"input"}, {"output"}};

// Entry i must name alternative i of `CStmt::Base`: `Turn` is 0, `Hold` 3, `Run` 9 and `Request`
// 17, both for `s.index()` when writing and for `tag.index` when reading. The number after
// `Form::Tuple` is the length of the payload array, such as 3 for `Branch`: guard, then-block,
// else-block.
constexpr json::Variant kStmtVariants[] = {
    {"Turn"},
    {"Set", Form::Tuple, 2},
    {"Observe", Form::Tuple, 2},
    {"Hold", Form::Struct, 0, kHoldFields},
    {"Grow", Form::Tuple, 2},
    {"Shrink", Form::Tuple, 2},
    {"Drop", Form::Newtype},
    {"Release", Form::Newtype},
    {"Load", Form::Tuple, 2},
    {"Run", Form::Struct, 0, kRunFields},
    {"Branch", Form::Tuple, 3},
    {"Loop", Form::Newtype},
    {"While", Form::Tuple, 2},
    {"Choose", Form::Struct, 0, kChooseFields},
    {"End"},
    {"Fork", Form::Newtype},
    {"Join"},
    {"Request", Form::Struct, 0, kRequestFields},
};
constexpr json::Enum kStmt{"CStmt", kStmtVariants};

// Checks the count, not the order. A new alternative also needs its own case in `read_payload`,
// whose default builds a `Request`.
static_assert(std::size(kStmtVariants) == std::variant_size_v<CStmt::Base>);

// The payload of Grow, Shrink and Load: [pool, amount].
template <class T>
void write_pool_amount(json::Writer& w, const T& n) {
  w.begin_array();
  write(w, n.pool);
  write(w, n.amount);
  w.end_array();
}

// `T` is `Grow`, `Shrink` or `Load`. Their table entries all give a length of 2, so an index other
// than 0 can only be the amount.
template <class T>
json::Step read_pool_amount(json::Reader& r, const json::Tag& tag, T& n) {
  return r.tuple_variant(tag, [&](std::size_t i) { return i == 0 ? read(r, n.pool) : read(r, n.amount); });
}

void write_hold(json::Writer& w, const CStmt::Hold& h) {
  w.begin_object();
  w.key("pools");
  write(w, h.pools);
  w.key("reuse");
  write(w, h.reuse);
  w.key("body");
  w.u64(h.body);
  w.key("cache");
  write(w, h.cache);
  // An absent prefix drops its key as well, matching `Presence::Omittable` in `kHoldFields`. The
  // keys of `reuse`, `cache` and `lease` are written whether or not they hold anything.
  if (h.prefix) {
    w.key("prefix");
    write(w, *h.prefix);
  }
  w.key("lease");
  write(w, h.lease);
  w.end_object();
}

void write_run(json::Writer& w, const CStmt::Run& n) {
  w.begin_object();
  w.key("stage");
  write(w, n.stage);
  w.key("mode");
  write(w, n.mode);
  w.key("work");
  write(w, n.work);
  w.key("growing");
  write(w, n.growing);
  // `also` is a list, so being empty is its way of being absent. The three fields after it are
  // tested for holding a value instead, so a `poster` of 0 is still written.
  if (!n.also.empty()) {
    w.key("also");
    write(w, n.also);
  }
  if (n.share) {
    w.key("share");
    write(w, *n.share);
  }
  if (n.latency) {
    w.key("latency");
    write(w, *n.latency);
  }
  if (n.poster) {
    w.key("poster");
    w.u64(*n.poster);
  }
  w.end_object();
}

// Each case first emplaces the alternative, which discards whatever `out` held, and then reads
// straight into it. A failure midway therefore leaves `out` as the new alternative, partly filled.
json::Step read_payload(json::Reader& r, const json::Tag& tag, CStmt& out) {
  switch (tag.index) {
    // `Turn`, `End` and `Join` carry nothing, so building the alternative is the whole job.
    case 0: out.emplace<CStmt::Turn>(); return {};
    case 1: {
      auto& n = out.emplace<CStmt::Set>();
      return r.tuple_variant(tag, [&](std::size_t i) { return i == 0 ? r.usize(n.slot) : read(r, n.value); });
    }
    case 2: {
      auto& n = out.emplace<CStmt::Observe>();
      return r.tuple_variant(tag,
                             [&](std::size_t i) { return i == 0 ? r.usize(n.observation) : read(r, n.value); });
    }
    case 3: {
      auto& n = out.emplace<CStmt::Hold>();
      return r.struct_variant(tag, [&](std::size_t i) -> json::Step {
        switch (i) {
          case 0: return read(r, n.pools);
          case 1: return read(r, n.reuse);
          case 2: return r.usize(n.body);
          case 3: return read(r, n.cache);
          case 4: return read(r, n.prefix);
          default: return read(r, n.lease);
        }
      });
    }
    case 4: return read_pool_amount(r, tag, out.emplace<CStmt::Grow>());
    case 5: return read_pool_amount(r, tag, out.emplace<CStmt::Shrink>());
    case 6: return read(r, out.emplace<CStmt::Drop>().pool);
    case 7: return read(r, out.emplace<CStmt::Release>().pool);
    case 8: return read_pool_amount(r, tag, out.emplace<CStmt::Load>());
    case 9: {
      auto& n = out.emplace<CStmt::Run>();
      return r.struct_variant(tag, [&](std::size_t i) -> json::Step {
        switch (i) {
          case 0: return read(r, n.stage);
          case 1: return read(r, n.mode);
          case 2: return read(r, n.work);
          case 3: return read(r, n.growing);
          case 4: return read(r, n.also);
          case 5: return read(r, n.share);
          case 6: return read(r, n.latency);
          // The value inside `poster` is a bare `std::size_t`, read with `r.usize`, so the
          // function that reads it is handed to `read_or_none`.
          default: return read_or_none(r, n.poster, [&](std::size_t& v) { return r.usize(v); });
        }
      });
    }
    case 10: {
      auto& n = out.emplace<CStmt::Branch>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        // Element 1 is the block taken when the guard holds and element 2 the other: [guard, 4, 7]
        // gives `then_block` 4 and `else_block` 7. The writer emits them in the same order.
        return i == 0 ? read(r, n.guard) : r.usize(i == 1 ? n.then_block : n.else_block);
      });
    }
    case 11: return r.usize(out.emplace<CStmt::Loop>().body);
    case 12: {
      auto& n = out.emplace<CStmt::While>();
      return r.tuple_variant(tag, [&](std::size_t i) { return i == 0 ? read(r, n.guard) : r.usize(n.body); });
    }
    case 13: {
      auto& n = out.emplace<CStmt::Choose>();
      return r.struct_variant(tag, [&](std::size_t i) -> json::Step {
        switch (i) {
          case 0: return r.usize(n.var);
          case 1: return read(r, n.count);
          default: return read(r, n.key);
        }
      });
    }
    case 14: out.emplace<CStmt::End>(); return {};
    case 15: return r.usize(out.emplace<CStmt::Fork>().body);
    case 16: out.emplace<CStmt::Join>(); return {};
    // Index 17, the last entry of `kStmtVariants`.
    default: {
      auto& n = out.emplace<CStmt::Request>();
      return r.struct_variant(tag, [&](std::size_t i) -> json::Step {
        switch (i) {
          case 0: return read(r, n.stage);
          case 1: return read(r, n.input);
          default: return read(r, n.output);
        }
      });
    }
  }
}

}  // namespace

// ---- Enumerations

void write(json::Writer& w, RunMode mode) { write_unit(w, kRunMode, mode); }
void write(json::Writer& w, Share share) { write_unit(w, kShare, share); }

json::Step read(json::Reader& r, RunMode& out) { return read_unit(r, kRunMode, out); }
json::Step read(json::Reader& r, Share& out) { return read_unit(r, kShare, out); }

// ---- Tuples

void write(json::Writer& w, const Taking& t) {
  w.begin_array();
  write(w, t.pool);
  write(w, t.units);
  // Written even when there is no reserve, since `read` asks `r.tuple` for exactly 3 elements.
  write(w, t.reserve);
  w.end_array();
}

void write(json::Writer& w, const Segment& s) {
  w.begin_array();
  write(w, s.key);
  write(w, s.length);
  w.end_array();
}

void write(json::Writer& w, const Lease& l) {
  w.begin_array();
  write(w, l.pool);
  write(w, l.duration);
  w.end_array();
}

json::Step read(json::Reader& r, Taking& out) {
  return r.tuple(3, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return read(r, out.pool);
      case 1: return read(r, out.units);
      default: return read(r, out.reserve);
    }
  });
}

json::Step read(json::Reader& r, Segment& out) {
  // `key` and `length` can share one `read` call because the index merely picks the destination.
  // The two parts of a `Lease` go through separate calls.
  return r.tuple(2, [&](std::size_t i) { return read(r, i == 0 ? out.key : out.length); });
}

json::Step read(json::Reader& r, Lease& out) {
  return r.tuple(2, [&](std::size_t i) { return i == 0 ? read(r, out.pool) : read(r, out.duration); });
}

// ---- Statements

void write(json::Writer& w, const CStmt& s) {
  // Must be looked up by index here, as the visitor below sees only the alternative's type. The
  // payload shape each branch writes has to agree with the form given in the same table entry.
  const std::string_view name = kStmtVariants[s.index()].name;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // A statement without a payload is its bare name. The others wrap their payload in the
        // name, so a `Loop` with body 3 is "Loop" around the number 3.
        if constexpr (std::is_same_v<T, CStmt::Turn> || std::is_same_v<T, CStmt::End> ||
                      std::is_same_v<T, CStmt::Join>) {
          w.string(name);
        } else {
          w.begin_variant(name);
          if constexpr (std::is_same_v<T, CStmt::Set>) {
            w.begin_array();
            w.u64(n.slot);
            write(w, n.value);
            w.end_array();
          } else if constexpr (std::is_same_v<T, CStmt::Observe>) {
            w.begin_array();
            w.u64(n.observation);
            write(w, n.value);
            w.end_array();
          } else if constexpr (std::is_same_v<T, CStmt::Hold>) {
            write_hold(w, n);
          } else if constexpr (std::is_same_v<T, CStmt::Grow> || std::is_same_v<T, CStmt::Shrink> ||
                               std::is_same_v<T, CStmt::Load>) {
            write_pool_amount(w, n);
          } else if constexpr (std::is_same_v<T, CStmt::Drop> || std::is_same_v<T, CStmt::Release>) {
            write(w, n.pool);
          } else if constexpr (std::is_same_v<T, CStmt::Run>) {
            write_run(w, n);
          } else if constexpr (std::is_same_v<T, CStmt::Branch>) {
            w.begin_array();
            write(w, n.guard);
            w.u64(n.then_block);
            w.u64(n.else_block);
            w.end_array();
          } else if constexpr (std::is_same_v<T, CStmt::Loop> || std::is_same_v<T, CStmt::Fork>) {
            // A body is written as its number, not as the statements it stands for, so writing a
            // statement does not descend into other blocks.
            w.u64(n.body);
          } else if constexpr (std::is_same_v<T, CStmt::While>) {
            w.begin_array();
            write(w, n.guard);
            w.u64(n.body);
            w.end_array();
          } else if constexpr (std::is_same_v<T, CStmt::Choose>) {
            w.begin_object();
            w.key("var");
            w.u64(n.var);
            w.key("count");
            write(w, n.count);
            w.key("key");
            write(w, n.key);
            w.end_object();
          } else {
            // Stops the build when an alternative is added without a branch of its own, instead of
            // letting it be written as a `Request`.
            static_assert(std::is_same_v<T, CStmt::Request>);
            w.begin_object();
            w.key("stage");
            write(w, n.stage);
            w.key("input");
            write(w, n.input);
            w.key("output");
            write(w, n.output);
            w.end_object();
          }
          w.end_variant();
        }
      },
      static_cast<const CStmt::Base&>(s));
}

json::Step read(json::Reader& r, CStmt& out) {
  return r.variant(kStmt, [&](const json::Tag& tag) { return read_payload(r, tag, out); });
}

json::Value to_value(const CStmt& s) {
  json::ValueWriter w;
  write(w, s);
  return w.take();
}

// Bodies and branch targets are compared as numbers: loops with bodies 2 and 5 differ even if
// those blocks hold equal statements.
bool same(const CStmt& a, const CStmt& b) { return to_value(a) == to_value(b); }

}  // namespace ir
