/*
 * Writes pool, engine and stage declarations as JSON and reads them back. Writers emit keys by
 * hand in a fixed order, while readers hand a constexpr table to json::Reader and get back the
 * position of the field or variant to fill. The rows of a table, the case numbers in its reader
 * and the keys in its writer therefore have to change together. Larger declarations call the
 * overloads of their parts, and a reader's json::Step result is returned straight up through them.
 */
#include "ir/json_decl.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <variant>

#include "ir/json_expr.h"
#include "ir/json_stmt.h"

namespace ir {

namespace {

using json::Form;
using json::Presence;

// ---- Pools

constexpr json::Variant kEvictVariants[] = {{"Lru"}, {"By", Form::Newtype}};
// Lru carries nothing and is written as a bare string. By is a newtype, so its keys are the
// payload itself, with no object around them.
constexpr json::Enum kEvict{"CEvict", kEvictVariants};

constexpr json::Field kPreemptByFields[] = {{"keys"}, {"tail", Presence::Omittable}};
constexpr json::Field kLeasesFields[] = {
    {"keys"}, {"every", Presence::Omittable}, {"suspend", Presence::Omittable}};
constexpr json::Variant kPreemptVariants[] = {
    {"None"},
    {"By", Form::Struct, 0, kPreemptByFields},
    {"Leases", Form::Struct, 0, kLeasesFields},
};
// Struct variants list their fields and leave the third column at 0; that column holds the element
// count for tuple variants such as Branch in kIterVariants.
constexpr json::Enum kPreempt{"Preempt", kPreemptVariants};

constexpr json::Field kSpillFields[] = {{"to"}, {"via"}, {"work"}, {"when"}};
// No field here is marked Omittable or Optional, which matches the writer: it emits all four
// without a test.
constexpr json::Record kSpill{"CSpill", kSpillFields};

// "block", "queue", "spill" and "admit_via" are written as null when none,
// so they hold their places in the array form.
constexpr json::Field kPoolFields[] = {
    {"name"},
    {"index", Presence::Omittable},
    {"cap"},
    {"block", Presence::Optional},
    {"evict"},
    {"preempt"},
    {"queue", Presence::Optional},
    {"queue_every", Presence::Omittable},
    {"spill", Presence::Optional},
    {"admit_via", Presence::Optional},
    {"reserve_held", Presence::Omittable},
};
// The row positions, 0 for "name" to 10 for "reserve_held", are the case numbers in the CPool
// reader. A row inserted in the middle shifts the cases after it.
constexpr json::Record kPool{"CPool", kPoolFields};

// These catch an alternative added to the table or to the variant alone. They compare counts, not
// order, so two swapped rows would still compile.
static_assert(std::size(kEvictVariants) == std::variant_size_v<CEvict::Base>);
static_assert(std::size(kPreemptVariants) == std::variant_size_v<Preempt::Base>);

// ---- Engines

constexpr json::Variant kServeVariants[] = {{"By", Form::Newtype}, {"ExclusivePrefill"}};
// By comes first here, the reverse of kEvict, where the variant without a payload is row 0. The
// two readers test different tag indices for that reason.
constexpr json::Enum kServe{"CServe", kServeVariants};

constexpr json::Field kIterServeFields[] = {{"only", Presence::Omittable},
                                            {"by", Presence::Omittable}};
constexpr json::Field kIterAdmitFields[] = {{"only", Presence::Omittable},
                                            {"gate", Presence::Omittable}};
constexpr json::Variant kIterVariants[] = {
    {"Serve", Form::Struct, 0, kIterServeFields},
    {"Admit", Form::Struct, 0, kIterAdmitFields},
    {"Branch", Form::Tuple, 3},
    {"Set", Form::Tuple, 2},
};
// Row order must follow the alternatives of CIter, because the writer looks up the name by the
// variant's index: 2 gives "Branch" and 3 gives "Set". The numbers 3 and 2 are the lengths of the
// arrays it writes for them.
constexpr json::Enum kIter{"CIter", kIterVariants};

constexpr json::Field kRequestRecordsFields[] = {{"reused"},   {"prefill"},     {"admitted"},
                                                 {"first"},    {"last_reused"}, {"last_prefill"}};
// The RequestRecords reader pairs these rows with an array of pointers by position, so both lists
// need the same order.
constexpr json::Record kRequestRecords{"RequestRecords", kRequestRecordsFields};

constexpr json::Field kRequestFields[] = {
    {"pools"},
    {"reuse", Presence::Omittable},
    {"cache", Presence::Omittable},
    {"prefix", Presence::Omittable},
    {"records"},
};
constexpr json::Record kRequest{"CRequest", kRequestFields};

constexpr json::Field kConnectorFields[] = {
    {"load", Presence::Omittable},
    {"save", Presence::Omittable},
    {"loaded"},
    {"saved"},
    {"load_done"},
    {"from", Presence::Omittable},
    {"record"},
};
// An absent "load", "save" or "from" is left out altogether, unlike "memory" in kStepFields, which
// stays as null.
constexpr json::Record kConnector{"CConnector", kConnectorFields};

// "memory" is written as null when none, so it holds its place in the array
// form; the keys after it may be left off.
constexpr json::Field kStepFields[] = {
    {"budget"},
    {"cost"},
    {"chunk"},
    {"granule", Presence::Omittable},
    {"serve"},
    {"memory", Presence::Optional},
    {"iteration", Presence::Omittable},
    {"request", Presence::Omittable},
    {"connector", Presence::Omittable},
};
constexpr json::Record kStep{"CStep", kStepFields};

static_assert(std::size(kServeVariants) == std::variant_size_v<CServe::Base>);
static_assert(std::size(kIterVariants) == std::variant_size_v<CIter::Base>);

// ---- Stages

constexpr json::Variant kStageKindVariants[] = {
    {"Fifo", Form::Newtype}, {"Ps", Form::Newtype}, {"Step", Form::Newtype}};
// All three kinds carry a payload, so the writer can open a variant before it knows which one it
// has. Row order must follow the alternatives of CStageKind, as the name is picked by index.
constexpr json::Enum kStageKind{"CStageKind", kStageKindVariants};

constexpr json::Field kStageFields[] = {{"name"}, {"index", Presence::Omittable}, {"kind"}};
constexpr json::Record kStage{"CStage", kStageFields};

static_assert(std::size(kStageKindVariants) == std::variant_size_v<CStageKind::Base>);

// ---- Helpers

// An optional integer written as null when none.
void write_index(json::Writer& w, const std::optional<std::size_t>& v) {
  // The test is on presence, not value: index 0 is written as 0, and null is kept for no index.
  if (v)
    w.u64(*v);
  else
    w.null();
}

}  // namespace

// ---- Pools

void write(json::Writer& w, const CEvict& e) {
  if (const auto* by = std::get_if<CEvict::By>(&e)) {
    w.begin_variant("By");
    write(w, by->keys);
    w.end_variant();
  } else {
    w.string("Lru");
  }
}

void write(json::Writer& w, const Preempt& p) {
  if (const auto* by = std::get_if<Preempt::By>(&p)) {
    w.begin_variant("By");
    w.begin_object();
    w.key("keys");
    write(w, by->keys);
    // A false tail is left out, so a reader that meets no "tail" key keeps the value the fresh By
    // started with.
    if (by->tail) {
      w.key("tail");
      w.boolean(true);
    }
    w.end_object();
    w.end_variant();
  } else if (const auto* leases = std::get_if<Preempt::Leases>(&p)) {
    w.begin_variant("Leases");
    w.begin_object();
    w.key("keys");
    write(w, leases->keys);
    // Presence decides here, so an interval of 0 is still written.
    if (leases->every) {
      w.key("every");
      w.number(*leases->every);
    }
    if (leases->suspend) {
      w.key("suspend");
      write(w, *leases->suspend);
    }
    w.end_object();
    w.end_variant();
  } else {
    w.string("None");
  }
}

void write(json::Writer& w, const CSpill& s) {
  w.begin_object();
  w.key("to");
  w.u64(s.to);
  w.key("via");
  w.u64(s.via);
  w.key("work");
  write(w, s.work);
  w.key("when");
  write(w, s.when);
  w.end_object();
}

void write(json::Writer& w, const CPool& p) {
  w.begin_object();
  w.key("name");
  w.string(p.name);
  if (p.index) {
    w.key("index");
    w.u64(*p.index);
  }
  w.key("cap");
  // The cap goes through real and r.real, while block and queue_every go through number and
  // r.number. Writer and reader have to use the same pair for a field.
  w.real(p.cap);
  w.key("block");
  if (p.block)
    w.number(*p.block);
  else
    w.null();
  w.key("evict");
  write(w, p.evict);
  w.key("preempt");
  write(w, p.preempt);
  w.key("queue");
  write(w, p.queue);
  if (p.queue_every) {
    w.key("queue_every");
    w.number(*p.queue_every);
  }
  w.key("spill");
  write(w, p.spill);
  w.key("admit_via");
  write_index(w, p.admit_via);
  // Written only when true; a missing key leaves the default that the reader's reset put in place.
  if (p.reserve_held) {
    w.key("reserve_held");
    w.boolean(true);
  }
  w.end_object();
}

// The alternative is put in place first and its payload is read directly into it. If that read
// fails, `out` already holds the new alternative, perhaps partly filled, and not its former value.
json::Step read(json::Reader& r, CEvict& out) {
  return r.variant(kEvict, [&](const json::Tag& tag) -> json::Step {
    if (tag.index == 0) {
      out.emplace<CEvict::Lru>();
      return {};
    }
    return read(r, out.emplace<CEvict::By>().keys);
  });
}

json::Step read(json::Reader& r, Preempt& out) {
  return r.variant(kPreempt, [&](const json::Tag& tag) -> json::Step {
    switch (tag.index) {
      case 0: out.emplace<Preempt::None>(); return {};
      case 1: {
        auto& by = out.emplace<Preempt::By>();
        return r.struct_variant(tag, [&](std::size_t i) {
          // Row 0 of kPreemptByFields is "keys" and row 1 is "tail"; a third field would need a
          // case of its own, since whatever is not 0 lands in tail.
          return i == 0 ? read(r, by.keys) : r.boolean(by.tail);
        });
      }
      default: {
        auto& leases = out.emplace<Preempt::Leases>();
        return r.struct_variant(tag, [&](std::size_t i) -> json::Step {
          switch (i) {
            case 0: return read(r, leases.keys);
            // The lambda reads the bare number; read_or_none wraps it for the optional field.
            case 1: return read_or_none(r, leases.every, [&](double& d) { return r.number(d); });
            default: return read(r, leases.suspend);
          }
        });
      }
    }
  });
}

json::Step read(json::Reader& r, CSpill& out) {
  // Starting from a fresh value keeps fields of an earlier one from surviving when `out` is
  // reused. The other record readers reset in the same way, which matters most where keys may be
  // left off.
  out = CSpill{};
  return r.record(kSpill, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.usize(out.to);
      case 1: return r.usize(out.via);
      case 2: return read(r, out.work);
      default: return read(r, out.when);
    }
  });
}

