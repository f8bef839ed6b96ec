/*
 * Writes a whole `Program` as one JSON record and reads it back, together with the small tables
 * that only a program holds. Writing follows the order of `kProgramFields`, and reading switches
 * on positions in that list, so the list, the writer and the switch have to change together.
 * `from_json` runs the full read, the check for trailing text, the version check and then
 * validation, and only a program that passes them all is returned. A wrong version is reported
 * ahead of a read error, which takes a second, smaller read of the same text.
 */
#include "ir/json_program.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/format.h"
#include "ir/json_decl.h"
#include "ir/json_expr.h"
#include "ir/json_stmt.h"
#include "ir/json_unit.h"

namespace ir {

namespace {

using json::Form;
using json::Presence;

// ---- Program tables

constexpr json::Variant kArrivalVariants[] = {
    {"Poisson", Form::Newtype}, {"Renewal", Form::Newtype}, {"Closed", Form::Newtype},
    {"Batch", Form::Newtype},   {"Sessions", Form::Newtype}, {"None"},
};
// "None" is the one arrival without a payload and is written as a bare string; the others are an
// object of one key, as in {"Closed": 8}.
constexpr json::Enum kArrival{"CArrival", kArrivalVariants};

// "turns" is left out of the text when the list is empty, and a session read without it has an
// empty list.
constexpr json::Field kSessionFields[] = {{"attrs"}, {"turns", Presence::Omittable}};
constexpr json::Record kSession{"SessionInit", kSessionFields};

// Mixes two forms: "Size" and "Value" are bare strings, while `Cost` is an object around a cost
// target.
constexpr json::Variant kValueTypeVariants[] = {{"Size"}, {"Value"}, {"Cost", Form::Newtype}};
constexpr json::Enum kValueType{"ValueType", kValueTypeVariants};

constexpr json::Variant kSideVariants[] = {{"Workload"}, {"Server"}};
constexpr json::Enum kSide{"Side", kSideVariants};

constexpr json::Field kRouteFields[] = {{"gateway"}, {"block"}, {"from"}, {"to"}};
constexpr json::Record kRoute{"Route", kRouteFields};

constexpr json::Field kRegisterFields[] = {{"name"}, {"stage"}, {"init"}};
constexpr json::Record kRegister{"Register", kRegisterFields};

constexpr json::Field kGaugeFields[] = {{"name"}, {"expr"}};
constexpr json::Record kGauge{"Gauge", kGaugeFields};

// "given" is written only when present, so an array form may leave it off
// only at the end, where "kind" is missing first.
constexpr json::Field kClaimFields[] = {
    {"name"}, {"given", Presence::Omittable}, {"kind"}, {"expr"}};
constexpr json::Record kClaim{"Claim", kClaimFields};

constexpr json::Variant kClaimKindVariants[] = {
    {"EveryIteration", Form::Newtype}, {"SomeIteration", Form::Newtype}, {"AtEnd"}};
constexpr json::Enum kClaimKind{"ClaimKind", kClaimKindVariants};

// As with the expression tables, these catch a missing or extra entry but not a changed order,
// which would pair a name with the wrong alternative.
static_assert(std::size(kArrivalVariants) == std::variant_size_v<CArrival::Base>);
static_assert(std::size(kValueTypeVariants) == std::variant_size_v<ValueType::Base>);
static_assert(std::size(kSideVariants) == enum_size<Side>);
static_assert(std::size(kClaimKindVariants) == std::variant_size_v<ClaimKind::Base>);

// ---- The Program record, keys in the order of its fields

constexpr json::Field kProgramFields[] = {
    {"version"},
    {"attrs"},
    {"attr_types"},
    {"sides"},
    {"observes"},
    {"pools"},
    {"stages"},
    {"arrival"},
    {"trace", Presence::Optional},
    {"trace_ordered"},
    {"init"},
    {"turn"},
    {"session"},
    {"blocks"},
    {"horizon"},
    {"warmup"},
    {"seed"},
    {"arrivals", Presence::Omittable},
    {"slot_cached"},
    {"slot_serial"},
    {"slot_turn"},
    {"slot_new"},
    {"slot_out"},
    {"slot_think"},
    {"slot_more"},
    {"slot_forced"},
    {"slot_computed"},
    {"hidden"},
    {"gauges", Presence::Omittable},
    {"claims", Presence::Omittable},
    {"registers", Presence::Omittable},
    {"routes", Presence::Omittable},
};
// Positions in this list are the case labels of the `Program` reader. The nine slots take 18 to 26
// and "hidden" takes 27, so a key put in or removed shifts the label of every key after it, and
// the 18 subtracted in the default case if it comes before the slots.
constexpr json::Record kProgram{"Program", kProgramFields};

// The version pre-check reads the text as a record of this one key and skips
// every other.
constexpr json::Field kVersionFields[] = {{"version"}};
constexpr json::Record kVersionOnly{"Program", kVersionFields};

// ---- Helpers

void write_strings(json::Writer& w, const std::vector<std::string>& items) {
  // Strings go through the writer's own `string`, so this list has a loop of its own instead of
  // using the generic list form.
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

json::Step read_strings(json::Reader& r, std::vector<std::string>& out) {
  out.clear();
  return r.list([&](std::size_t i) {
    // Room is made before the element is added, so the reference `emplace_back` returns stays good
    // while its string is read.
    make_room(out, i);
    return r.string(out.emplace_back());
  });
}

void write_indices(json::Writer& w, const std::vector<std::size_t>& items) {
  w.begin_array();
  for (std::size_t n : items) w.u64(n);
  w.end_array();
}

// A list whose length a list read before it shows, as validation requires
// it to be: room for that many elements at its first, and no more, where a
// list of unknown length starts with room for four and grows. The
// attributes' types are one per attribute, the blocks one per list of sides
// and each block's statements one per side. Most blocks hold a statement or
// two: room for four made each a block of the allocator's of one larger
// size, more of them than it keeps at hand for reuse.
template <class List, class F>
json::Step read_sized(json::Reader& r, List& out, std::size_t room, F read_element) {
  out.clear();
  return r.list([&](std::size_t i) {
    // Done at the first element, so an empty list reserves nothing. `room` is only a hint: when
    // the list it comes from is empty or has not been read yet it is 0 and becomes 1, and a longer
    // list than expected grows in the vector's usual way.
    if (i == 0) out.reserve(std::max<std::size_t>(room, 1));
    // The element's index is passed on because a block needs it to find its own list of sides.
    return read_element(i, out.emplace_back());
  });
}

json::Step read_indices(json::Reader& r, std::vector<std::size_t>& out) {
  out.clear();
  // Grows by the vector's own steps, without `make_room`.
  return r.list([&](std::size_t) { return r.usize(out.emplace_back()); });
}

// A list that is written only when it has an element.
template <class T>
void write_unless_empty(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  // The key goes too, not just the value, so each key written this way has to be
  // `Presence::Omittable` in its field table.
  if (items.empty()) return;
  w.key(key);
  write(w, items);
}

// The version of a text that reads as a record holding "version" and nothing
// but white space after it; none otherwise, whatever the fault.
std::optional<std::uint32_t> version_of(std::string_view text) {
  // A reader of its own starts again at the beginning of the text, whatever state the full read
  // ended in.
  json::Reader r(text);
  std::uint32_t version = 0;
  if (!r.record(kVersionOnly, [&](std::size_t) { return r.u32(version); }).ok())
    return std::nullopt;
  if (!r.end().ok()) return std::nullopt;
  return version;
}

}  // namespace

// ---- Program tables

void write(json::Writer& w, const AttrValue& v) {
  // A pair without keys: slot 3 with value 0.5 is [3, 0.5]. The order is all that tells the two
  // apart, and the reader relies on it.
  w.begin_array();
  w.u64(v.slot);
  // `number` and `real` are separate writer methods, and each field is read by the reader method
  // of the same name. A change on one side has to be made on the other.
  w.number(v.value);
  w.end_array();
}

void write(json::Writer& w, const SessionInit& s) {
  w.begin_object();
  w.key("attrs");
  write(w, s.attrs);
  write_unless_empty(w, "turns", s.turns);
  w.end_object();
}

void write(json::Writer& w, const CArrival& a) {
  // Handled before `begin_variant` because it has no payload to follow the name. The visit below
  // therefore has no branch for `None`.
  if (std::holds_alternative<CArrival::None>(a)) {
    w.string("None");
    return;
  }
  w.begin_variant(kArrivalVariants[a.index()].name);
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // One value per alternative, with no array or object of its own around it. `Closed` and
        // `Batch` share a branch since each holds just a count; the name already written keeps
        // them apart.
        if constexpr (std::is_same_v<T, CArrival::Poisson>)
          w.number(n.rate);
        else if constexpr (std::is_same_v<T, CArrival::Renewal>)
          write(w, n.gap);
        else if constexpr (std::is_same_v<T, CArrival::Closed> ||
                           std::is_same_v<T, CArrival::Batch>)
          w.u64(n.count);
        else if constexpr (std::is_same_v<T, CArrival::Sessions>)
          write(w, n.sessions);
      },
      static_cast<const CArrival::Base&>(a));
  w.end_variant();
}

