// Reading JSON text straight into typed values. A type's reader is built from
// the typed primitives (integers, plain and `real` numbers, strings,
// booleans) and the generic shapes (optional values, lists, tuples, records
// in object or array form, enumerations with unit, newtype, tuple and struct
// variants); the shapes call back for each element or member at the reader's
// position.
//
// A fault is one message ending in " at line {} column {}": for a syntax
// fault the position just after the offending character (the end of the text
// when it ends too early), for a fault of content just after the last
// character read (the closing brace of a record that misses a key). The first
// fault ends the read; the reader is spent after it, and keeps the message
// (error()), so that every step returns only whether it succeeded, a flag in
// a register rather than a message returned through memory at every level
// of the read. At most 127 arrays and
// objects may be open at once, which also bounds the recursion of the
// readers built on it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

#if defined(__SSE2__)
// The spaces among the 16 bytes from `at`, one bit each in memory order.
inline uint32_t spaces16(const char* at) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi8(' '))));
}

// The spaces among the 32 bytes from `at`.
inline uint32_t spaces32(const char* at) { return spaces16(at) | spaces16(at + 16) << 16; }
#endif

// Whether a step of reading succeeded; the fault's message, when it did
// not, waits in the reader.
class [[nodiscard]] Step {
 public:
  constexpr Step() = default;
  static constexpr Step failed() {
    Step s;
    s.failed_ = true;
    return s;
  }
  constexpr bool ok() const { return !failed_; }
  constexpr explicit operator bool() const { return ok(); }

 private:
  bool failed_ = false;
};

// What an absent record key means.
enum class Presence : uint8_t {
  Required,   // it must be given
  Optional,   // an optional value that is always written (null when none): it
              // may be absent from an object, but holds its place in the
              // array form
  Omittable,  // written only when it has a value: it may be absent, and may be
              // left off the end of the array form
};

// The first eight bytes of a name as one word, as they lie in memory, the
// bytes past a shorter name's end zero. Two names are the same when their
// words and lengths are and the bytes past the eighth agree, so that most
// names are told apart, or found the same, by one comparison.
constexpr uint64_t name_head(std::string_view n) {
  uint64_t head = 0;
  for (size_t i = 0; i < n.size() && i < 8; ++i) {
    const size_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    head |= uint64_t{static_cast<unsigned char>(n[i])} << shift;
  }
  return head;
}

constexpr bool same_name(std::string_view a, uint64_t a_head, std::string_view b, uint64_t b_head) {
  if (a_head != b_head || a.size() != b.size()) return false;
  for (size_t i = 8; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A string's opening quote, a short text and what closes it, as the sixteen
// bytes of two words as they lie in memory, with a mask of the bytes it
// covers: the text is found where it stands by two masked comparisons,
// without reading it token by token. It is looked for only where a string
// opens, so a text of more than sixteen bytes is given a NUL for its opening
// quote, which never stands there, and no test apart.
struct Pattern {
  constexpr Pattern(std::string_view body, std::string_view close) {
    if (1 + body.size() + close.size() > 16) {
      put(0, '\0');
      return;
    }
    size_t i = 0;
    put(i++, '"');
    for (char ch : body) put(i++, ch);
    for (char ch : close) put(i++, ch);
  }

  // Whether the sixteen bytes from `at`, an opening quote, begin with the text.
  [[gnu::always_inline]] bool stands_at(const char* at) const {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, at, 8);
    std::memcpy(&b, at + 8, 8);
    return (((a ^ text[0]) & mask[0]) | ((b ^ text[1]) & mask[1])) == 0;
  }

  uint64_t text[2] = {};
  uint64_t mask[2] = {};

 private:
  constexpr void put(size_t i, char ch) {
    const size_t shift = std::endian::native == std::endian::little ? 8 * (i % 8) : 8 * (7 - i % 8);
    text[i / 8] |= uint64_t{static_cast<unsigned char>(ch)} << shift;
    mask[i / 8] |= uint64_t{0xFF} << shift;
  }
};

// A key of a record. Besides its name it keeps the text that the key stands
// as in an object, `"key":` (found where it stands for a key of at most
// thirteen bytes): a reader finds the key the writer gives next where it
// stands, without reading it as a string.
struct Field {
  constexpr Field(std::string_view k, Presence p = Presence::Required)
      : key(k), presence(p), head(name_head(k)), text(k, "\":") {}

  std::string_view key;
  Presence presence;
  uint64_t head;
  Pattern text;
};

// The keys a record must be given, one bit per key in declaration order.
constexpr uint64_t required_keys(std::span<const Field> fields) {
  if (fields.size() > 64) throw "a record of more than 64 keys";
  uint64_t required = 0;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].presence == Presence::Required) required |= uint64_t{1} << i;
  return required;
}