json::Step read(json::Reader& r, CPool& out) {
  out = CPool{};
  return r.record(kPool, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.string(out.name);
      // The pool's own index is read as 32 bits, while admit_via below is read as a size.
      case 1: return read_or_none(r, out.index, [&](std::uint32_t& n) { return r.u32(n); });
      case 2: return r.real(out.cap);
      case 3: return read_or_none(r, out.block, [&](double& d) { return r.number(d); });
      case 4: return read(r, out.evict);
      case 5: return read(r, out.preempt);
      case 6: return read(r, out.queue);
      case 7: return read_or_none(r, out.queue_every, [&](double& d) { return r.number(d); });
      case 8: return read(r, out.spill);
      case 9: return read_or_none(r, out.admit_via, [&](std::size_t& n) { return r.usize(n); });
      // The default stands for row 10. A field appended to kPoolFields without a new case would be
      // read into reserve_held.
      default: return r.boolean(out.reserve_held);
    }
  });
}

// ---- Engines

void write(json::Writer& w, const CServe& s) {
  if (const auto* by = std::get_if<CServe::By>(&s)) {
    w.begin_variant("By");
    write(w, by->keys);
    w.end_variant();
  } else {
    w.string("ExclusivePrefill");
  }
}

void write(json::Writer& w, const CIter& s) {
  // The tag comes from the table by variant index, so the payload written below must belong to the
  // same row. The variant stays open until the visit has written it.
  w.begin_variant(kIterVariants[s.index()].name);
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CIter::Serve>) {
          // With neither `only` nor `by` set, this still writes an empty object, which the reader
          // accepts because both fields are omittable.
          w.begin_object();
          if (n.only) {
            w.key("only");
            write(w, *n.only);
          }
          if (n.by) {
            w.key("by");
            write(w, *n.by);
          }
          w.end_object();
        } else if constexpr (std::is_same_v<T, CIter::Admit>) {
          w.begin_object();
          if (n.only) {
            w.key("only");
            write(w, *n.only);
          }
          if (n.gate) {
            w.key("gate");
            write(w, *n.gate);
          }
          w.end_object();
        } else if constexpr (std::is_same_v<T, CIter::Branch>) {
          // A tuple has no keys, so position alone tells the parts apart: test, then, otherwise,
          // as the reader expects at 0, 1 and 2.
          w.begin_array();
          write(w, n.test);
          write(w, n.then);
          write(w, n.otherwise);
          w.end_array();
        } else {
          // Stops the build if CIter gains an alternative without a branch here, which would
          // otherwise be written as a Set.
          static_assert(std::is_same_v<T, CIter::Set>);
          w.begin_array();
          w.u64(n.reg);
          write(w, n.value);
          w.end_array();
        }
      },
      static_cast<const CIter::Base&>(s));
  w.end_variant();
}