void write(json::Writer& w, const ValueType& t) {
  if (const auto* cost = std::get_if<ValueType::Cost>(&t)) {
    w.begin_variant("Cost");
    write(w, cost->target);
    w.end_variant();
  } else {
    // With `Cost` taken above, the index is 0 or 1 here and the name is the whole value.
    w.string(kValueTypeVariants[t.index()].name);
  }
}

void write(json::Writer& w, Side side) { write_unit(w, kSide, side); }

void write(json::Writer& w, const Route& route) {
  w.begin_object();
  w.key("gateway");
  w.string(route.gateway);
  w.key("block");
  // The block and both ends of the route are written as plain numbers, and the reader takes them
  // back without a range check.
  w.u64(route.block);
  w.key("from");
  w.u64(route.from);
  w.key("to");
  w.u64(route.to);
  w.end_object();
}

void write(json::Writer& w, const Register& reg) {
  w.begin_object();
  w.key("name");
  w.string(reg.name);
  w.key("stage");
  w.u64(reg.stage);
  w.key("init");
  w.real(reg.init);
  w.end_object();
}

void write(json::Writer& w, const Gauge& gauge) {
  w.begin_object();
  w.key("name");
  w.string(gauge.name);
  w.key("expr");
  write(w, gauge.expr);
  w.end_object();
}