// A record: its type name as messages give it ("Program" in "struct
// Program") and its keys in declaration order (at most 64).
struct Record {
  constexpr Record(std::string_view type_name, std::span<const Field> keys)
      : name(type_name), fields(keys), required(required_keys(keys)) {}

  std::string_view name;
  std::span<const Field> fields;
  uint64_t required;
};

enum class Form : uint8_t { Unit, Newtype, Tuple, Struct };

struct Variant {
  constexpr Variant(std::string_view n, Form f = Form::Unit, size_t a = 0, std::span<const Field> keys = {})
      : name(n), form(f), arity(a), fields(keys), required(required_keys(keys)), head(name_head(n)),
        text(n, "\"") {}

  std::string_view name;
  Form form;
  size_t arity;                  // a tuple variant's number of payloads
  std::span<const Field> fields;  // a struct variant's keys
  uint64_t required;              // and those of them it must be given
  uint64_t head;
  Pattern text;  // the name between its quotes, for a name of at most fourteen bytes
};

// An enumeration: its type name ("CExpr" in "tuple variant CExpr::Binary")
// and its variants in declaration order (at most 64). A variant is found
// through a table, made with the enumeration, which is declared constexpr,
// of the names' first two bytes (the closing quote standing for the second
// of a name of one): a name is compared with one variant's as a rule, not
// with each in turn, and where it stands in the text, before it is read as
// a string.
class Enum {
 public:
  constexpr Enum(std::string_view type_name, std::span<const Variant> list)
      : name(type_name), variants(list) {
    if (variants.size() > 64) throw "an enumeration of more than 64 variants";
    // Of the first candidates of a fixed sequence of odd multipliers, the
    // one whose hash gives the fewest names that differ in their first two
    // bytes a slot that another has, so that a probe meets one name as a
    // rule: only names that agree in them share a slot and probe further.
    size_t fewest = SIZE_MAX;
    uint32_t m = multiplier_;
    for (int k = 0; k < 64 && fewest > 0; ++k) {
      if (const size_t shared = sharing(m); shared < fewest) {
        fewest = shared;
        multiplier_ = m;
      }
      m = (m * 0x2545F491u + 0x6A09E667u) | 1u;
    }
    for (auto& slot : slots_) slot = kNone;
    for (size_t i = 0; i < variants.size(); ++i) {
      size_t h = slot(variants[i].name);
      while (slots_[h] != kNone) h = (h + 1) % kSlots;
      slots_[h] = static_cast<uint8_t>(i);
    }
  }

  // The index of the variant whose name between its quotes the sixteen bytes
  // from `at`, an opening quote, begin with; variants.size() when none's do,
  // or the name is longer than fourteen bytes.
  [[gnu::always_inline]] size_t standing(const char* at) const {
    for (size_t h = slot(at[1], at[2]);; h = (h + 1) % kSlots) {
      const uint8_t i = slots_[h];
      if (i == kNone) return variants.size();
      if (variants[i].text.stands_at(at)) return i;
    }
  }

  // The index of the variant named `n`, whose name_head is `head`;
  // variants.size() when none is.
  size_t find(std::string_view n, uint64_t head) const {
    for (size_t h = slot(n);; h = (h + 1) % kSlots) {
      const uint8_t i = slots_[h];
      if (i == kNone) return variants.size();
      if (same_name(variants[i].name, variants[i].head, n, head)) return i;
    }
  }

  std::string_view name;
  std::span<const Variant> variants;

 private:
  // Twice as many slots as variants at least, so that a probe meets an empty
  // one soon.
  static constexpr size_t kSlots = 128;
  static constexpr uint8_t kNone = 0xFF;