void write(json::Writer& w, const RequestRecords& records) {
  w.begin_object();
  w.key("reused");
  w.u64(records.reused);
  w.key("prefill");
  w.u64(records.prefill);
  w.key("admitted");
  w.u64(records.admitted);
  w.key("first");
  w.u64(records.first);
  w.key("last_reused");
  w.u64(records.last_reused);
  w.key("last_prefill");
  w.u64(records.last_prefill);
  w.end_object();
}

void write(json::Writer& w, const CRequest& request) {
  w.begin_object();
  w.key("pools");
  write(w, request.pools);
  if (request.reuse) {
    w.key("reuse");
    write(w, *request.reuse);
  }
  if (request.cache) {
    w.key("cache");
    write(w, *request.cache);
  }
  if (request.prefix) {
    w.key("prefix");
    write(w, *request.prefix);
  }
  w.key("records");
  write(w, request.records);
  w.end_object();
}

// A hook is a bare array of amount and block with no keys and no table. Its length of 2 is
// repeated in the reader.
void write(json::Writer& w, const Hook& hook) {
  w.begin_array();
  write(w, hook.amount);
  w.u64(hook.block);
  w.end_array();
}

void write(json::Writer& w, const CConnector& connector) {
  w.begin_object();
  if (connector.load) {
    w.key("load");
    write(w, *connector.load);
  }
  if (connector.save) {
    w.key("save");
    write(w, *connector.save);
  }
  w.key("loaded");
  w.u64(connector.loaded);
  w.key("saved");
  w.u64(connector.saved);
  w.key("load_done");
  w.u64(connector.load_done);
  // An absent source drops the key, so write_index, which would put null, is not used here.
  if (connector.from) {
    w.key("from");
    w.u64(*connector.from);
  }
  w.key("record");
  w.u64(connector.record);
  w.end_object();
}

