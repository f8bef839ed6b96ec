// The reader's shapes and messages, through a small model written the way
// the IR's JSON forms are: unit enumerations, a record, and an expression
// enumeration with newtype, tuple and struct variants.
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/json_write.h"

namespace {

using json::Step;

// ---- The model

enum class Color { Red, Green, Blue };
// Two variants, not three, so that the unknown-variant message takes its "`Workload` or `Server`"
// wording; Color brings out the "one of" wording.
enum class Side { Workload, Server };

// The order must follow the enumerators of Color: write looks up a name by the enumerator's value,
// and read casts the index found here back to Color. The same tie holds between Side and its table
// below.
constexpr json::Variant kColorVariants[] = {{"Red"}, {"Green"}, {"Blue"}};
constexpr json::Enum kColor{"Color", kColorVariants};
constexpr json::Variant kSideVariants[] = {{"Workload"}, {"Server"}};
constexpr json::Enum kSide{"Side", kSideVariants};

struct Ref {
  size_t base = 0;
  size_t count = 0;
  std::optional<double> index;  // a `real`
  bool operator==(const Ref&) const = default;
};

// A field's position is the index the read callback gets, and its place in the array form `[base,
// count, index]`. Optional lets the object leave `index` out or give null, but the array form must
// still hold a third value: `[1, 2]` is refused with length 2.
constexpr json::Field kRefFields[] = {{"base"}, {"count"}, {"index", json::Presence::Optional}};
constexpr json::Record kRef{"Ref", kRefFields};

// Keys of 13 and 14 bytes: the longest that, with its quotes and colon,
// fits sixteen bytes, and the shortest that does not.
struct Long {
  uint64_t a = 0, b = 0, c = 0;
  bool operator==(const Long&) const = default;
};

// The table order is not the member order: index 1 is `c` and index 2, "fourteen_bytes", is stored
// in `b`. With two quotes and a colon, the 13-byte key takes 16 bytes and the 14-byte key 17. The
// omittable `c` between them makes the expected next key differ from the one the text gives.
constexpr json::Field kLongFields[] = {
    {"thirteen_byte"}, {"c", json::Presence::Omittable}, {"fourteen_bytes"}};
constexpr json::Record kLong{"Long", kLongFields};

struct Expr;

struct Hold {
  std::vector<uint64_t> pools;
  // A vector serves as the optional because Hold and Expr contain each other: std::vector may be
  // declared with a type that is still incomplete, std::optional may not.
  std::vector<Expr> reuse;  // none or one
  size_t body = 0;
  std::optional<double> cache;  // a plain number
  std::optional<std::vector<std::pair<Color, double>>> prefix;
  std::optional<std::pair<uint32_t, double>> lease;
  std::vector<std::string> also;
  bool on = false;
  friend bool operator==(const Hold&, const Hold&) = default;
};

// These positions are the case labels in read_hold and the order of the array form. Both `also`
// and `on` are omittable and last, so an array may stop before them; `prefix` is omittable too,
// but `lease` after it must be given, so an array needs at least six values.
constexpr json::Field kHoldFields[] = {
    {"pools"},
    {"reuse", json::Presence::Optional},
    {"body"},
    {"cache", json::Presence::Optional},
    {"prefix", json::Presence::Omittable},
    {"lease", json::Presence::Optional},
    {"also", json::Presence::Omittable},
    {"on", json::Presence::Omittable},
};

struct Expr {
  // The values index kExprVariants, and read casts a variant's index back to Kind, so a new kind
  // has to go to the same place in both lists.
  enum Kind { End, Num, Neg, At, Paint, Add, Hold } kind = End;
  double num = 0;          // Num
  Ref at;                  // At
  Color color{};           // Paint
  Side side{};             // Paint
  // Expr holds itself through vectors since it cannot hold itself by value. The number of elements
  // depends on kind, and write indexes them without a check, so whoever sets the kind must fill
  // them.
  std::vector<Expr> kids;  // Neg, Paint: one; Add: two
  // The enumerator Hold hides the struct of that name inside Expr, so the type needs its `::`.
  std::vector<::Hold> hold;  // Hold: one
  // Doubles compare by value: 0.0 equals -0.0 and NaN equals nothing. Tests that care about the
  // sign or the exact bits compare texts or bit patterns instead.
  bool operator==(const Expr&) const = default;
};

// The number after Form::Tuple is the element count, which the reader holds the array to: one
// value for `Add` gives "invalid length 1, expected tuple variant Expr::Add with 2 elements".
// `Hold` gets its length from its fields instead.
constexpr json::Variant kExprVariants[] = {
    {"End"},
    {"Num", json::Form::Newtype},
    {"Neg", json::Form::Newtype},
    {"At", json::Form::Newtype},
    {"Paint", json::Form::Tuple, 3},
    {"Add", json::Form::Tuple, 2},
    {"Hold", json::Form::Struct, 0, kHoldFields},
};
constexpr json::Enum kExpr{"Expr", kExprVariants};

// ---- Writing, once for both sinks

void write(json::Writer& w, Color c) { w.string(kColorVariants[static_cast<size_t>(c)].name); }
void write(json::Writer& w, Side s) { w.string(kSideVariants[static_cast<size_t>(s)].name); }

void write(json::Writer& w, const Ref& r) {
  w.begin_object();
  w.key("base");
  w.u64(r.base);
  w.key("count");
  w.u64(r.count);
  w.key("index");
  // An absent index is written as null, not left out, in line with Presence::Optional. It goes
  // through real rather than number, so an infinite index is written as a string that read accepts
  // again.
  if (r.index)
    w.real(*r.index);
  else
    w.null();
  w.end_object();
}

// Declared ahead because the writers of Hold and Expr call each other.
void write(json::Writer& w, const Expr& e);

// Keys are written in the order of kHoldFields. The optional ones appear as null when they hold
// nothing, while the omittable ones, `prefix`, `also` and `on`, are left out, so a default Hold is
// written with five keys.
void write(json::Writer& w, const Hold& h) {
  w.begin_object();
  w.key("pools");
  w.begin_array();
  for (uint64_t p : h.pools) w.u64(p);
  w.end_array();
  w.key("reuse");
  if (h.reuse.empty())
    w.null();
  else
    write(w, h.reuse[0]);
  w.key("body");
  w.u64(h.body);
  w.key("cache");
  if (h.cache)
    w.number(*h.cache);
  else
    w.null();
  // Tests for presence, not for emptiness: an empty prefix is written as [] and reads back as
  // present, which differs from no prefix at all. samples() holds both.
  if (h.prefix) {
    w.key("prefix");
    w.begin_array();
    for (const auto& [color, length] : *h.prefix) {
      w.begin_array();
      write(w, color);
      w.number(length);
      w.end_array();
    }
    w.end_array();
  }
  w.key("lease");
  if (h.lease) {
    w.begin_array();
    w.u64(h.lease->first);
    w.number(h.lease->second);
    w.end_array();
  } else {
    w.null();
  }
  // Here emptiness decides, since an absent `also` and an empty one are the same value after
  // reading.
  if (!h.also.empty()) {
    w.key("also");
    w.begin_array();
    for (const auto& s : h.also) w.string(s);
    w.end_array();
  }
  // Written only when true; a key left out leaves the member at its default, false.
  if (h.on) {
    w.key("on");
    w.boolean(true);
  }
  w.end_object();
}

void write(json::Writer& w, const Expr& e) {
  const std::string_view name = kExprVariants[e.kind].name;
  // A unit variant is a bare string such as "End". The other kinds become an object with one key,
  // which begin_variant opens and end_variant closes, so End has to return before that; its case
  // in the switch below merely completes the list.
  if (e.kind == Expr::End) {
    w.string(name);
    return;
  }
  w.begin_variant(name);
  switch (e.kind) {
    case Expr::End: break;
    case Expr::Num: w.real(e.num); break;
    case Expr::Neg: write(w, e.kids[0]); break;
    case Expr::At: write(w, e.at); break;
    // The payload order of color, side and child must match the indexes that read gives to the
    // same three elements.
    case Expr::Paint:
      w.begin_array();
      write(w, e.color);
      write(w, e.side);
      write(w, e.kids[0]);
      w.end_array();
      break;
    case Expr::Add:
      w.begin_array();
      write(w, e.kids[0]);
      write(w, e.kids[1]);
      w.end_array();
      break;
    case Expr::Hold: write(w, e.hold[0]); break;
  }
  w.end_variant();
}

// ---- Reading

Step read(json::Reader& r, Color& c) {
  // Starts at 0 because the cast below runs before the step is tested. On a failed step the caller
  // must go by the step and not use the color.
  size_t i = 0;
  auto st = r.unit_variant(kColor, i);
  c = static_cast<Color>(i);
  return st;
}

Step read(json::Reader& r, Side& s) {
  size_t i = 0;
  auto st = r.unit_variant(kSide, i);
  s = static_cast<Side>(i);
  return st;
}

// The reader finds the keys or the array positions and calls back with the index in kRefFields;
// the callback reads just the one value that stands there. It may therefore be called in any order
// of fields, and unknown keys do not reach it.
Step read(json::Reader& r, Ref& out) {
  return r.record(kRef, [&](size_t i) -> Step {
    switch (i) {
      case 0: return r.usize(out.base);
      case 1: return r.usize(out.count);
      default: {
        bool present = false;
        // One return serves two outcomes: a failed step passes its fault on, and a null returns
        // success with index still empty. Only a present value gets to the emplace, which must
        // come first so that real has a double to fill.
        if (auto st = r.optional(present); !st || !present) return st;
        out.index.emplace();
        return r.real(*out.index);
      }
    }
  });
}

Step read(json::Reader& r, Long& out) {
  // Index 1 goes to c and index 2 to b, following kLongFields and not the members. The expected
  // value Long{1, 2, 3} in the key tests would show a mix-up.
  return r.record(kLong, [&](size_t i) { return r.u64(i == 0 ? out.a : i == 1 ? out.c : out.b); });
}

// Declared ahead because read_hold below reads a nested Expr, while the reader of Expr calls
// read_hold.
Step read(json::Reader& r, Expr& out);

// Fills h from the payload of a `Hold` variant. The tag, handed on from read, tells struct_variant
// which variant's fields to go by, and the payload may be an object or an array. Fields that do
// not occur keep the defaults of Hold.
Step read_hold(json::Reader& r, const json::Tag& tag, Hold& h) {
  return r.struct_variant(tag, [&](size_t i) -> Step {
    // Declared before the switch because a jump to a later case label may not pass over an
    // initialized variable.
    bool present = false;
    switch (i) {
      case 0:
        return r.list([&](size_t) {
          // The element is appended first and then read in place. After a fault the list keeps its
          // half-read last element, so a Hold from a failed read is not to be used.
          h.pools.emplace_back();
          return r.u64(h.pools.back());
        });
      case 1:
        if (auto st = r.optional(present); !st || !present) return st;
        h.reuse.emplace_back();
        return read(r, h.reuse.back());
      case 2: return r.usize(h.body);
      case 3:
        if (auto st = r.optional(present); !st || !present) return st;
        h.cache.emplace();
        return r.number(*h.cache);
      case 4:
        if (auto st = r.optional(present); !st || !present) return st;
        // Emplaced before the list is read, so that `[]`, for which the element callback is not
        // called, still leaves a present, empty prefix.
        h.prefix.emplace();
        return r.list([&](size_t) {
          auto& seg = h.prefix->emplace_back();
          // Each segment is a two-element array, as in ["Red", 5]: index 0 is the color and index
          // 1 the length. The reference seg stays valid because nothing is appended to the prefix
          // while the pair is read.
          return r.tuple(2, [&](size_t k) { return k == 0 ? read(r, seg.first) : r.number(seg.second); });
        });
      case 5:
        if (auto st = r.optional(present); !st || !present) return st;
        h.lease.emplace();
        return r.tuple(2, [&](size_t k) { return k == 0 ? r.u32(h.lease->first) : r.number(h.lease->second); });
      case 6:
        // Unlike `prefix`, this field does not go through optional: it may be left out, but an
        // explicit null is refused with "expected a sequence". The test of struct variants relies
        // on that.
        return r.list([&](size_t) {
          h.also.emplace_back();
          return r.string(h.also.back());
        });
      default: return r.boolean(h.on);
    }
  });
}

// Reads either form of a variant, the bare name or the object with one key, and recurses through
// Neg, Paint, Add and Hold. The callback stores the kind and then reads the payload. The depth of
// this recursion is bounded by the reader, which refuses the 128th open bracket.
Step read(json::Reader& r, Expr& out) {
  return r.variant(kExpr, [&](const json::Tag& tag) -> Step {
    out.kind = static_cast<Expr::Kind>(tag.index);
    switch (out.kind) {
      // Reads nothing: a payload given to a unit variant is the reader's concern, which accepts
      // null, as in {"Green": null}, and refuses {"End": 0} with "expected unit".
      case Expr::End: return {};
      case Expr::Num: return r.real(out.num);
      case Expr::Neg: return read(r, out.kids.emplace_back());
      case Expr::At: return read(r, out.at);
      case Expr::Paint:
        // The children must exist before the elements are read, since the callback writes to
        // kids[0]. The same holds for the two children of Add, where the index i picks the child
        // directly.
        out.kids.resize(1);
        return r.tuple_variant(tag, [&](size_t i) -> Step {
          if (i == 0) return read(r, out.color);
          if (i == 1) return read(r, out.side);
          return read(r, out.kids[0]);
        });
      case Expr::Add:
        out.kids.resize(2);
        return r.tuple_variant(tag, [&](size_t i) { return read(r, out.kids[i]); });
      case Expr::Hold: return read_hold(r, tag, out.hold.emplace_back());
    }
    return {};
  });
}

// Reads the whole text as one T; "ok" or the message.
template <class T>
std::string outcome(std::string_view text) {
  // The end of the text is tested only after a successful read, so the message is that of the
  // first fault. Without that test "1 2" would pass as 1.
  json::Reader r(text);
  T value{};
  Step st;
  // Built-in types and std::string have no read overload in this model, so they are sent to the
  // reader's own methods; the model types go through read.
  if constexpr (std::is_same_v<T, uint32_t>)
    st = r.u32(value);
  else if constexpr (std::is_same_v<T, uint64_t>)
    st = r.u64(value);
  else if constexpr (std::is_same_v<T, std::string>)
    st = r.string(value);
  else if constexpr (std::is_same_v<T, bool>)
    st = r.boolean(value);
  else
    st = read(r, value);
  if (st) st = r.end();
  return st ? "ok" : r.error();
}

// Plain numbers and reals are both doubles; these tell them apart.
struct Plain {
  double v = 0;
};
struct Real {
  double v = 0;
};
Step read(json::Reader& r, Plain& p) { return r.number(p.v); }
Step read(json::Reader& r, Real& p) { return r.real(p.v); }

// usize differs from u64 only in its name.
struct Usize {
  // Needs a type of its own: where size_t and uint64_t are the same type, outcome would send a
  // plain size_t to u64, and the message would name u64 instead of usize.
  size_t v = 0;
};
Step read(json::Reader& r, Usize& u) { return r.usize(u.v); }

// A pair of unsigned integers and a list of them.
struct Pair {
  uint64_t a = 0, b = 0;
};
Step read(json::Reader& r, Pair& p) {
  return r.tuple(2, [&](size_t i) { return r.u64(i == 0 ? p.a : p.b); });
}
struct List {
  std::vector<uint64_t> items;
};
Step read(json::Reader& r, List& l) {
  return r.list([&](size_t) { return r.u64(l.items.emplace_back()); });
}
// A value of any shape under an unknown key of a record.
struct Skipped {
  // Read exactly as a Ref, so the messages speak of struct Ref.
  Ref ref;
};
Step read(json::Reader& r, Skipped& s) { return read(r, s.ref); }

template <class T>
T parsed(std::string_view text) {
  // For texts that must read. A fault is recorded with EXPECT, because the ASSERT macros cannot be
  // used in a function that returns a value; the caller then goes on with whatever was filled in
  // before the fault.
  json::Reader r(text);
  T value{};
  Step st = read(r, value);
  if (st) st = r.end();
  EXPECT_TRUE(st.ok()) << text << ": " << r.error();
  return value;
}

// A plain function pointer lets one table mix result types: each row names its own instance of
// outcome, and they share one signature.
struct Case {
  std::string (*read)(std::string_view);
  std::string text;
  std::string want;
};

// Each text is read as it is, and again followed by more white space than
// any step of the reader looks ahead, where the steps read without testing
// for the text's end: a fault other than at the end is placed alike.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.text), c.want) << c.text;
    // Faults at the end of the text are left out because added spaces move that end: "[1," fails
    // at column 3, but with 40 spaces after it the end lies at column 43. In an open string the
    // spaces would even become content.
    if (c.want.find("EOF") == std::string::npos) {
      EXPECT_EQ(c.read(c.text + std::string(40, ' ')), c.want) << c.text << " with room after it";
    }
  }
}