void write(json::Writer& w, const ClaimKind& kind) {
  // The two iteration kinds carry a stage number as their whole payload, as in {"EveryIteration":
  // 2}; `AtEnd` has none and is a bare string.
  if (const auto* every = std::get_if<ClaimKind::EveryIteration>(&kind)) {
    w.begin_variant("EveryIteration");
    w.u64(every->stage);
    w.end_variant();
  } else if (const auto* some = std::get_if<ClaimKind::SomeIteration>(&kind)) {
    w.begin_variant("SomeIteration");
    w.u64(some->stage);
    w.end_variant();
  } else {
    w.string("AtEnd");
  }
}

void write(json::Writer& w, const Claim& claim) {
  w.begin_object();
  w.key("name");
  w.string(claim.name);
  // The key is left out when there is no condition, unlike "trace" in the program record, which is
  // written as null.
  if (claim.given) {
    w.key("given");
    write(w, *claim.given);
  }
  w.key("kind");
  write(w, claim.kind);
  w.key("expr");
  write(w, claim.expr);
  w.end_object();
}

json::Step read(json::Reader& r, AttrValue& out) {
  out = AttrValue{};
  // Position 0 is the slot and position 1 the value, matching the writer's pair.
  return r.tuple(2, [&](std::size_t i) {
    return i == 0 ? r.usize(out.slot) : r.number(out.value);
  });
}

json::Step read(json::Reader& r, SessionInit& out) {
  // The reset is what leaves "turns" empty when the text omits it, even if `out` was used before.
  out = SessionInit{};
  return r.record(kSession, [&](std::size_t i) {
    return i == 0 ? read(r, out.attrs) : read(r, out.turns);
  });
}

json::Step read(json::Reader& r, CArrival& out) {
  // There is no reset first: each case emplaces its alternative, which replaces the old one.
  return r.variant(kArrival, [&](const json::Tag& tag) -> json::Step {
    switch (tag.index) {
      case 0: return r.number(out.emplace<CArrival::Poisson>().rate);
      case 1: return read(r, out.emplace<CArrival::Renewal>().gap);
      case 2: return r.usize(out.emplace<CArrival::Closed>().count);
      case 3: return r.usize(out.emplace<CArrival::Batch>().count);
      case 4: return read(r, out.emplace<CArrival::Sessions>().sessions);
      // `None` has nothing to read, so the alternative is set and a default `Step` reports
      // success. The other cases without a payload in this code do the same.
      default: out.emplace<CArrival::None>(); return {};
    }
  });
}