json::Step read(json::Reader& r, CServe& out) {
  return r.variant(kServe, [&](const json::Tag& tag) -> json::Step {
    // ExclusivePrefill is row 1 of kServeVariants and has no payload to read; the remaining row,
    // By, reads its keys in place.
    if (tag.index == 1) {
      out.emplace<CServe::ExclusivePrefill>();
      return {};
    }
    return read(r, out.emplace<CServe::By>().keys);
  });
}

json::Step read(json::Reader& r, CIter& out) {
  return r.variant(kIter, [&](const json::Tag& tag) -> json::Step {
    switch (tag.index) {
      case 0: {
        auto& n = out.emplace<CIter::Serve>();
        return r.struct_variant(tag, [&](std::size_t i) {
          return i == 0 ? read(r, n.only) : read(r, n.by);
        });
      }
      case 1: {
        auto& n = out.emplace<CIter::Admit>();
        return r.struct_variant(tag, [&](std::size_t i) {
          // Both fields have the same type, so the index just picks the target: 0 is `only`, 1 is
          // `gate`. A field that is left off stays as emplace made it.
          return read(r, i == 0 ? n.only : n.gate);
        });
      }
      case 2: {
        auto& n = out.emplace<CIter::Branch>();
        return r.tuple_variant(tag, [&](std::size_t i) {
          // Element 0 is the test; elements 1 and 2 share a type and go to `then` and `otherwise`.
          return i == 0 ? read(r, n.test) : read(r, i == 1 ? n.then : n.otherwise);
        });
      }
      default: {
        auto& n = out.emplace<CIter::Set>();
        return r.tuple_variant(tag, [&](std::size_t i) {
          return i == 0 ? r.usize(n.reg) : read(r, n.value);
        });
      }
    }
  });
}

json::Step read(json::Reader& r, RequestRecords& out) {
  out = RequestRecords{};
  // The pointers stand in the row order of kRequestRecordsFields, so index 3, "first", stores into
  // out.first. Reordering one list alone would swap records without any error, since they are all
  // plain sizes.
  std::size_t* slots[] = {&out.reused, &out.prefill,     &out.admitted,
                          &out.first,  &out.last_reused, &out.last_prefill};
  return r.record(kRequestRecords, [&](std::size_t i) { return r.usize(*slots[i]); });
}