// ---- Syntax

TEST(JsonRead, SyntaxErrors) {
  check({
      {outcome<Skipped>, "", "EOF while parsing a value at line 1 column 0"},
      {outcome<Skipped>, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {outcome<List>, "[1, 2", "EOF while parsing a list at line 1 column 5"},
      {outcome<List>, "[", "EOF while parsing a list at line 1 column 1"},
      {outcome<List>, "[1,", "EOF while parsing a value at line 1 column 3"},
      {outcome<Skipped>, R"({"base": 1)", "EOF while parsing an object at line 1 column 10"},
      {outcome<Skipped>, R"({"base")", "EOF while parsing an object at line 1 column 7"},
      {outcome<Skipped>, R"({"base":)", "EOF while parsing a value at line 1 column 8"},
      {outcome<Skipped>, R"({"base": 1,)", "EOF while parsing a value at line 1 column 11"},
      {outcome<std::string>, R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {outcome<std::string>, R"("abc\)", "EOF while parsing a string at line 1 column 5"},
      {outcome<std::string>, R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {outcome<Skipped>, R"({"base" 1})", "expected `:` at line 1 column 9"},
      {outcome<List>, "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {outcome<Skipped>, R"({"base": 1 "count": 2})", "expected `,` or `}` at line 1 column 12"},
      {outcome<Plain>, "nul", "EOF while parsing a value at line 1 column 3"},
      {outcome<Plain>, "nulL", "expected ident at line 1 column 4"},
      {outcome<bool>, "tru", "EOF while parsing a value at line 1 column 3"},
      {outcome<bool>, "fals e", "expected ident at line 1 column 5"},
      {outcome<Skipped>, "{\"x\": True}", "expected value at line 1 column 7"},
      {outcome<List>, "[1, ]", "trailing comma at line 1 column 5"},
      {outcome<Skipped>, R"({"base": 1, })", "trailing comma at line 1 column 13"},
      {outcome<List>, "[,1]", "expected value at line 1 column 2"},
      {outcome<Skipped>, "{'base': 1}", "key must be a string at line 1 column 2"},
      {outcome<Skipped>, R"({"base": 1, 2: 3})", "key must be a string at line 1 column 13"},
      {outcome<Plain>, "01", "invalid number at line 1 column 2"},
      {outcome<Plain>, "-", "EOF while parsing a value at line 1 column 1"},
      {outcome<Plain>, "-x", "invalid number at line 1 column 2"},
      {outcome<Plain>, "1.", "EOF while parsing a value at line 1 column 2"},
      {outcome<Plain>, "1.e5", "invalid number at line 1 column 3"},
      {outcome<Plain>, "1e", "EOF while parsing a value at line 1 column 2"},
      {outcome<Plain>, "1e+x", "invalid number at line 1 column 4"},
      {outcome<Plain>, "+1", "expected value at line 1 column 1"},
      {outcome<Plain>, ".5", "expected value at line 1 column 1"},
      {outcome<Plain>, "1e400", "number out of range at line 1 column 5"},
      {outcome<Plain>, "-1e400", "number out of range at line 1 column 6"},
      {outcome<std::string>, R"("a\qb")", "invalid escape at line 1 column 4"},
      {outcome<std::string>, R"("\u12g4")", "invalid escape at line 1 column 6"},
      {outcome<std::string>, R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {outcome<std::string>, R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {outcome<std::string>, R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {outcome<std::string>, R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {outcome<std::string>, "\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {outcome<std::string>, "\"a\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
      {outcome<std::string>, "\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {outcome<std::string>, "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {outcome<Skipped>, R"({"base": 1, "count": 2} x)", "trailing characters at line 1 column 25"},
      {outcome<Skipped>, "{\"base\": 1, \"count\": 2}\n \n  ,", "trailing characters at line 3 column 3"},
      {outcome<Plain>, "1 2", "trailing characters at line 1 column 3"},
  });
}

// ---- Content

TEST(JsonRead, WrongTypesDescribeWhatTheyFound) {
  // A scalar is read to its end before it is refused, so null is placed at column 4. An array or
  // object is refused before its bracket is taken: " [1]" gives column 1 and "{}" column 0.
  // Numbers are shown from their value, not their spelling: 2.50 becomes `2.5` and 1E21 becomes
  // `1e+21`.
  check({
      {outcome<Skipped>, "null", "invalid type: null, expected struct Ref at line 1 column 4"},
      {outcome<Skipped>, " true", "invalid type: boolean `true`, expected struct Ref at line 1 column 5"},
      {outcome<Skipped>, "false", "invalid type: boolean `false`, expected struct Ref at line 1 column 5"},
      {outcome<Skipped>, "17", "invalid type: integer `17`, expected struct Ref at line 1 column 2"},
      {outcome<Skipped>, "-17", "invalid type: integer `-17`, expected struct Ref at line 1 column 3"},
      {outcome<Skipped>, "2.50", "invalid type: floating point `2.5`, expected struct Ref at line 1 column 4"},
      {outcome<Skipped>, "1E21", "invalid type: floating point `1e+21`, expected struct Ref at line 1 column 4"},
      {outcome<Skipped>, R"("a\"b\\c\n\u0001\u007f\u0085")",
       R"(invalid type: string "a\"b\\c\n\u{1}\u{7f}\u{85}", expected struct Ref at line 1 column 29)"},
      {outcome<std::string>, " [1]", "invalid type: sequence, expected a string at line 1 column 1"},
      {outcome<std::string>, "{}", "invalid type: map, expected a string at line 1 column 0"},
      {outcome<bool>, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {outcome<List>, "null", "invalid type: null, expected a sequence at line 1 column 4"},
      {outcome<List>, "{\"a\": 1}", "invalid type: map, expected a sequence at line 1 column 0"},
      {outcome<Pair>, "7", "invalid type: integer `7`, expected a tuple of size 2 at line 1 column 1"},
      {outcome<Plain>, "null", "invalid type: null, expected f64 at line 1 column 4"},
      {outcome<Plain>, R"("1.5")", R"(invalid type: string "1.5", expected f64 at line 1 column 5)"},
      {outcome<Expr>, R"({"Add": {"a": 1}})", "invalid type: map, expected tuple variant Expr::Add at line 1 column 8"},
      {outcome<Expr>, R"({"Hold": 5})", "invalid type: integer `5`, expected struct variant Expr::Hold at line 1 column 10"},
      {outcome<Expr>, R"({"End": 0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
      {outcome<Expr>, R"({"End": []})", "invalid type: sequence, expected unit at line 1 column 8"},
  });
}

TEST(JsonRead, Integers) {
  // Two messages tell two cases apart. An integer that fits 64 bits but not the target is an
  // "invalid value", such as -1 for u64. One outside the 64-bit ranges counts as floating point
  // and is an "invalid type": this begins at 18446744073709551616 above and -9223372036854775809
  // below. A fraction, an exponent or the sign of -0 also makes a number floating point, whatever
  // its value, so 8.0 is no usize.
  check({
      {outcome<uint64_t>, "18446744073709551615", "ok"},
      {outcome<uint64_t>, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
      {outcome<uint64_t>, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {outcome<uint64_t>, "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20"},
      {outcome<uint64_t>, "-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e+18`, expected u64 at line 1 column 20"},
      {outcome<uint64_t>, "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {outcome<uint64_t>, "0", "ok"},
      {outcome<uint64_t>, "9999999999999999999", "ok"},
      {outcome<uint64_t>, "12345678901234567890", "ok"},
      {outcome<uint64_t>, "01", "invalid number at line 1 column 2"},
      {outcome<uint64_t>, "7x", "trailing characters at line 1 column 2"},
      {outcome<uint64_t>, "7E1", "invalid type: floating point `70.0`, expected u64 at line 1 column 3"},
      {outcome<uint64_t>, "1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {outcome<uint64_t>, "1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {outcome<uint64_t>, "1e400", "number out of range at line 1 column 5"},
      {outcome<uint64_t>, "null", "invalid type: null, expected u64 at line 1 column 4"},
      {outcome<uint32_t>, "4294967295", "ok"},
      {outcome<uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {outcome<uint32_t>, "14.0", "invalid type: floating point `14.0`, expected u32 at line 1 column 4"},
      {outcome<uint32_t>, R"("14")", R"(invalid type: string "14", expected u32 at line 1 column 4)"},
      {outcome<Usize>, "-1", "invalid value: integer `-1`, expected usize at line 1 column 2"},
      {outcome<Usize>, "8.0", "invalid type: floating point `8.0`, expected usize at line 1 column 3"},
  });
  // The largest values have 20 digits, and so does the first one that overflows, so the digit
  // count alone cannot decide whether a number fits. The digits are followed in turn by a comma, a
  // space and the closing bracket.
  EXPECT_EQ(parsed<List>("[0, 7,42 , 9999999999999999999, 12345678901234567890, 18446744073709551615]").items,
            (std::vector<uint64_t>{0, 7, 42, 9999999999999999999u, 12345678901234567890u, 18446744073709551615u}));
}

TEST(JsonRead, Reals) {
  // A real is a number or one of two exact strings. Another JSON type is refused only after the
  // whole value was read, hence column 8 for "[1, [2]]"; a syntax fault inside the value comes
  // first, so "[1,]" reports its trailing comma instead.
  check({
      {outcome<Real>, R"("inf")", "ok"},
      {outcome<Real>, R"("-inf")", "ok"},
      {outcome<Real>, R"("Infinity")", R"(expected a number, "inf" or "-inf", found "Infinity" at line 1 column 10)"},
      {outcome<Real>, R"("nan")", R"(expected a number, "inf" or "-inf", found "nan" at line 1 column 5)"},
      {outcome<Real>, "true", "data did not match any variant of untagged enum Real at line 1 column 4"},
      {outcome<Real>, "null", "data did not match any variant of untagged enum Real at line 1 column 4"},
      {outcome<Real>, "[1, [2]]", "data did not match any variant of untagged enum Real at line 1 column 8"},
      {outcome<Real>, R"({"a": 1})", "data did not match any variant of untagged enum Real at line 1 column 8"},
      {outcome<Real>, "[1,]", "trailing comma at line 1 column 4"},
      {outcome<Real>, "1e400", "number out of range at line 1 column 5"},
      {outcome<Real>, "x", "expected value at line 1 column 1"},
  });
  EXPECT_EQ(parsed<Real>(R"("inf")").v, std::numeric_limits<double>::infinity());
  EXPECT_EQ(parsed<Real>(R"("-inf")").v, -std::numeric_limits<double>::infinity());
  // The escape stands for the letter i: the string is compared after decoding, not as it is spelt.
  EXPECT_EQ(parsed<Real>(R"("\u0069nf")").v, std::numeric_limits<double>::infinity());
  EXPECT_EQ(parsed<Real>("100").v, 100.0);
  EXPECT_EQ(parsed<Plain>("-7").v, -7.0);
  // Too small a number reads as zero, although too large a one, such as 1e400, is refused.
  EXPECT_EQ(parsed<Plain>("1e-400").v, 0.0);
  EXPECT_TRUE(std::signbit(parsed<Plain>("-0.0").v));
  // Written without a point, -0 still has to keep its sign as a double, which an integer
  // conversion on the way would lose.
  EXPECT_TRUE(std::signbit(parsed<Real>("-0").v));
  EXPECT_EQ(parsed<Plain>("5e-324").v, 5e-324);
  EXPECT_EQ(parsed<Plain>("2.4703282292062328e-324").v, 5e-324);  // just above half: rounds up
  EXPECT_EQ(parsed<Plain>("1.7976931348623157e308").v, 1.7976931348623157e308);
}

TEST(JsonRead, Enumerations) {
  // A unit variant may also be written as an object with one key whose value is null. A second key
  // is refused at the comma, column 13 in the case with Red and Blue, because only a closing brace
  // may stand there. In `Add` a third element fails where it begins, whereas a comma with nothing
  // after it is a trailing comma.
  check({
      {outcome<Color>, R"("Green")", "ok"},
      {outcome<Color>, R"({"Green": null})", "ok"},
      {outcome<Color>, R"("\u0047reen")", "ok"},
      {outcome<Color>, R"("green")", "unknown variant `green`, expected one of `Red`, `Green`, `Blue` at line 1 column 7"},
      {outcome<Color>, R"("Green ")", "unknown variant `Green `, expected one of `Red`, `Green`, `Blue` at line 1 column 8"},
      {outcome<Side>, R"({"workload": null})",
       "unknown variant `workload`, expected `Workload` or `Server` at line 1 column 11"},
      {outcome<Color>, R"({"Green": 0})", "invalid type: integer `0`, expected unit at line 1 column 11"},
      {outcome<Color>, "{}", "expected value at line 1 column 2"},
      {outcome<Color>, "{", "EOF while parsing an object at line 1 column 1"},
      {outcome<Color>, "{1: null}", "key must be a string at line 1 column 2"},
      {outcome<Color>, R"({"Red": null, "Blue": null})", "expected value at line 1 column 13"},
      {outcome<Color>, R"({"Red": null)", "EOF while parsing an object at line 1 column 12"},
      {outcome<Color>, R"({"Red" null})", "expected `:` at line 1 column 8"},
      {outcome<Color>, "3", "expected value at line 1 column 1"},
      {outcome<Color>, "[]", "expected value at line 1 column 1"},
      {outcome<Expr>, R"("Num")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {outcome<Expr>, R"("Add")", "invalid type: unit variant, expected tuple variant at line 1 column 5"},
      {outcome<Expr>, R"("Hold")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {outcome<Expr>, R"("Stop")",
       "unknown variant `Stop`, expected one of `End`, `Num`, `Neg`, `At`, `Paint`, `Add`, `Hold` at line 1 column 6"},
      {outcome<Expr>, "5", "expected value at line 1 column 1"},
      {outcome<Expr>, R"({"Add": [{"Num": 1}]})",
       "invalid length 1, expected tuple variant Expr::Add with 2 elements at line 1 column 20"},
      {outcome<Expr>, R"({"Add": ["End", "End", "End"]})", "trailing characters at line 1 column 24"},
      {outcome<Expr>, R"({"Add": ["End", "End",]})", "trailing comma at line 1 column 23"},
      {outcome<Expr>, R"({"Add": ["End", "End"], "Num": 1})", "expected value at line 1 column 23"},
      {outcome<Expr>, R"({"Num": 1, "Num": 2})", "expected value at line 1 column 10"},
  });
}

TEST(JsonRead, Records) {
  check({
      {outcome<Ref>, R"({"base": 1, "count": 2, "index": null})", "ok"},
      {outcome<Ref>, R"({"count": 2, "base": 1, "note": [1, {"x": [true]}]})", "ok"},
      {outcome<Ref>, R"([1, 2, null])", "ok"},
      {outcome<Ref>, R"({"count": 2})", "missing field `base` at line 1 column 12"},
      {outcome<Ref>, "{}", "missing field `base` at line 1 column 2"},
      {outcome<Ref>, "{\n  \"base\": 1\n}", "missing field `count` at line 3 column 1"},
      {outcome<Ref>, R"({"base": 1, "base": 2})", "duplicate field `base` at line 1 column 18"},
      {outcome<Ref>, R"({"base": 1, "\u0062ase": 2})", "duplicate field `base` at line 1 column 23"},
      {outcome<Ref>, R"([1, 2])", "invalid length 2, expected struct Ref with 3 elements at line 1 column 6"},
      {outcome<Ref>, R"([])", "invalid length 0, expected struct Ref with 3 elements at line 1 column 2"},
      {outcome<Ref>, R"([1, 2, null, 4])", "trailing characters at line 1 column 14"},
      {outcome<Ref>, R"([1, 2, null,])", "trailing comma at line 1 column 13"},
      {outcome<Ref>, R"([1, 2, null)", "EOF while parsing a list at line 1 column 11"},
      {outcome<Ref>, R"("Ref")", R"(invalid type: string "Ref", expected struct Ref at line 1 column 5)"},
      {outcome<Ref>, R"({"base": 1, "count": 2, "index": "nan"})",
       R"(expected a number, "inf" or "-inf", found "nan" at line 1 column 38)"},
      {outcome<Ref>, R"({"base": 1, "count": -2})", "invalid value: integer `-2`, expected usize at line 1 column 23"},
      // A skipped value must still be well-formed JSON.
      {outcome<Ref>, R"({"base": 1, "count": 2, "note": [1 2]})", "expected `,` or `]` at line 1 column 36"},
      {outcome<Ref>, R"({"base": 1, "count": 2, "note": {"a" 1}})", "expected `:` at line 1 column 38"},
      {outcome<Ref>, R"({"base": 1, "count": 2, "note": [1,]})", "trailing comma at line 1 column 36"},
  });
  // The extra parentheses keep the commas between the braces from splitting the macro's arguments.
  // These two lines show that an object goes by its keys, while an array goes by the order of
  // kRefFields.
  EXPECT_EQ(parsed<Ref>(R"({"count": 4, "base": 2})"), (Ref{2, 4, std::nullopt}));
  EXPECT_EQ(parsed<Ref>(R"([2, 4, "-inf"])"), (Ref{2, 4, -std::numeric_limits<double>::infinity()}));
}

// The struct variant: keys that may be left out of the object, and the array
// form, whose missing values may only be those at the end that are omitted
// when written.
TEST(JsonRead, StructVariants) {
  // The text put before the payload is 9 bytes long, so a fault at byte n of the payload has
  // column 9 + n: {"body": 3} closes at its byte 11, which gives column 20.
  auto hold = [](std::string_view payload) { return "{\"Hold\": " + std::string(payload) + "}"; };
  // In an array that stops early the omittable slots are passed over, and the length reported is
  // the first slot that may not be left out. `[[], null, 1, null]` has four values, but slot 4,
  // `prefix`, is omittable, so the fault names slot 5, `lease`: "invalid length 5". With three
  // values the fault is at slot 3, `cache`, which is optional but not omittable.
  check({
      {outcome<Expr>, hold(R"({"pools": [1], "body": 3})"), "ok"},
      {outcome<Expr>, hold(R"({"body": 3})"), "missing field `pools` at line 1 column 20"},
      {outcome<Expr>, hold(R"({"pools": []})"), "missing field `body` at line 1 column 22"},
      {outcome<Expr>, hold(R"({})"), "missing field `pools` at line 1 column 11"},
      {outcome<Expr>, hold(R"({"pools": [], "body": 1, "pools": []})"), "duplicate field `pools` at line 1 column 41"},
      {outcome<Expr>, hold(R"({"pools": [], "body": 1, "also": null})"),
       "invalid type: null, expected a sequence at line 1 column 46"},
      {outcome<Expr>, hold(R"({"pools": [], "body": 1, "lease": [1]})"),
       "invalid length 1, expected a tuple of size 2 at line 1 column 46"},
      {outcome<Expr>, hold(R"({"pools": [], "body": 1, "lease": [1, 2, 3]})"),
       "trailing characters at line 1 column 51"},
      {outcome<Expr>, hold(R"({"pools": [], "body": 1, "lease": [1, null]})"),
       "invalid type: null, expected f64 at line 1 column 51"},
      {outcome<Expr>, hold(R"({"pools": [], "body": 1, "prefix": [["red", 1]]})"),
       "unknown variant `red`, expected one of `Red`, `Green`, `Blue` at line 1 column 51"},
      {outcome<Expr>, hold(R"([[], null, 1, null, null, null])"), "ok"},
      {outcome<Expr>, hold(R"([[], null, 1, null, null, null, ["a"], true])"), "ok"},
      {outcome<Expr>, hold(R"([[], null, 1, null])"),
       "invalid length 5, expected struct variant Expr::Hold with 8 elements at line 1 column 28"},
      {outcome<Expr>, hold(R"([[], null, 1, null, []])"),
       "invalid length 5, expected struct variant Expr::Hold with 8 elements at line 1 column 32"},
      {outcome<Expr>, hold(R"([[], null, 1])"),
       "invalid length 3, expected struct variant Expr::Hold with 8 elements at line 1 column 22"},
      {outcome<Expr>, hold(R"([[], null, 1, null, null, null, [], false, 9])"),
       "trailing characters at line 1 column 53"},
  });
  Expr e = parsed<Expr>(hold(R"({"body": 3, "on": true, "pools": [1, 2], "extra": {"x": null}})"));
  // Must stop the test on a mismatch, because hold[0] below exists only for this kind.
  ASSERT_EQ(e.kind, Expr::Hold);
  const Hold& h = e.hold[0];
  EXPECT_EQ(h.pools, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(h.body, 3u);
  EXPECT_TRUE(h.on);
  EXPECT_TRUE(h.reuse.empty());
  EXPECT_FALSE(h.cache || h.prefix || h.lease);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// Nesting: 127 arrays and objects may be open at once; the 128th fails at its
// opening bracket. Each newtype level of an expression opens one object, each
// tuple level an object and an array; skipped values count alike.
TEST(JsonRead, NestingLimit) {
  // Each text is built to open a known number of brackets: one per level for negs, two per level
  // for adds, and for noted the given number of arrays plus the record's own brace.
  auto negs = [](int n) { return repeat("{\"Neg\":", n) + "\"End\"" + repeat("}", n); };
  auto adds = [](int n) { return repeat("{\"Add\":[\"End\",", n) + "\"End\"" + repeat("]}", n); };
  auto noted = [](int arrays) {
    return std::string("{\"base\":1,\"count\":1,\"note\":") + repeat("[", arrays) + repeat("]", arrays) + "}";
  };
  const std::string at_column = "recursion limit exceeded at line 1 column ";
  // These widths turn a depth into a column. For two levels of Neg and 63 of Add the 128th bracket
  // is the array of the last Add, after 2 * 7 + 62 * 14 bytes and at byte 8 of its own level's
  // text: column 890. A change to the text built above must be matched here.
  const int neg = 7, add = 14, head = 27;  // the text that opens one level, and the record's head
  // The 63 levels of Add open 126 brackets, so one Neg around them reaches 127 and still reads,
  // and a second one goes over. In the noted texts the record's brace counts as well, so 126
  // arrays fit and the 127th is refused.
  check({
      {outcome<Expr>, negs(127), "ok"},
      {outcome<Expr>, negs(128), at_column + std::to_string(127 * neg + 1)},
      {outcome<Expr>, adds(63), "ok"},
      {outcome<Expr>, repeat("{\"Neg\":", 1) + adds(63) + "}", "ok"},
      {outcome<Expr>, repeat("{\"Neg\":", 2) + adds(63) + "}}", at_column + std::to_string(2 * neg + 62 * add + 8)},
      {outcome<Skipped>, noted(126), "ok"},
      {outcome<Skipped>, noted(127), at_column + std::to_string(head + 127)},
      {outcome<Real>, repeat("[", 127) + repeat("]", 127),
       "data did not match any variant of untagged enum Real at line 1 column 254"},
      {outcome<Real>, repeat("[", 128) + repeat("]", 128), at_column + "128"},
  });
  // Far deeper text is refused, not followed: the reader's stack stays small.
  EXPECT_EQ(outcome<Expr>(negs(100000)), at_column + std::to_string(127 * neg + 1));
  EXPECT_EQ(outcome<Real>(repeat("[", 1000000)), at_column + "128");
}

// ---- Where faults are placed in the pretty form and around it

// " at line {} column {}" for byte position p of a text: one more than the
// line feeds before p, and the bytes from the last of them up to p.
std::string at(std::string_view text, size_t p) {
  // p is one past the offending byte, so that byte belongs to the text looked at. For a string
  // holding a, a line feed and b, p = 3 covers the line feed at index 2: the line is 2 and the
  // column 3 - 2 - 1 = 0. Without a line feed before it, the column is p itself.
  const std::string_view before = text.substr(0, p);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t last = before.rfind('\n');
  const size_t column = last == std::string_view::npos ? p : p - last - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Runs of white space of every length to beyond two blocks of sixteen bytes,
// led as the pretty form's indentation is (a line break) and otherwise,
// between tokens, before a fault and at the end of the text.
TEST(JsonRead, WhiteSpaceRunsOfEveryLength) {
  for (const std::string lead : {"\n", " ", "\r\n", "\n\t", "\t", ""}) {
    for (size_t k = 0; k <= 40; ++k) {
      for (const std::string tail : {"", "\n", "\t"}) {
        // The run is a lead, 0 to 40 spaces and a tail, so that a byte other than a space can fall
        // at each distance from the start. With an empty lead and tail and k = 0 it is empty.
        const std::string run = lead + std::string(k, ' ') + tail;
        SCOPED_TRACE(testing::Message() << "run " << testing::PrintToString(run));
        EXPECT_EQ(parsed<List>("[" + run + "1," + run + "2" + run + "]" + run).items,
                  (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(parsed<Ref>("{" + run + "\"base\": 1," + run + "\"count\"" + run + ":" + run + "2" + run + "}"),
                  (Ref{1, 2, std::nullopt}));
        EXPECT_EQ(parsed<Expr>("{" + run + "\"Neg\":" + run + "\"End\"" + run + "}").kind, Expr::Neg);
        // The faults below need white space that separates tokens: without it "[1" and "2]" would
        // join to [12], which reads well.
        if (run.empty()) continue;
        // Builds the expected message from the text itself, since the run's length and line feeds
        // change with each round. p is the index of the offending byte plus one, or the size of
        // the text for a fault at its end.
        const auto fault = [](std::string_view text, std::string_view what, size_t p) {
          return std::string(what) + at(text, p);
        };
        std::string t = "[1," + run + "x]";
        EXPECT_EQ(outcome<List>(t), fault(t, "expected value", t.find('x') + 1));
        t = "[1," + run;
        EXPECT_EQ(outcome<List>(t), fault(t, "EOF while parsing a value", t.size()));
        t = "[1" + run + "2]";
        EXPECT_EQ(outcome<List>(t), fault(t, "expected `,` or `]`", t.find('2') + 1));
        t = "[1" + run;
        EXPECT_EQ(outcome<List>(t), fault(t, "EOF while parsing a list", t.size()));
        t = "{\"base\": 1," + run + "}";
        EXPECT_EQ(outcome<Ref>(t), fault(t, "trailing comma", t.size()));
        t = "{\"base\": 1" + run + "\"count\": 2}";
        // Searched for with its opening quote, as that quote is the byte where a comma or a brace
        // was expected.
        EXPECT_EQ(outcome<Ref>(t), fault(t, "expected `,` or `}`", t.find("\"count") + 1));
        t = "{\"base\":" + run;
        EXPECT_EQ(outcome<Ref>(t), fault(t, "EOF while parsing a value", t.size()));
        t = "{\"base\"" + run;
        EXPECT_EQ(outcome<Ref>(t), fault(t, "EOF while parsing an object", t.size()));
        t = "{" + run + "\"Neg\":" + run + "\"End\"" + run;
        EXPECT_EQ(outcome<Expr>(t), fault(t, "EOF while parsing an object", t.size()));
        // The x is the last byte, so the size of the text is its place. After the only key of a
        // variant anything but a closing brace gives "expected value"; after a complete value, as
        // in the next case, it counts as trailing characters.
        t = "{" + run + "\"Neg\":" + run + "\"End\"" + run + "x";
        EXPECT_EQ(outcome<Expr>(t), fault(t, "expected value", t.size()));
        t = "\"Red\"" + run + "x";
        EXPECT_EQ(outcome<Color>(t), fault(t, "trailing characters", t.size()));
        EXPECT_EQ(outcome<Color>("\"Red\"" + run), "ok");
      }
    }
  }
}

// The pretty form's comma, line break and indentation, which a reader may
// pass at once where enough text follows, and text that differs from it
// there: a carriage return, a tab, no indentation, an indentation too long
// to be measured at once, a space before the line break, or a closing or a
// value that may not follow. Each text ends in more white space than any
// step looks ahead, and reads as the same text read where no step may look
// ahead does: the same value, or the same fault at the same place.
TEST(JsonRead, PrettyLineBreaksAndTextThatDiffers) {
  const std::string room(40, ' ');
  // The two long indentations give runs of 32 and 33 bytes with their line feed, one on each side
  // of two blocks of sixteen.
  const std::vector<std::string> runs = {"\n",     "\n  ", "\r\n  ", "\n\t", "\n  \t", "\n" + std::string(31, ' '),
                                        "\n" + std::string(32, ' '), " \n  ", "\n\n  ", ""};
  for (const std::string& run : runs) {
    SCOPED_TRACE(testing::Message() << "run " << testing::PrintToString(run));
    EXPECT_EQ(parsed<List>("[" + run + "1," + run + "2" + run + "]" + room).items, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(parsed<Ref>("{" + run + "\"base\": 1," + run + "\"count\": 2" + run + "}" + room),
              (Ref{1, 2, std::nullopt}));
    EXPECT_EQ(parsed<Expr>("{" + run + "\"Add\": [" + run + "\"End\"," + run + "{" + run + "\"Num\": 2" + run + "}" +
                           run + "]" + run + "}" + room)
                  .kind,
              Expr::Add);
    // As in the test above, without white space "[1" and "2]" would be a valid list.
    if (run.empty()) continue;
    const auto fault = [](std::string_view text, std::string_view what, size_t p) {
      return std::string(what) + at(text, p);
    };
    struct Fault {
      std::string (*read)(std::string_view);
      std::string text;
      std::string what;
      std::string after;  // the fault is placed just after its first instance
    };
    for (const Fault& f : std::vector<Fault>{
             {outcome<List>, "[1," + run + "]", "trailing comma", "]"},
             {outcome<List>, "[1," + run + "x]", "expected value", "x"},
             {outcome<List>, "[" + run + ",1]", "expected value", ","},
             {outcome<List>, "[1" + run + "2]", "expected `,` or `]`", "2"},
             {outcome<Ref>, "{\"base\": 1," + run + "}", "trailing comma", "}"},
             {outcome<Ref>, "{\"base\": 1," + run + "2: 3}", "key must be a string", "2:"},
             {outcome<Ref>, "{" + run + "2: 3}", "key must be a string", "2:"},
             {outcome<Ref>, "{" + run + ",\"base\": 1}", "key must be a string", ","},
             {outcome<Ref>, "{\"base\": 1" + run + "\"count\": 2}", "expected `,` or `}`", "\"count"},
             {outcome<Expr>, "{" + run + "}", "expected value", "}"},
             {outcome<Expr>, "{" + run + "\"Add\": [\"End\"," + run + "]}", "trailing comma", "]"},
         }) {
      // `find` returns the first match, so `after` must not occur earlier in the text. That is why
      // the row with the missing comma searches for the quote together with count: a quote alone
      // would match the one that opens base.
      const std::string want = fault(f.text, f.what, f.text.find(f.after) + 1);
      EXPECT_EQ(f.read(f.text), want) << f.text;
      // The expected place is still taken from the text without the room, because what is added
      // after the fault must not move it.
      EXPECT_EQ(f.read(f.text + room), want) << f.text << " with room after it";
    }
  }
}

// A record's keys where a reader may take the key it expects next as it
// stands, with its quotes and colon, and where that key is another, spelt
// otherwise, given twice, cut off or too long to be taken so.
TEST(JsonRead, KeysWhereTheyStand) {
  // Near misses such as "counts", "coun" and "Count" are unknown keys and are skipped, so the
  // fault appears only at the closing brace as a missing field. The repeat test comes before the
  // colon is looked for: a text that ends right after a second "index" reports the duplicate, not
  // the end of the text, while a first "count" cut off there reports the end.
  check({
      {outcome<Ref>, "{\n  \"base\": 1,\n  \"count\": 2,\n  \"index\": null\n}", "ok"},
      {outcome<Ref>, R"({"count": 1, "base": 2, "count": 3})", "duplicate field `count` at line 1 column 31"},
      {outcome<Ref>, R"({"base": 1, "count": 2, "count": 3})", "duplicate field `count` at line 1 column 31"},
      {outcome<Ref>, "{\n  \"base\": 1,\n  \"base\": 2\n}", "duplicate field `base` at line 3 column 8"},
      {outcome<Ref>, R"({"base": 1, "bas": 2, "count": 3})", "ok"},
      {outcome<Ref>, R"({"base": 1, "counts": 2, "count_": 3, "coun": 4})", "missing field `count` at line 1 column 48"},
      {outcome<Ref>, R"({"base": 1, "Count": 2})", "missing field `count` at line 1 column 23"},
      {outcome<Ref>, R"({"base": 1, "c\u006funt": 2})", "ok"},
      {outcome<Ref>, R"({"base": 1, "c\u006funt": 2, "count": 3})", "duplicate field `count` at line 1 column 36"},
      {outcome<Ref>, "{\"base\" : 1, \"count\"\n: 2}", "ok"},
      {outcome<Ref>, R"({"base":1,"count":2})", "ok"},
      {outcome<Ref>, R"({"base": 1, "count" 2})", "expected `:` at line 1 column 21"},
      {outcome<Ref>, R"({"base": 1, "count";2})", "expected `:` at line 1 column 20"},
      {outcome<Ref>, R"({"base": 1, "count": 2, "index": 3, "index")", "duplicate field `index` at line 1 column 43"},
      {outcome<Ref>, R"({"base": 1, "count")", "EOF while parsing an object at line 1 column 19"},
      {outcome<Ref>, R"({"base": 1, "count":)", "EOF while parsing a value at line 1 column 20"},
      {outcome<Ref>, R"({"base": 1, "count)", "EOF while parsing a string at line 1 column 18"},
      {outcome<Ref>, "{\"base\": 1, \"co\nunt\": 2}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {outcome<Ref>, "{\"base\": 1, \"count\xff\": 2}", "invalid unicode code point at line 1 column 19"},
      {outcome<Long>, R"({"thirteen_byte": 1, "fourteen_bytes": 2})", "ok"},
      {outcome<Long>, "{\n  \"thirteen_byte\": 1,\n  \"c\": 3,\n  \"fourteen_bytes\": 2\n}", "ok"},
      {outcome<Long>, R"({"fourteen_bytes": 2, "thirteen_byte": 1, "fourteen_bytes": 2})",
       "duplicate field `fourteen_bytes` at line 1 column 58"},
      {outcome<Long>, R"({"thirteen_byte": 1, "c": 3, "thirteen_byte": 1})", "duplicate field `thirteen_byte` at line 1 column 44"},
      {outcome<Long>, R"({"thirteen_bytes": 1, "fourteen_byte": 2})", "missing field `thirteen_byte` at line 1 column 41"},
      {outcome<Long>, R"({"thirteen_byte": 1, "fourteen_byte": 2})", "missing field `fourteen_bytes` at line 1 column 40"},
      {outcome<Long>, R"({"c": 1})", "missing field `thirteen_byte` at line 1 column 8"},
      {outcome<Long>, R"({"thirteen_byte": 1, "fourteen_bytes")", "EOF while parsing an object at line 1 column 37"},
      {outcome<Ref>, R"({"count": 2, "index": 3, "count": 4, "base": 1})", "duplicate field `count` at line 1 column 32"},
      {outcome<Ref>, R"({"index": 3, "count": 2, "index": 4, "base": 1})", "duplicate field `index` at line 1 column 32"},
      {outcome<Ref>, R"({"index": 3, "count": 2})", "missing field `base` at line 1 column 24"},
      {outcome<Ref>, R"({"index": 3, "counts": 2, "base": 1})", "missing field `count` at line 1 column 36"},
      {outcome<Ref>, R"({"index": 3, "count")", "EOF while parsing an object at line 1 column 20"},
  });
  // Keys given out of order, those before them left out or given after:
  // each value lands in its own key.
  EXPECT_EQ(parsed<Ref>("{\n  \"index\": 2.5,\n  \"count\": 2,\n  \"base\": 1\n}"), (Ref{1, 2, 2.5}));
  EXPECT_EQ(parsed<Ref>(R"({"count": 2, "index": 2.5, "base": 1})"), (Ref{1, 2, 2.5}));
  EXPECT_EQ(parsed<Ref>(R"({"count": 2, "base": 1, "index": null})"), (Ref{1, 2, std::nullopt}));
  // The order of the keys is here neither that of the table nor that of the members;
  // "fourteen_bytes" has to arrive in b, the second member.
  EXPECT_EQ(parsed<Long>("{\n  \"c\": 3,\n  \"fourteen_bytes\": 2,\n  \"thirteen_byte\": 1\n}"), (Long{1, 2, 3}));
}

// The string a text holds, read as a text.
std::string string_of(std::string_view text) {
  // Does what parsed does, for a type that has no read overload to call.
  json::Reader r(text);
  std::string out;
  Step st = r.string(out);
  if (st) st = r.end();
  EXPECT_TRUE(st.ok()) << text << ": " << r.error();
  return out;
}

// Names of every length to beyond sixteen bytes, at the end of the text and
// before more of it, read as variant names, as keys and as texts: known,
// unknown, holding an escape, a control character or a byte of a multi-byte
// character.
TEST(JsonRead, NamesOfEveryLength) {
  const std::string colors = ", expected one of `Red`, `Green`, `Blue`";
  for (size_t n = 1; n <= 20; ++n) {
    const std::string name(n, 'a');
    std::string t = "\"" + name + "\"";
    // The name is refused once it is complete, at its closing quote: the last byte of the bare
    // form, and byte n + 3 of the object form, after a brace, a quote and n letters.
    EXPECT_EQ(outcome<Color>(t), "unknown variant `" + name + "`" + colors + at(t, t.size()));
    t = "{\"" + name + "\": null}";
    EXPECT_EQ(outcome<Color>(t), "unknown variant `" + name + "`" + colors + at(t, n + 3));
    t = "[\"Red\", \"" + name + "\"]";
    // Read as a pair of integers, so the first string is already the wrong type and is refused at
    // its closing quote, column 6, whatever the length of the name after it.
    EXPECT_EQ(outcome<Pair>(t), "invalid type: string \"Red\", expected u64" + at(t, 6));
    // The same name stands once as an unknown key and once inside the skipped value, so that both
    // ways of passing over a string meet each length.
    EXPECT_EQ(outcome<Ref>("{\"" + name + "\": [\"" + name + "\"], \"base\": 1, \"count\": 2}"), "ok");
    t = "{\"base\": 1, \"count\": 2, \"" + name;
    EXPECT_EQ(outcome<Ref>(t), "EOF while parsing a string" + at(t, t.size()));
    EXPECT_EQ(string_of("\"" + name + "\""), name);
    t = "\"" + name;
    EXPECT_EQ(outcome<std::string>(t), "EOF while parsing a string" + at(t, t.size()));
    for (size_t k = 0; k < n; ++k) {
      std::string spelt = name;
      // The escape stands for the letter a, so the decoded name is unchanged and the message shows
      // it without the escape. The column still counts the bytes of the text, which is five
      // longer.
      spelt.replace(k, 1, "\\u0061");
      t = "\"" + spelt + "\"";
      EXPECT_EQ(outcome<Color>(t), "unknown variant `" + name + "`" + colors + at(t, t.size()));
      EXPECT_EQ(string_of(t), name);
      std::string accented = name;
      // One character of two bytes replaces one letter. It is valid UTF-8 and must come through
      // whole, even where its two bytes would fall into different blocks.
      accented.replace(k, 1, "\xc3\xa9");
      t = "\"" + accented + "\"";
      EXPECT_EQ(outcome<Color>(t), "unknown variant `" + accented + "`" + colors + at(t, t.size()));
      EXPECT_EQ(string_of(t), accented);
      std::string broken = name;
      broken[k] = '\t';
      t = "{\"" + broken + "\": null}";
      // The control byte is at index k of the name, after a brace and a quote in the key form,
      // hence k + 3; as a bare string only the quote comes before it, hence k + 2.
      EXPECT_EQ(outcome<Color>(t),
                "control character (\\u0000-\\u001F) found while parsing a string" + at(t, k + 3));
      t = "\"" + broken + "\"";
      EXPECT_EQ(outcome<std::string>(t),
                "control character (\\u0000-\\u001F) found while parsing a string" + at(t, k + 2));
      // Takes the place of the tab set above. This byte can only continue a UTF-8 character, and
      // no first byte comes before it, so the text is invalid right there.
      broken[k] = '\x80';
      t = "\"" + broken + "\"";
      EXPECT_EQ(outcome<Color>(t), "invalid unicode code point" + at(t, k + 2));
      EXPECT_EQ(outcome<std::string>(t), "invalid unicode code point" + at(t, k + 2));
    }
  }
  check({
      {outcome<Color>, R"("Blue")", "ok"},
      {outcome<Color>, R"(["Blue"])", "expected value at line 1 column 1"},
      {outcome<Color>, R"("Blu)", "EOF while parsing a string at line 1 column 4"},
      {outcome<Color>, R"({"Blue")", "EOF while parsing an object at line 1 column 7"},
      {outcome<Color>, R"({"Blue":)", "EOF while parsing a value at line 1 column 8"},
      {outcome<Color>, R"({"Blue" : null })", "ok"},
      {outcome<Side>, R"("Workload")", "ok"},
      {outcome<Side>, "{\n  \"Server\": null\n}", "ok"},
      {outcome<Side>, R"("Workloads")", "unknown variant `Workloads`, expected `Workload` or `Server` at line 1 column 11"},
  });
}

// Variant names of one and two bytes, one the other's start, of fourteen,
// the longest found where it stands with its quotes, and fifteen, and of more
// than fifteen, one the other's start too: each read as itself, where the
// text goes on for sixteen bytes past its opening quote and where it ends
// sooner, and names that only begin or end like one of them unknown.
TEST(JsonRead, VariantNamesWhereTheyStand) {
  // Static, because the constexpr table below refers to this array and a constant expression may
  // only refer to objects of static storage. It also lets the lambda use both without a capture.
  static constexpr json::Variant kMarks[] = {{"A"},
                                             {"Ab"},
                                             {"Fourteen_bytes"},
                                             {"Fifteen_bytes_x"},
                                             {"LongerThanFifteen"},
                                             {"LongerThanFifteenToo"}};
  static constexpr json::Enum kMark{"Mark", kMarks};
  // Returns the name of the variant found or else the message, so that one string comparison
  // covers both outcomes. An index that is off by one would show as another variant's name.
  const auto mark = [](const std::string& text) -> std::string {
    json::Reader r(text);
    size_t i = 0;
    Step st = r.unit_variant(kMark, i);
    if (st) st = r.end();
    return st ? std::string(kMarks[i].name) : r.error();
  };
  const std::string marks =
      ", expected one of `A`, `Ab`, `Fourteen_bytes`, `Fifteen_bytes_x`, `LongerThanFifteen`, `LongerThanFifteenToo`";
  // The empty pad ends the text right behind the name, while the others leave bytes to read after
  // it. As the pad follows the fault, it does not change the place expected in the unknown cases.
  for (const std::string pad : {"", "                    ", "\n                  \n"}) {
    for (const std::string_view name :
         {"A", "Ab", "Fourteen_bytes", "Fifteen_bytes_x", "LongerThanFifteen", "LongerThanFifteenToo"}) {
      EXPECT_EQ(mark("\"" + std::string(name) + "\"" + pad), name) << pad.size();
      EXPECT_EQ(mark("{\"" + std::string(name) + "\": null}" + pad), name) << pad.size();
      EXPECT_EQ(mark("{\"" + std::string(name) + "\":null}" + pad), name) << pad.size();
    }
    // Each name is close to a known one: different case, one byte less or more, a space at its
    // end, or only its last byte changed, as in "LongerThanFifteenTo0". A comparison of the first
    // sixteen bytes or of the length alone would accept some of them.
    for (const std::string unknown : {"", "a", "B", "AB", "Abc", "Ab ", "Fourteen_byte", "Fourteen_bytes_",
                                      "Fifteen_bytes_", "Fifteen_bytes_xx", "LongerThanFifteenT",
                                      "LongerThanFifteenTo0", "LongerThanFifteenTooo", "LongerThanFifteen "}) {
      std::string t = "\"" + unknown + "\"" + pad;
      EXPECT_EQ(mark(t), "unknown variant `" + unknown + "`" + marks + at(t, unknown.size() + 2)) << pad.size();
      t = "{\"" + unknown + "\": null}" + pad;
      EXPECT_EQ(mark(t), "unknown variant `" + unknown + "`" + marks + at(t, unknown.size() + 3)) << pad.size();
    }
    const std::string t = "{\"Ab\"" + pad + "null}";
    // Where the colon should be stands the n of null. The text ends with the five bytes of
    // "null}", so the place one past that n is the size minus 4.
    EXPECT_EQ(mark(t), "expected `:`" + at(t, t.size() - 4)) << pad.size();
  }
}

// ---- Round trips

Expr num(double v) {
  Expr e;
  e.kind = Expr::Num;
  e.num = v;
  return e;
}

// The order of a and b is the order of the tuple's elements in the text.
Expr add(Expr a, Expr b) {
  Expr e;
  e.kind = Expr::Add;
  e.kids = {std::move(a), std::move(b)};
  return e;
}

// Covers each kind of Expr at least once, with optional fields both empty and set. NaN is left out
// on purpose: it does not equal itself and does not read back as NaN, so it has a test of its own.
std::vector<Expr> samples() {
  std::vector<Expr> out;
  out.push_back(Expr{});
  out.push_back(num(1.0));
  out.push_back(num(-0.0));
  out.push_back(num(std::numeric_limits<double>::infinity()));
  out.push_back(num(-std::numeric_limits<double>::infinity()));
  Expr at;
  at.kind = Expr::At;
  at.at = Ref{2, 4, std::nullopt};
  out.push_back(at);
  // push_back has stored a copy, so changing the object afterwards adds a second sample and leaves
  // the first as it was. The Hold samples are built in the same way.
  at.at.index = 1.5;
  out.push_back(at);
  Expr neg;
  neg.kind = Expr::Neg;
  neg.kids = {add(num(1e-7), Expr{})};
  out.push_back(neg);
  Expr paint;
  paint.kind = Expr::Paint;
  paint.color = Color::Blue;
  paint.side = Side::Server;
  paint.kids = {num(3)};
  out.push_back(paint);
  Expr hold;
  hold.kind = Expr::Hold;
  // The bare default: `prefix`, `also` and `on` are not written at all, and reading has to restore
  // them from the defaults.
  hold.hold.emplace_back();
  out.push_back(hold);
  // The reference stays valid because nothing more is appended to hold.hold; pushing `hold` itself
  // copies it and leaves this element in place.
  Hold& h = hold.hold[0];
  // The edges of the types are used: the largest uint64_t here and the largest uint32_t in the
  // lease. The texts below need escapes and hold a character of two bytes.
  h.pools = {0, 18446744073709551615u};
  h.reuse = {num(2)};
  h.body = 7;
  h.cache = 0.25;
  h.prefix.emplace();
  out.push_back(hold);  // a present but empty prefix
  h.prefix->push_back({Color::Red, 1e300});
  h.lease = std::pair<uint32_t, double>{4294967295u, 2.0};
  h.also = {"a \"quoted\"\n name", "caf\xc3\xa9"};
  h.on = true;
  out.push_back(hold);
  return out;
}

std::string text_of(const Expr& e) {
  json::TextWriter w;
  write(w, e);
  return w.take();
}

TEST(JsonRead, WrittenTextReadsBack) {
  for (const Expr& e : samples()) {
    std::string text = text_of(e);
    Expr back = parsed<Expr>(text);
    EXPECT_EQ(back, e) << text;
    // Written a second time because == takes 0.0 and -0.0 for equal, and because a field that is
    // absent must again be left out.
    EXPECT_EQ(text_of(back), text);
  }
}

TEST(JsonRead, RandomDoublesRoundTrip) {
  std::mt19937_64 gen(7);
  for (int i = 0; i < 100000; ++i) {
    // Random bits instead of random values reach each exponent, the subnormals included. About one
    // pattern in 2048 has the exponent of infinity and NaN and is skipped, as those do not survive
    // as plain numbers. The fixed seed repeats the same sequence in each run.
    double v = std::bit_cast<double>(gen());
    if (!std::isfinite(v)) continue;
    json::TextWriter w;
    w.begin_array();
    w.number(v);
    w.real(v);
    w.end_array();
    std::string text = w.take();
    json::Reader r(text);
    double a = 0, b = 0;
    // The number is written in both forms and read by the matching method for each, so neither
    // path is tested through the other.
    ASSERT_TRUE(r.tuple(2, [&](size_t k) { return k == 0 ? r.number(a) : r.real(b); }).ok()) << text;
    // Bits are compared so that a lost sign of zero or an error in the last digit shows. ASSERT
    // stops at the first failure instead of reporting thousands.
    ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(v)) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(b), std::bit_cast<uint64_t>(v)) << text;
  }
}

// Numbers of few digits, as the IR's are, read exactly as a full conversion
// reads them: short decimals with fractions and exponents of either sign,
// integers at the edge of 53 bits, and digits whose exponent brings them back
// into the range of small powers only after a long run of zeros.
TEST(JsonRead, ShortDecimalsReadAsFullConversionDoes) {
  // Picked around the limits of exact arithmetic. 1e22 is the largest power of ten that a double
  // holds exactly, and 1e23 is not exact. 9007199254740992 is two to the 53rd, and the integer
  // after it has no double. The texts with 30 zeros look tiny but come to 1 and 7e-21 through
  // their exponents, and the one with 25 zeros comes to 100000.
  std::vector<std::string> texts = {
      "0.1", "0.3", "123.456", "1e22", "1e23", "1.5e-22", "1.5e-23", "4.35", "-0.001",
      "9007199254740992.0", "9007199254740993.0", "9007199254740993e-1", "18446744073709551616.5",
      "0." + std::string(30, '0') + "1e31", "0." + std::string(30, '0') + "7e10",
      "1" + std::string(25, '0') + ".0e-20", "0e99999999999999999999", "1e-99999999999999999999",
  };
  std::mt19937_64 gen(11);
  for (int i = 0; i < 20000; ++i) {
    // The bit width is drawn first, from 0 to 55, so that short numbers are as frequent as long
    // ones; drawn directly, nearly all would have many digits. The widest ones pass the 53 bits a
    // double holds.
    const uint64_t digits = gen() % (uint64_t{1} << (gen() % 56));
    const int point = static_cast<int>(gen() % 20);
    std::string text = std::to_string(digits);
    // Puts `point` digits after the decimal point: 12345 with point 2 becomes 123.45. If there are
    // not more digits than that, the text stays an integer, since JSON requires a digit before the
    // point.
    if (point > 0 && static_cast<size_t>(point) < text.size()) text.insert(text.size() - point, ".");
    if (gen() % 2) text += "e" + std::to_string(static_cast<int>(gen() % 61) - 30);
    texts.push_back(gen() % 4 ? text : "-" + text);
  }
  for (const std::string& text : texts) {
    double want = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
    // The whole text must be used up by from_chars, or the expected value would be that of a
    // shorter number.
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // On this error from_chars leaves `want` as it was, so the zero is set here. A text that
    // overflows must not join the list: the reader refuses such a number, and parsed would report
    // a failure.
    if (ec == std::errc::result_out_of_range) want = 0.0;  // only tiny ones here, which read as zero
    EXPECT_EQ(std::bit_cast<uint64_t>(parsed<Plain>(text).v), std::bit_cast<uint64_t>(want)) << text;
    // Read again with spaces after it, so that a number at the very end of the text and one with
    // bytes behind it must give the same bits.
    EXPECT_EQ(std::bit_cast<uint64_t>(parsed<Plain>(text + std::string(40, ' ')).v), std::bit_cast<uint64_t>(want))
        << text << " with room after it";
  }
}

// A real that is not a number is written "inf" and reads back as plus
// infinity; a plain number that is not finite is written null and does not
// read back.
TEST(JsonRead, NonFiniteNumbers) {
  Expr nan = num(std::nan(""));
  EXPECT_EQ(text_of(nan), "{\n  \"Num\": \"inf\"\n}");
  // Compared with a value that holds infinity, since a NaN would not equal even itself.
  EXPECT_EQ(parsed<Expr>(text_of(nan)), num(std::numeric_limits<double>::infinity()));

  Expr hold;
  hold.kind = Expr::Hold;
  // Only the lease is set, so the text below also shows which keys a default Hold writes: null for
  // the optional ones, and nothing for `prefix`, `also` and `on`.
  hold.hold.emplace_back().lease = std::pair<uint32_t, double>{1, std::numeric_limits<double>::infinity()};
  std::string text = text_of(hold);
  EXPECT_EQ(text,
            "{\n"
            "  \"Hold\": {\n"
            "    \"pools\": [],\n"
            "    \"reuse\": null,\n"
            "    \"body\": 0,\n"
            "    \"cache\": null,\n"
            "    \"lease\": [\n"
            "      1,\n"
            "      null\n"
            "    ]\n"
            "  }\n"
            "}");
  // The null is on the ninth line, and its last byte comes after six spaces and four letters,
  // hence column 10. The lease itself was present, so it is the number inside it that refuses
  // null.
  EXPECT_EQ(outcome<Expr>(text), "invalid type: null, expected f64 at line 9 column 10");
}

}  // namespace