  // The top seven bits of a multiplicative hash of a name's first two bytes.
  constexpr size_t slot(char first, char second) const {
    return static_cast<size_t>((two_bytes(first, second) * multiplier_) >> 25);
  }
  constexpr size_t slot(std::string_view n) const { return slot(first(n), second(n)); }
  static constexpr uint32_t two_bytes(char first, char second) {
    return static_cast<unsigned char>(first) | uint32_t{static_cast<unsigned char>(second)} << 8;
  }
  static constexpr char first(std::string_view n) { return n.empty() ? '"' : n[0]; }
  static constexpr char second(std::string_view n) { return n.size() < 2 ? '"' : n[1]; }
  // The pairs of names that differ in their first two bytes whose hashes
  // with multiplier m share a slot.
  constexpr size_t sharing(uint32_t m) const {
    size_t shared = 0;
    for (size_t i = 0; i < variants.size(); ++i)
      for (size_t j = 0; j < i; ++j) {
        const uint32_t a = two_bytes(first(variants[i].name), second(variants[i].name));
        const uint32_t b = two_bytes(first(variants[j].name), second(variants[j].name));
        shared += a != b && (a * m) >> 25 == (b * m) >> 25;
      }
    return shared;
  }

  uint32_t multiplier_ = 0x9E3779B1u;

  uint8_t slots_[kSlots] = {};
};

// The variant being read, and whether it came as an object whose closing
// brace is still to be read.
struct Tag {
  const Enum* type;
  size_t index;
  bool object;
};

class Reader {
 public:
  explicit Reader(std::string_view text)
      : text_(text), lead_end_(text.size() >= kLead ? text.size() - kLead + 1 : 0) {}

  // Unsigned integers; the name is the one messages give the type.
  Step u32(uint32_t& out);
  Step u64(uint64_t& out);
  Step usize(size_t& out);
  // A plain number: any JSON number, correctly rounded.
  Step number(double& out);
  // A `real`: a JSON number, or the string "inf" or "-inf".
  Step real(double& out);
  Step string(std::string& out);
  Step boolean(bool& out);

  // An optional value: consumes a null (present = false), or leaves the
  // value to be read (present = true).
  [[gnu::always_inline]] Step optional(bool& present) {
    present = !(ws() && text_[pos_] == 'n');
    return present ? Step{} : null_rest();
  }
  // The shapes are templates on their element readers, which are read in
  // line where the shape's loop calls them: most values of a text are short,
  // and a call through a function pointer for each would cost more than the
  // reading of many of them.
  //
  // A list of any length: each(i) for every element.
  template <class F>
  Step list(F&& each) {
    return sequence([] { return Expect{Expect::List}; }, kUnbounded, each);
  }
  // A pair or triple of n values: each(i) for i in 0..n.
  template <class F>
  Step tuple(size_t n, F&& each) {
    return sequence([n] { return Expect{Expect::Tuple, {}, {}, n}; }, n, each);
  }
  // A record, as an object (keys in any order, unknown keys skipped) or as an
  // array of its values in key order: each(i) for every key i given. Keys not
  // given are left to the caller's defaults.
  template <class F>
  Step record(const Record& r, F&& each) {
    return fields([&r] { return Expect{Expect::Struct, r.name, {}, r.fields.size()}; }, r.fields, r.required, each);
  }

  // An enumeration: the bare name of a unit variant, or an object of one
  // member whose key is the variant's name and whose value is its payload.
  // variant reads the name (and a unit variant's null payload), calls
  // payload(tag) at the payload, and closes the object. The payload reader
  // reads a newtype payload itself, a tuple or struct payload through
  // tuple_variant / struct_variant.
  template <class F>
  Step variant(const Enum& e, F&& payload) {
    Tag t{&e, 0, false};
    if (auto st = open_variant(t); !st.ok()) return st;
    if (auto st = payload(t); !st.ok()) return st;
    return end_variant(t);
  }
  template <class F>
  Step tuple_variant(const Tag& t, F&& each) {
    const Variant& v = t.type->variants[t.index];
    if (v.form != Form::Tuple) not_of_form("JSON tuple payload of a variant that has none");
    return sequence([&] { return Expect{Expect::TupleVariant, t.type->name, v.name, v.arity}; }, v.arity, each);
  }
  template <class F>
  Step struct_variant(const Tag& t, F&& each) {
    const Variant& v = t.type->variants[t.index];
    if (v.form != Form::Struct) not_of_form("JSON struct payload of a variant that has none");
    return fields([&] { return Expect{Expect::StructVariant, t.type->name, v.name, v.fields.size()}; }, v.fields,
                  v.required, each);
  }
  // An enumeration whose variants have no payload: its variant's index. The
  // bare name writers give, standing whole, is read in line, at once; any
  // other form, or a fault, through the general reading of a variant.
  [[gnu::always_inline]] Step unit_variant(const Enum& e, size_t& index) {
    if (ws() && text_[pos_] == '"' && pos_ < lead_end_) {
      if (const size_t i = e.standing(text_.data() + pos_);
          i < e.variants.size() && e.variants[i].form == Form::Unit) {
        index = i;
        pos_ += e.variants[i].name.size() + 2;
        return {};
      }
    }
    return any_unit_variant(e, index);
  }