json::Step read(json::Reader& r, CRequest& out) {
  out = CRequest{};
  return r.record(kRequest, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return read(r, out.pools);
      case 1: return read(r, out.reuse);
      case 2: return read(r, out.cache);
      case 3: return read(r, out.prefix);
      default: return read(r, out.records);
    }
  });
}

json::Step read(json::Reader& r, Hook& out) {
  out = Hook{};
  // The tuple asks for two elements: index 0 fills the amount and index 1 the block.
  return r.tuple(2, [&](std::size_t i) {
    return i == 0 ? read(r, out.amount) : r.usize(out.block);
  });
}

json::Step read(json::Reader& r, CConnector& out) {
  out = CConnector{};
  return r.record(kConnector, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return read(r, out.load);
      case 1: return read(r, out.save);
      case 2: return r.usize(out.loaded);
      case 3: return r.usize(out.saved);
      case 4: return r.usize(out.load_done);
      case 5: return read_or_none(r, out.from, [&](std::size_t& n) { return r.usize(n); });
      default: return r.usize(out.record);
    }
  });
}

// ---- Stages

void write(json::Writer& w, const CStep& step) {
  w.begin_object();
  w.key("budget");
  write(w, step.budget);
  w.key("cost");
  write(w, step.cost);
  w.key("chunk");
  write(w, step.chunk);
  if (step.granule) {
    w.key("granule");
    write(w, *step.granule);
  }
  w.key("serve");
  write(w, step.serve);
  w.key("memory");
  write_index(w, step.memory);
  if (step.iteration) {
    w.key("iteration");
    write(w, *step.iteration);
  }
  if (step.request) {
    w.key("request");
    write(w, *step.request);
  }
  if (step.connector) {
    w.key("connector");
    write(w, *step.connector);
  }
  w.end_object();
}

void write(json::Writer& w, const CStageKind& kind) {
  // Looks up the tag by variant index, as the CIter writer does. The branches below then write the
  // matching payload: a server count, a capacity or a whole step.
  w.begin_variant(kStageKindVariants[kind.index()].name);
  if (const auto* fifo = std::get_if<CStageKind::Fifo>(&kind))
    w.u64(fifo->servers);
  else if (const auto* ps = std::get_if<CStageKind::Ps>(&kind))
    write(w, ps->capacity);
  else
    write(w, std::get<CStageKind::Step>(kind));
  w.end_variant();
}

void write(json::Writer& w, const CStage& stage) {
  w.begin_object();
  w.key("name");
  w.string(stage.name);
  if (stage.index) {
    w.key("index");
    w.u64(*stage.index);
  }
  w.key("kind");
  write(w, stage.kind);
  w.end_object();
}

json::Step read(json::Reader& r, CStep& out) {
  out = CStep{};
  // Rows 3, 6, 7 and 8 may be missing from the input, and their cases are then not needed: the
  // reset above has already left those fields at their defaults.
  return r.record(kStep, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return read(r, out.budget);
      case 1: return read(r, out.cost);
      case 2: return read(r, out.chunk);
      case 3: return read(r, out.granule);
      case 4: return read(r, out.serve);
      case 5: return read_or_none(r, out.memory, [&](std::size_t& n) { return r.usize(n); });
      case 6: return read(r, out.iteration);
      case 7: return read(r, out.request);
      default: return read(r, out.connector);
    }
  });
}

// Each case creates the alternative and reads into it at once. Fifo and Ps fill their single
// member, while Step goes to the CStep reader, which resets it and reads a full record.
json::Step read(json::Reader& r, CStageKind& out) {
  return r.variant(kStageKind, [&](const json::Tag& tag) -> json::Step {
    switch (tag.index) {
      case 0: return r.usize(out.emplace<CStageKind::Fifo>().servers);
      case 1: return read(r, out.emplace<CStageKind::Ps>().capacity);
      default: return read(r, out.emplace<CStageKind::Step>());
    }
  });
}

json::Step read(json::Reader& r, CStage& out) {
  out = CStage{};
  return r.record(kStage, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.string(out.name);
      // An index that is left off stays empty after the reset, and the writer then drops the key
      // again, so the absence survives a round trip.
      case 1: return read_or_none(r, out.index, [&](std::uint32_t& n) { return r.u32(n); });
      default: return read(r, out.kind);
    }
  });
}

}  // namespace ir