json::Step read(json::Reader& r, ValueType& out) {
  return r.variant(kValueType, [&](const json::Tag& tag) -> json::Step {
    switch (tag.index) {
      case 0: out.emplace<ValueType::Size>(); return {};
      case 1: out.emplace<ValueType::Value>(); return {};
      default: return read(r, out.emplace<ValueType::Cost>().target);
    }
  });
}

json::Step read(json::Reader& r, Side& out) { return read_unit(r, kSide, out); }

json::Step read(json::Reader& r, Route& out) {
  // Records are reset before reading, so no member of an earlier value survives in a field that is
  // not read.
  out = Route{};
  return r.record(kRoute, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.string(out.gateway);
      case 1: return r.usize(out.block);
      case 2: return r.usize(out.from);
      default: return r.usize(out.to);
    }
  });
}

json::Step read(json::Reader& r, Register& out) {
  out = Register{};
  // The cases follow `kRegisterFields`; the same holds for each record reader here and its own
  // table, with the last field under `default`.
  return r.record(kRegister, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.string(out.name);
      case 1: return r.usize(out.stage);
      default: return r.real(out.init);
    }
  });
}

json::Step read(json::Reader& r, Gauge& out) {
  out = Gauge{};
  return r.record(kGauge, [&](std::size_t i) {
    return i == 0 ? r.string(out.name) : read(r, out.expr);
  });
}

json::Step read(json::Reader& r, ClaimKind& out) {
  return r.variant(kClaimKind, [&](const json::Tag& tag) -> json::Step {
    switch (tag.index) {
      case 0: return r.usize(out.emplace<ClaimKind::EveryIteration>().stage);
      case 1: return r.usize(out.emplace<ClaimKind::SomeIteration>().stage);
      default: out.emplace<ClaimKind::AtEnd>(); return {};
    }
  });
}

json::Step read(json::Reader& r, Claim& out) {
  // Leaves `given` empty for a claim written without the key.
  out = Claim{};
  return r.record(kClaim, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.string(out.name);
      // Goes through the overload for optional values, so an explicit null also reads as no
      // condition.
      case 1: return read(r, out.given);
      case 2: return read(r, out.kind);
      default: return read(r, out.expr);
    }
  });
}

// ---- The Program record

void write(json::Writer& w, const Program& p) {
  // "attrs" comes before "attr_types" and "sides" before "blocks". The reader uses the earlier
  // list of each pair to size the later one, so another order would still read but lose that room.
  w.begin_object();
  w.key("version");
  w.u64(p.version);
  w.key("attrs");
  write_strings(w, p.attrs);
  w.key("attr_types");
  write(w, p.attr_types);
  w.key("sides");
  write(w, p.sides);
  w.key("observes");
  write_strings(w, p.observes);
  w.key("pools");
  write(w, p.pools);
  w.key("stages");
  write(w, p.stages);
  w.key("arrival");
  write(w, p.arrival);
  w.key("trace");
  // Written as null when absent, so the key is in every text. "arrivals" below is the opposite:
  // absent means no key at all.
  if (p.trace)
    w.string(*p.trace);
  else
    w.null();
  w.key("trace_ordered");
  w.boolean(p.trace_ordered);
  w.key("init");
  w.u64(p.init);
  w.key("turn");
  w.u64(p.turn);
  w.key("session");
  w.u64(p.session);
  w.key("blocks");
  write(w, p.blocks);
  w.key("horizon");
  w.number(p.horizon);
  w.key("warmup");
  w.number(p.warmup);
  w.key("seed");
  w.u64(p.seed);
  if (p.arrivals) {
    w.key("arrivals");
    w.u64(*p.arrivals);
  }
  // Nine fields of one shape, listed in the order of `kProgramFields`. The names are repeated here
  // as literals, so a key renamed there has to be renamed here too.
  const std::pair<std::string_view, std::size_t> slots[] = {
      {"slot_cached", p.slot_cached}, {"slot_serial", p.slot_serial},
      {"slot_turn", p.slot_turn},     {"slot_new", p.slot_new},
      {"slot_out", p.slot_out},       {"slot_think", p.slot_think},
      {"slot_more", p.slot_more},     {"slot_forced", p.slot_forced},
      {"slot_computed", p.slot_computed},
  };
  for (const auto& [key, slot] : slots) {
    w.key(key);
    w.u64(slot);
  }
  w.key("hidden");
  write_indices(w, p.hidden);
  // These four lists drop out entirely when empty; "hidden" above does not and is written as an
  // empty array.
  write_unless_empty(w, "gauges", p.gauges);
  write_unless_empty(w, "claims", p.claims);
  write_unless_empty(w, "registers", p.registers);
  write_unless_empty(w, "routes", p.routes);
  w.end_object();
}