  // Only white space may follow the value read.
  Step end();

  // The message of the fault that ended the read, after a step failed.
  const std::string& error() const { return error_; }

 private:
  // What a shape expects, as messages name it. The shapes take a callable
  // that makes it, called only on a fault, so that reading well-formed text
  // does not build it for every array and object.
  struct Expect {
    enum Kind { List, Tuple, Struct, TupleVariant, StructVariant } kind;
    std::string_view type = {};
    std::string_view variant = {};
    size_t count = 0;

    std::string type_text() const;
    std::string length_text() const;
  };
  struct Scanned;

  // The bytes that a step standing below lead_end_ may look at from where it
  // stands without testing for the text's end: the most that any step looks
  // ahead, a line break and 32 spaces of indentation.
  static constexpr size_t kLead = 33;
  // Arrays and objects that may be open at once.
  static constexpr int kMaxDepth = 127;
  // The length of a list, which any number of elements meets.
  static constexpr size_t kUnbounded = SIZE_MAX;

  // The faults, made apart from the paths that read well-formed text so that
  // those stay small: a step that fails returns what one of these returns.
  [[gnu::cold, gnu::noinline]] Step error_at(size_t p, std::string_view message);
  Step error(std::string_view message) { return error_at(pos_, message); }
  [[gnu::cold, gnu::noinline]] Step peek_error(std::string_view message);
  [[gnu::cold, gnu::noinline]] Step wrong_type(std::string_view expected);
  [[gnu::cold, gnu::noinline]] Step wrong_length(const Expect& ex, size_t i);
  [[gnu::cold, gnu::noinline]] Step key_fault(std::string_view message, std::string_view key);
  [[gnu::cold, gnu::noinline]] Step unknown_variant(const Enum& e);
  // A payload read in a form that its variant does not have: a fault of the
  // reader's code, never of the text.
  [[noreturn, gnu::cold, gnu::noinline]] static void not_of_form(std::string_view what);

  // Skips white space; false at the end of the text. Most calls stand before
  // a value, key or punctuation with nothing to skip, which the first test
  // answers. Nearly all others stand at the pretty form's line break and
  // indentation (the space after a key's colon is passed with the key): a
  // line break or a space followed by fewer than 32 spaces is passed in
  // line, without the call, by one comparison of sixteen bytes, or a second
  // for an indentation of sixteen spaces or more.
  [[gnu::always_inline]] bool ws() {
    const char* const s = text_.data();
    const size_t p = pos_;
    if (p < lead_end_) {
      const auto c = static_cast<unsigned char>(s[p]);
      if (c > ' ') return true;
#if defined(__SSE2__)
      if (c == '\n' || c == ' ') {
        const uint32_t low = spaces16(s + p + 1);
        const uint32_t same = low != 0xFFFF ? low : low | spaces16(s + p + 17) << 16;
        const size_t end = p + 1 + static_cast<size_t>(std::countr_one(same));
        if (same != 0xFFFFFFFF && static_cast<unsigned char>(s[end]) > ' ') {
          pos_ = end;
          return true;
        }
      }
#endif
    }
    return skip_ws();
  }
  bool skip_ws();
  Step ident(std::string_view rest);
  Step scan_number(Scanned* out);
  size_t plain_end(size_t p) const;
  Step scan_string(std::string* out);
  Step scan_name();
  [[gnu::noinline]] Step scan_decoded_name();
  Step hex4(uint32_t& out);
  template <class U>
  Step unsigned_int(uint64_t max, std::string_view name, U& out);
  [[gnu::noinline]] Step any_number_as_unsigned(uint64_t max, std::string_view name, uint64_t& out);
  Step unit();
  Step any_unit_variant(const Enum& e, size_t& index);
  // The "ull" of a null whose "n" has been read.
  Step null_rest();
  Step skip();