json::Step read(json::Reader& r, Program& out) {
  // Gives every omittable field its default before reading, so a text without "gauges" or
  // "arrivals" leaves them empty.
  out = Program{};
  // Pointers to the slot members of `out`, in the order of their keys, so that one case can serve
  // all nine.
  std::size_t* slots[] = {&out.slot_cached, &out.slot_serial, &out.slot_turn,
                          &out.slot_new,    &out.slot_out,    &out.slot_think,
                          &out.slot_more,   &out.slot_forced, &out.slot_computed};
  return r.record(kProgram, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.u32(out.version);
      case 1: return read_strings(r, out.attrs);
      // One type belongs to each attribute, so the number of attributes read so far sets the room.
      case 2:
        return read_sized(r, out.attr_types, out.attrs.size(),
                          [&](std::size_t, ValueType& t) { return read(r, t); });
      case 3: return read(r, out.sides);
      case 4: return read_strings(r, out.observes);
      case 5: return read(r, out.pools);
      case 6: return read(r, out.stages);
      case 7: return read(r, out.arrival);
      // The string is read by the reader's own method, passed in as a callable; null leaves the
      // trace empty.
      case 8: return read_or_none(r, out.trace, [&](std::string& s) { return r.string(s); });
      case 9: return r.boolean(out.trace_ordered);
      case 10: return r.usize(out.init);
      case 11: return r.usize(out.turn);
      case 12: return r.usize(out.session);
      case 13:
        // `b` selects the block's list of sides. With lists of 2 and 1 sides, block 0 gets room
        // for 2 statements and block 1 for 1; a third block has no list, asks for 0 and gets room
        // for 1. The bounds test matters because the text may hold more blocks than lists of
        // sides.
        return read_sized(r, out.blocks, out.sides.size(), [&](std::size_t b, Block& block) {
          return read_sized(r, block, b < out.sides.size() ? out.sides[b].size() : 0,
                            [&](std::size_t, CStmt& s) { return read(r, s); });
        });
      case 14: return r.number(out.horizon);
      case 15: return r.number(out.warmup);
      case 16: return r.u64(out.seed);
      case 17: return read_or_none(r, out.arrivals, [&](std::size_t& n) { return r.usize(n); });
      case 27: return read_indices(r, out.hidden);
      case 28: return read(r, out.gauges);
      case 29: return read(r, out.claims);
      case 30: return read(r, out.registers);
      case 31: return read(r, out.routes);
      // Reached for positions 18 to 26 alone, as every other one has its case: 20 gives
      // `slots[2]`, which is `slot_turn`, and 26 gives `slots[8]`, which is `slot_computed`.
      default: return r.usize(*slots[i - 18]);
    }
  });
}

// ---- Writing and reading a program

std::string Program::to_json() const {
  // The program is written as it stands, with no validation, so text made from an invalid program
  // can be refused by `from_json`.
  json::TextWriter w;
  write(w, *this);
  return w.take();
}

base::Result<Program> Program::from_json(std::string_view text) {
  json::Reader r(text);
  // A local value takes the read, so a partly read program never reaches the caller.
  Program p;
  json::Step st = read(r, p);
  // Text left over after the record is an error too. It is looked for only after a good read, so
  // that an earlier failure is the one kept.
  if (st.ok()) st = r.end();
  // A wrong version is named before anything else, even in a text the full
  // read refuses; a pre-check that fails for any reason says nothing. The
  // pre-check reads the whole text again, and where the full read succeeds
  // it finds the version that read found or fails (the array form): it can
  // name a wrong one only after a failed read or a wrong version read.
  if (!st.ok() || p.version != IR_VERSION)
    if (auto version = version_of(text); version && *version != IR_VERSION)
      return base::fail(base::fmt("IR version {} (this interpreter reads {})", *version, IR_VERSION));
  // Comes after the version check, so a read error is reported only when the text does not show a
  // different version.
  if (!st.ok()) return base::fail("IR: " + r.error());
  // The reads above check shapes only, so indices and lengths that must agree are left to this
  // step. It runs last because it needs a complete program of the right version.
  if (auto valid = p.validate(); !valid.ok()) return std::move(valid).take_error();
  return p;
}

}  // namespace ir