  // Opens the array or object at the reader's position.
  [[gnu::always_inline]] Step open() {
    if (depth_ == kMaxDepth) return peek_error("recursion limit exceeded");
    ++depth_;
    ++pos_;
    return {};
  }

#if defined(__SSE2__)
  // The length of the line break and indentation, after a comma when `comma`,
  // that stand at the reader's position with something other than white space
  // after them, as the pretty form puts them before each element or member of
  // an array or object; 0 when the text stands otherwise. They are measured
  // by one comparison of 32 bytes, where ws and the comma's test would each
  // look at what stands at each position.
  [[gnu::always_inline]] size_t line_ahead(bool comma) const {
    if (pos_ >= lead_end_) return 0;
    const char* const at = text_.data() + pos_;
    const __m128i head = comma ? _mm_setr_epi8(',', '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ')
                               : _mm_setr_epi8('\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ');
    const auto low = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), head)));
    const auto k = static_cast<size_t>(std::countr_one(low | spaces16(at + 16) << 16));
    return k > size_t{comma} && static_cast<unsigned char>(at[k]) > ' ' ? k : 0;
  }
#else
  size_t line_ahead(bool) const { return 0; }
#endif

  // Whether another element follows in the open array (more), reading the
  // comma before it; at the closing bracket, which is left in place, none.
  [[gnu::always_inline]] Step next_element(bool& first, bool& more) {
    // The pretty form's line break and indentation, after a comma but
    // before the first element, and then an element, at once.
    if (const size_t k = line_ahead(!first); k > 0 && text_[pos_ + k] != ']') {
      pos_ += k;
      first = false;
      more = true;
      return {};
    }
    if (!ws()) return peek_error("EOF while parsing a list");
    char c = text_[pos_];
    more = true;
    if (c == ']') {
      more = false;
    } else if (first) {
      first = false;
    } else if (c == ',') {
      ++pos_;
      if (!ws()) return peek_error("EOF while parsing a value");
      if (text_[pos_] == ']') return peek_error("trailing comma");
    } else {
      return peek_error("expected `,` or `]`");
    }
    return {};
  }

  // The end of an array whose elements have all been read: anything but the
  // closing bracket is a surplus.
  [[gnu::always_inline]] Step end_sequence() {
    if (!ws()) return peek_error("EOF while parsing a list");
    char c = text_[pos_];
    if (c == ']') {
      ++pos_;
      --depth_;
      return {};
    }
    if (c == ',') {
      ++pos_;
      if (ws() && text_[pos_] == ']') return peek_error("trailing comma");
    }
    return peek_error("trailing characters");
  }
  // Whether another member follows in the open object (more), reading the
  // comma before it; its key's opening quote is left in place, as is the
  // closing brace when none follows.
  [[gnu::always_inline]] Step next_key(bool& first, bool& more) {
    if (const size_t k = line_ahead(!first); k > 0 && text_[pos_ + k] == '"') {
      pos_ += k;
      first = false;
      more = true;
      return {};
    }
    if (!ws()) return peek_error("EOF while parsing an object");
    char c = text_[pos_];
    more = false;
    if (c == '}') return {};
    if (c == ',' && !first) {
      ++pos_;
      if (!ws()) return peek_error("EOF while parsing a value");
      c = text_[pos_];
      if (c == '}') return peek_error("trailing comma");
    } else if (first) {
      first = false;
    } else {
      return peek_error("expected `,` or `}`");
    }
    if (c != '"') return peek_error("key must be a string");
    more = true;
    return {};
  }
  [[gnu::always_inline]] Step colon() {
    if (ws() && text_[pos_] == ':') {
      ++pos_;
      return {};
    }
    return colon_fault();
  }
  [[gnu::cold, gnu::noinline]] Step colon_fault();
  // An array of exactly n elements, or of any number (kUnbounded).
  template <class E, class F>
  Step sequence(E expect, size_t n, F& each) {
    if (!ws()) return peek_error("EOF while parsing a value");
    if (text_[pos_] != '[') return wrong_type(expect().type_text());
    if (auto st = open(); !st.ok()) return st;
    bool first = true, more = true;
    for (size_t i = 0; i < n; ++i) {
      if (auto st = next_element(first, more); !st.ok()) return st;
      if (!more) {
        if (n == kUnbounded) break;
        return wrong_length(expect(), i);
      }
      if (auto st = each(i); !st.ok()) return st;
    }
    return end_sequence();
  }
  // A record's members, as an object or as an array in key order.
  template <class E, class F>
  Step fields(E expect, std::span<const Field> keys, uint64_t required, F& each) {
    if (!ws()) return peek_error("EOF while parsing a value");
    char c = text_[pos_];
    if (c == '[') {
      if (auto st = open(); !st.ok()) return st;
      bool first = true, more = true;
      for (size_t i = 0; i < keys.size(); ++i) {
        if (more)
          if (auto st = next_element(first, more); !st.ok()) return st;
        if (more) {
          if (auto st = each(i); !st.ok()) return st;
        } else if (keys[i].presence != Presence::Omittable) {
          return wrong_length(expect(), i);
        }
      }
      return end_sequence();
    }
    if (c != '{') return wrong_type(expect().type_text());
    if (auto st = open(); !st.ok()) return st;
    uint64_t seen = 0;
    size_t next = 0;  // the key that follows the last one read, which writers give next
    bool first = true, more = true;
    for (;;) {
      if (auto st = next_key(first, more); !st.ok()) return st;
      if (!more) break;
      // The key writers give next, standing whole, is passed at once with its
      // colon and the one space the pretty form puts after it, so that the
      // value's reader finds its first byte where it stands; any other is
      // looked for further on, and then read as a string.
      size_t i = next;
      if (i < keys.size() && !(seen >> i & 1) && key_stands(keys[i])) {
        pass_key(keys[i]);
      } else {
        if (auto st = other_key(keys, seen, i); !st.ok()) return st;
        if (i == keys.size()) continue;
      }
      next = i + 1;
      seen |= uint64_t{1} << i;
      if (auto st = each(i); !st.ok()) return st;
    }
    ++pos_;  // the closing brace
    --depth_;
    if (const uint64_t missing = required & ~seen) return missing_key(keys, missing);
    return {};
  }
  Step other_key(std::span<const Field> keys, uint64_t seen, size_t& i);
  [[gnu::cold, gnu::noinline]] Step missing_key(std::span<const Field> keys, uint64_t missing);

  // Passes f's key that stands at the reader's position, below lead_end_,
  // with its colon and the one space the pretty form puts after it.
  [[gnu::always_inline]] void pass_key(const Field& f) {
    pos_ += f.key.size() + 3;
    pos_ += text_[pos_] == ' ';
  }
  // Whether the text at the reader's position is f's key, its quotes and
  // colon included, to the byte.
  [[gnu::always_inline]] bool key_stands(const Field& f) const {
    return pos_ < lead_end_ && f.text.stands_at(text_.data() + pos_);
  }
  Step variant_name(Tag& t);
  Step begin_variant(Tag& t);
  // The variant of an object whose opening brace has been read.
  Step variant_member(Tag& t);
  // begin_variant, with the object of a variant that has a payload, as
  // writers put it, read in line: the brace, the name standing whole after
  // the line break and indentation, its closing quote, the colon and the one
  // space of the pretty form. Most variants of a text come so, and the call
  // would cost a fifth of their reading.
  [[gnu::always_inline]] Step open_variant(Tag& t) {
    if (!ws() || text_[pos_] != '{') return begin_variant(t);
    if (auto st = open(); !st.ok()) return st;
    pos_ += line_ahead(false);  // before the name, as writers put it
    if (ws() && pos_ < lead_end_ && text_[pos_] == '"') {
      const Enum& e = *t.type;
      const char* const at = text_.data() + pos_;
      if (const size_t i = e.standing(at); i < e.variants.size()) {
        const size_t k = e.variants[i].name.size() + 2;
        if (at[k] == ':' && at[k + 1] == ' ' && e.variants[i].form != Form::Unit) {
          t.index = i;
          t.object = true;
          pos_ += k + 2;
          return {};
        }
      }
    }
    return variant_member(t);
  }
  // Closes the object of a variant that came as one.
  [[gnu::always_inline]] Step end_variant(const Tag& t) {
    if (!t.object) return {};
    if (ws() && text_[pos_] == '}') {
      ++pos_;
      --depth_;
      return {};
    }
    return end_variant_fault();
  }
  [[gnu::cold, gnu::noinline]] Step end_variant_fault();

  std::string_view text_;
  // The positions from which kLead bytes of text remain are those below it.
  size_t lead_end_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string scratch_;   // strings decoded for a message or a name
  std::string_view name_;  // the key or variant name just read
  uint64_t name_head_ = 0;  // and its name_head
  std::string error_;       // the message of the fault that ended the read
};

}  // namespace json
