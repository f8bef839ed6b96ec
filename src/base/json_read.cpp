#include "base/json_read.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "base/json_text.h"
#include "base/num.h"
#include "base/panic.h"
#include "base/utf8.h"

// Passes a failed step on to the caller.
#define JSON_TRY(expr)                                \
  do {                                                \
    if (auto json_try_ = (expr); !json_try_.ok()) return json_try_; \
  } while (0)

namespace json {

namespace {


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten that a double holds exactly.
constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The offset, among the eight bytes of `eight` in memory order, of the first
// that ends a plain run of string characters (a quote, a backslash, a control
// character or a byte of a multi-byte character), or 8 when none does. Each
// test flags every byte that matches it and may flag a byte above one that
// does, never below, so the lowest byte flagged is the first that matches.
size_t plain_bytes(uint64_t eight) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t ends = zero(eight ^ (kOnes * '"')) | zero(eight ^ (kOnes * '\\')) |
                        ((eight - kOnes * 0x20) & ~eight & kHigh) | (eight & kHigh);
  return ends == 0 ? 8 : static_cast<size_t>(std::countr_zero(ends)) / 8;
}

#if defined(__SSE2__)
// The bytes, among the sixteen from `at`, that end a plain run of string
// characters, one bit each in memory order: a quote, a backslash, or a byte
// below U+0020 or above U+007F, which as signed bytes are those below 0x20.
unsigned plain_ends(const char* at) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')),
                                                 _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))),
                                    _mm_cmplt_epi8(b, _mm_set1_epi8(' ')));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}

// The length of the plain string that the sixteen bytes from `at` hold
// whole, its closing quote among them; 16 when they hold none.
[[gnu::always_inline]] inline size_t short_plain(const char* at) {
  const auto k = static_cast<size_t>(std::countr_zero(plain_ends(at) | 0x10000u));
  return k < 16 && at[k] == '"' ? k : 16;
}
#endif

// Past the spaces from p while whole blocks of the text remain: the first
// position in the last block tested that holds something else, or the start
// of the bytes too few for a block, which the caller goes through one by one.
// A block is 32 bytes compared at once where the machine has the
// instructions for it, else eight in one word, where the lowest differing
// byte is the first in memory on a little-endian machine.
size_t spaces_end(const char* s, size_t p, size_t n) {
#if defined(__SSE2__)
  for (; n - p >= 32; p += 32)
    if (const uint32_t same = spaces32(s + p); same != 0xFFFFFFFF)
      return p + static_cast<size_t>(std::countr_one(same));
#else
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kSpaces = 0x2020202020202020;
    for (uint64_t eight = 0; n - p >= 8; p += 8) {
      std::memcpy(&eight, s + p, 8);
      if (const uint64_t differ = eight ^ kSpaces) return p + static_cast<size_t>(std::countr_zero(differ)) / 8;
    }
  }
#endif
  return p;
}

// A string as messages quote it: between double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t control = 0x100;  // none
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default:
        if (c < 0x20 || c == 0x7F)
          control = c;
        else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0)
          control = static_cast<unsigned char>(s[++i]);  // U+0080..U+009F
        break;
    }
    if (control == 0x100) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out += "\\u{";
    if (control >= 0x10) out.push_back(hex[control >> 4]);
    out.push_back(hex[control & 15]);
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

}  // namespace

// ---- What a shape expects, as messages name it

std::string Reader::Expect::type_text() const {
  switch (kind) {
    case List: return "a sequence";
    case Tuple: return base::fmt("a tuple of size {}", count);
    case Struct: return base::fmt("struct {}", type);
    case TupleVariant: return base::fmt("tuple variant {}::{}", type, variant);
    case StructVariant: return base::fmt("struct variant {}::{}", type, variant);
  }
  base::unreachable("JSON shape kind");
}

std::string Reader::Expect::length_text() const {
  if (kind == Tuple) return type_text();
  return base::fmt(count == 1 ? "{} with 1 element" : "{} with {} elements", type_text(), count);
}

// A number as read: an unsigned integer, a negative integer, or a double.
struct Reader::Scanned {
  enum Kind { U64, I64, F64 } kind = U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (kind) {
      case U64: return base::fmt("integer `{}`", u);
      case I64: return base::fmt("integer `{}`", i);
      case F64: return base::fmt("floating point `{}`", number_text(f));
    }
    base::unreachable("JSON number kind");
  }
};

// ---- Positions and faults

Step Reader::error_at(size_t p, std::string_view message) {
  std::string_view before = text_.substr(0, p);
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t last = before.rfind('\n');
  size_t column = last == std::string_view::npos ? p : p - last - 1;
  error_ = base::fmt("{} at line {} column {}", message, line, column);
  return Step::failed();
}

Step Reader::peek_error(std::string_view message) {
  return error_at(std::min(text_.size(), pos_ + 1), message);
}

// An array that ends after i elements where the shape wants more: the
// closing bracket ends the value at fault.
Step Reader::wrong_length(const Expect& ex, size_t i) {
  ++pos_;
  return error(base::fmt("invalid length {}, expected {}", i, ex.length_text()));
}

Step Reader::key_fault(std::string_view message, std::string_view key) {
  return error(base::fmt(message, key));
}

// The value found where `expected` was due: a scalar is read and described;
// an array or object is left where it stands.
Step Reader::wrong_type(std::string_view expected) {
  if (!ws()) return peek_error("EOF while parsing a value");
  std::string found;
  char c = text_[pos_];
  if (c == 'n' || c == 't' || c == 'f') {
    ++pos_;
    std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    JSON_TRY(ident(rest));
    found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '"') {
    ++pos_;
    JSON_TRY(scan_string(&scratch_));
    found = "string " + quoted(scratch_);
  } else if (c == '-' || is_digit(c)) {
    Scanned n;
    JSON_TRY(scan_number(&n));
    found = n.describe();
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return peek_error("expected value");
  }
  return error(base::fmt("invalid type: {}, expected {}", found, expected));
}

// ---- Tokens

// Skips the white space that ws does not pass in line: a run that follows a
// newline or a space is passed over a block at a time.
bool Reader::skip_ws() {
  const char* const s = text_.data();
  const size_t n = text_.size();
  size_t p = pos_;
  while (p < n) {
    const char c = s[p];
    if (c == ' ' || c == '\n') {
      p = spaces_end(s, p + 1, n);
      if (p < n && static_cast<unsigned char>(s[p]) > ' ') break;
      continue;
    }
    if (c != '\t' && c != '\r') break;
    ++p;
  }
  pos_ = p;
  return p < n;
}

// The rest of a literal whose first letter has been read.
Step Reader::ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ == text_.size()) return error("EOF while parsing a value");
    if (text_[pos_++] != want) return error("expected ident");
  }
  return {};
}

// A number at the reader's position (a sign or a digit); with `out`, also its
// value. Integers keep their kind; a fraction, an exponent, negative zero or
// an integer beyond 64 bits make a double.
//
// The digits are gathered into an integer as they are scanned. A double whose
// digits fit in 53 bits and whose decimal exponent lies within 22 of zero is
// that integer times or over an exact power of ten: one correctly rounded
// operation on exact operands, so the same double a full conversion gives.
// Every other double takes the full conversion.
Step Reader::scan_number(Scanned* out) {
  const size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == text_.size()) return error("EOF while parsing a value");
  uint64_t magnitude = 0;
  bool fits = true;  // every digit so far is in magnitude
  const auto gather = [&](char c) {
    fits = fits && !__builtin_mul_overflow(magnitude, 10, &magnitude) &&
           !__builtin_add_overflow(magnitude, static_cast<uint64_t>(c - '0'), &magnitude);
  };
  char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return peek_error("invalid number");
  } else if (is_digit(first)) {
    gather(first);
    while (pos_ < text_.size() && is_digit(text_[pos_])) gather(text_[pos_++]);
  } else {
    return error("invalid number");
  }
  const size_t integer_end = pos_;
  // Of ten, applied to magnitude. A written exponent is capped far beyond the
  // number of digits any text holds, so that a capped one stays far outside
  // the exact range.
  int64_t exponent = 0;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    size_t digits = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) gather(text_[pos_++]);
    if (pos_ == digits)
      return pos_ < text_.size() ? peek_error("invalid number") : error("EOF while parsing a value");
    exponent = -static_cast<int64_t>(pos_ - digits);
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool below = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) below = text_[pos_++] == '-';
    if (pos_ == text_.size()) return error("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return error("invalid number");
    int64_t written = text_[pos_ - 1] - '0';
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      written = std::min<int64_t>(written * 10 + (text_[pos_] - '0'), int64_t{1} << 50);
      ++pos_;
    }
    exponent += below ? -written : written;
  }
  if (!out) return {};

  if (pos_ == integer_end && fits) {
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // of the most negative i64
    if (!negative) {
      out->kind = Scanned::U64;
      out->u = magnitude;
      return {};
    }
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      out->kind = Scanned::I64;
      out->i = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude);
      return {};
    }
  }
  out->kind = Scanned::F64;
  if (fits && magnitude <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    const auto m = static_cast<double>(magnitude);
    const double v = exponent < 0 ? m / kExact[-exponent] : m * kExact[exponent];
    out->f = negative ? -v : v;
    return {};
  }
  auto value = base::parse_double(text_.substr(start, pos_ - start));
  if (!value) base::unreachable("a JSON number that the grammar accepted does not parse");
  if (std::isinf(*value)) return error("number out of range");
  out->f = *value;
  return {};
}

Step Reader::hex4(uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error("EOF while parsing a string");
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[pos_++]);
    if (v < 0) return error("invalid escape");
    out = out * 16 + static_cast<uint32_t>(v);
  }
  return {};
}

// The end of the run of plain string characters from p: the position of the
// first quote, backslash, control character or byte of a multi-byte
// character, or the end of the text. Eight bytes are tested at a time.
inline size_t Reader::plain_end(size_t p) const {
  const char* const s = text_.data();
  const size_t n = text_.size();
  if constexpr (std::endian::native == std::endian::little) {
    for (uint64_t eight = 0; n - p >= 8;) {
      std::memcpy(&eight, s + p, 8);
      const size_t k = plain_bytes(eight);
      p += k;
      if (k < 8) return p;
    }
  }
  for (; p < n; ++p) {
    auto c = static_cast<unsigned char>(s[p]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return p;
}

// A string whose opening quote has been read, up to and including its closing
// quote; with `out`, its characters with the escapes resolved.
Step Reader::scan_string(std::string* out) {
  if (out) out->clear();
  for (;;) {
    size_t run = pos_;
    pos_ = plain_end(pos_);
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ == text_.size()) return error("EOF while parsing a string");
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c >= 0x80) {
      base::Utf8Match m = base::match_utf8(text_, pos_);
      if (!m.whole) {
        ++pos_;
        return error("invalid unicode code point");
      }
      if (out) out->append(text_.data() + pos_, m.length);
      pos_ += m.length;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A backslash.
    ++pos_;
    if (pos_ == text_.size()) return error("EOF while parsing a string");
    char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return error("invalid escape");
    }
    if (plain) {
      if (out) out->push_back(plain);
      continue;
    }
    uint32_t cp = 0;
    JSON_TRY(hex4(cp));
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A leading surrogate: its trailing half must follow as a \u escape.
      for (char want : {'\\', 'u'}) {
        if (pos_ == text_.size()) return error("EOF while parsing a string");
        if (text_[pos_++] != want) return error("unexpected end of hex escape");
      }
      uint32_t low = 0;
      JSON_TRY(hex4(low));
      if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

// ---- Scalars

// An unsigned integer of at most `max` into `out`, whose type holds it.
template <class U>
[[gnu::always_inline]] inline Step Reader::unsigned_int(uint64_t max, std::string_view name, U& out) {
  if (!ws()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  // Nearly every integer is a few digits that nothing of a number follows:
  // read at once, below the length at which one could exceed 64 bits. Any
  // other number, or a fault, is read again below from its start.
  if (is_digit(c) && pos_ < lead_end_) {
    const char* const s = text_.data();
    const size_t end = pos_ + 19;
    size_t p = pos_ + 1;
    uint64_t v = static_cast<uint64_t>(c - '0');
    if (c != '0')
      for (; p < end && is_digit(s[p]); ++p) v = v * 10 + static_cast<uint64_t>(s[p] - '0');
    if (v <= max && !is_digit(s[p]) && s[p] != '.' && s[p] != 'e' && s[p] != 'E') {
      pos_ = p;
      out = static_cast<U>(v);
      return {};
    }
  }
  uint64_t v = 0;
  JSON_TRY(any_number_as_unsigned(max, name, v));
  out = static_cast<U>(v);
  return {};
}

Step Reader::any_number_as_unsigned(uint64_t max, std::string_view name, uint64_t& out) {
  const char c = text_[pos_];
  if (c != '-' && !is_digit(c)) return wrong_type(name);
  Scanned n;
  JSON_TRY(scan_number(&n));
  if (n.kind == Scanned::F64) return error(base::fmt("invalid type: {}, expected {}", n.describe(), name));
  if (n.kind == Scanned::I64 || n.u > max)
    return error(base::fmt("invalid value: {}, expected {}", n.describe(), name));
  out = n.u;
  return {};
}

Step Reader::u32(uint32_t& out) { return unsigned_int(std::numeric_limits<uint32_t>::max(), "u32", out); }

Step Reader::u64(uint64_t& out) { return unsigned_int(std::numeric_limits<uint64_t>::max(), "u64", out); }

Step Reader::usize(size_t& out) { return unsigned_int(std::numeric_limits<size_t>::max(), "usize", out); }

Step Reader::number(double& out) {
  if (!ws()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  if (c != '-' && !is_digit(c)) return wrong_type("f64");
  // Nearly every number is an integer or a decimal fraction of few digits,
  // which nothing of a number follows: its digits, at most 2^53, over an
  // exact power of ten, as scan_number reads it too. Any other number, or a
  // fault, is scanned from its start.
  if (pos_ < lead_end_) {
    const char* const s = text_.data();
    const bool negative = c == '-';
    size_t p = pos_ + negative;
    const size_t first = p;
    uint64_t m = 0;
    // At most 19 digits, which m holds whole: nineteen places before the
    // point, twenty with it.
    const size_t integer_stop = first + 19, stop = first + 20;
    while (p < integer_stop && is_digit(s[p])) m = m * 10 + static_cast<uint64_t>(s[p++] - '0');
    const size_t integer_end = p;
    size_t fraction = 0;
    if (s[p] == '.' && integer_end > first) {
      const size_t start = ++p;
      while (p < stop && is_digit(s[p])) m = m * 10 + static_cast<uint64_t>(s[p++] - '0');
      fraction = p - start;
    }
    const bool whole = integer_end > first && (s[first] != '0' || integer_end == first + 1) &&
                       (integer_end == p || fraction > 0) && m <= (uint64_t{1} << 53) &&
                       !is_digit(s[p]) && s[p] != '.' && s[p] != 'e' && s[p] != 'E';
    if (whole) {
      const double v = static_cast<double>(m) / kExact[fraction];
      out = negative ? -v : v;
      pos_ = p;
      return {};
    }
  }
  Scanned n;
  JSON_TRY(scan_number(&n));
  out = n.kind == Scanned::U64 ? static_cast<double>(n.u)
        : n.kind == Scanned::I64 ? static_cast<double>(n.i)
                                 : n.f;
  return {};
}

Step Reader::real(double& out) {
  if (!ws()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  if (c == '-' || is_digit(c)) return number(out);
  if (c == '"') {
    ++pos_;
    JSON_TRY(scan_string(&scratch_));
    if (scratch_ == "inf" || scratch_ == "-inf") {
      out = scratch_ == "inf" ? std::numeric_limits<double>::infinity()
                              : -std::numeric_limits<double>::infinity();
      return {};
    }
    return error(base::fmt(R"(expected a number, "inf" or "-inf", found "{}")", scratch_));
  }
  if (c == 'n' || c == 't' || c == 'f' || c == '[' || c == '{') {
    JSON_TRY(skip());
    return error("data did not match any variant of untagged enum Real");
  }
  return peek_error("expected value");
}

Step Reader::string(std::string& out) {
  if (!ws()) return peek_error("EOF while parsing a value");
  if (text_[pos_] != '"') return wrong_type("a string");
  ++pos_;
#if defined(__SSE2__)
  // A string of fewer than sixteen plain bytes, as names are, at once.
  if (pos_ < lead_end_) {
    const char* const at = text_.data() + pos_;
    if (const size_t k = short_plain(at); k < 16) {
      // Appended rather than assigned: an assignment takes the general
      // path of a replacement.
      out.clear();
      out.append(at, k);
      pos_ += k + 1;
      return {};
    }
  }
#endif
  return scan_string(&out);
}

Step Reader::boolean(bool& out) {
  if (!ws()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  if (c != 't' && c != 'f') return wrong_type("a boolean");
  ++pos_;
  JSON_TRY(ident(c == 't' ? "rue" : "alse"));
  out = c == 't';
  return {};
}

inline Step Reader::unit() {
  if (!ws()) return peek_error("EOF while parsing a value");
  if (text_[pos_] != 'n') return wrong_type("unit");
  return null_rest();
}

Step Reader::null_rest() {
  if (pos_ < lead_end_ && std::memcmp(text_.data() + pos_, "null", 4) == 0) {
    pos_ += 4;
    return {};
  }
  ++pos_;
  return ident("ull");
}

// Any value, checked and passed over.
Step Reader::skip() {
  if (!ws()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  switch (c) {
    case 'n': ++pos_; return ident("ull");
    case 't': ++pos_; return ident("rue");
    case 'f': ++pos_; return ident("alse");
    case '"': ++pos_; return scan_string(nullptr);
    case '[': {
      JSON_TRY(open());
      bool first = true, more = true;
      for (;;) {
        JSON_TRY(next_element(first, more));
        if (!more) break;
        JSON_TRY(skip());
      }
      return end_sequence();
    }
    case '{': {
      JSON_TRY(open());
      bool first = true, more = true;
      for (;;) {
        JSON_TRY(next_key(first, more));
        if (!more) break;
        ++pos_;
        JSON_TRY(scan_string(nullptr));
        JSON_TRY(colon());
        JSON_TRY(skip());
      }
      ++pos_;
      --depth_;
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) return scan_number(nullptr);
      return peek_error("expected value");
  }
}

// ---- Arrays and objects

// A string whose opening quote has been read, up to and including its closing
// quote, into name_: a view of the text itself when the string holds nothing
// to decode (keys and variant names, read at every level, are copied
// nowhere), else of its characters decoded into scratch_.
[[gnu::always_inline]] inline Step Reader::scan_name() {
  const char* const at = text_.data() + pos_;
#if defined(__SSE2__)
  // A name of fewer than sixteen plain bytes, as nearly all are: its head is
  // the first eight bytes, cut at its end.
  if (pos_ < lead_end_) {
    if (const size_t k = short_plain(at); k < 16) {
      uint64_t head = 0;
      std::memcpy(&head, at, 8);
      name_ = std::string_view(at, k);
      name_head_ = k < 8 ? head & ((uint64_t{1} << (8 * k)) - 1) : head;
      pos_ += k + 1;
      return {};
    }
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    // A name of fewer than eight plain bytes, as most are: its head is the
    // eight bytes that hold it, cut at its end.
    if (pos_ < lead_end_) {
      uint64_t eight = 0;
      std::memcpy(&eight, at, 8);
      if (const size_t k = plain_bytes(eight); k < 8 && at[k] == '"') {
        name_ = std::string_view(at, k);
        name_head_ = eight & ((uint64_t{1} << (8 * k)) - 1);
        pos_ += k + 1;
        return {};
      }
    }
  }
#endif
  return scan_decoded_name();
}

// A longer name, one near the end of the text, or one with something to
// decode.
Step Reader::scan_decoded_name() {
  const size_t start = pos_;
  if (const size_t p = plain_end(pos_); p < text_.size() && text_[p] == '"') {
    name_ = text_.substr(start, p - start);
    name_head_ = name_head(name_);
    pos_ = p + 1;
    return {};
  }
  JSON_TRY(scan_string(&scratch_));
  name_ = scratch_;
  name_head_ = name_head(name_);
  return {};
}

Step Reader::colon_fault() {
  if (pos_ == text_.size()) return peek_error("EOF while parsing an object");
  return peek_error("expected `:`");
}

// A key other than the one writers give next, read with its colon: into i
// its index among the keys, or keys.size() for an unknown key, which is
// passed with its value. A later key that stands whole, as where writers
// leave out the keys before it, is found where it stands too.
Step Reader::other_key(std::span<const Field> keys, uint64_t seen, size_t& i) {
  if (pos_ < lead_end_) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      if (!(seen >> j & 1) && keys[j].text.stands_at(text_.data() + pos_)) {
        i = j;
        pass_key(keys[j]);
        return {};
      }
    }
  }
  ++pos_;
  JSON_TRY(scan_name());
  const auto is_key = [&](const Field& f) { return same_name(f.key, f.head, name_, name_head_); };
  if (i >= keys.size() || !is_key(keys[i])) {
    i = 0;
    while (i < keys.size() && !is_key(keys[i])) ++i;
  }
  if (i == keys.size()) {
    JSON_TRY(colon());
    return skip();
  }
  if (seen >> i & 1) return key_fault("duplicate field `{}`", keys[i].key);
  return colon();
}

Step Reader::missing_key(std::span<const Field> keys, uint64_t missing) {
  return key_fault("missing field `{}`", keys[static_cast<size_t>(std::countr_zero(missing))].key);
}

// ---- Enumerations

// The variant named by the string whose opening quote has been read, into
// t, up to and including its closing quote. A name that stands whole in the
// text, as writers put it, is found where it stands; any other is read as a
// string, and then looked up.
[[gnu::always_inline]] inline Step Reader::variant_name(Tag& t) {
  const Enum& e = *t.type;
  if (pos_ < lead_end_) {
    if (const size_t i = e.standing(text_.data() + pos_ - 1); i < e.variants.size()) {
      t.index = i;
      pos_ += e.variants[i].name.size() + 1;
      return {};
    }
  }
  JSON_TRY(scan_name());
  t.index = e.find(name_, name_head_);
  if (t.index < e.variants.size()) return {};
  return unknown_variant(e);
}

Step Reader::unknown_variant(const Enum& e) {
  std::string names;
  for (size_t i = 0; i < e.variants.size(); ++i) {
    if (i > 0) names += e.variants.size() == 2 ? " or " : ", ";
    names += base::fmt("`{}`", e.variants[i].name);
  }
  if (e.variants.size() > 2) names = "one of " + names;
  return error(base::fmt("unknown variant `{}`, expected {}", name_, names));
}

// The variant of t's enumeration at the reader's position, into t.
Step Reader::begin_variant(Tag& t) {
  if (!ws()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  if (c == '"') {
    ++pos_;
    JSON_TRY(variant_name(t));
    switch (t.type->variants[t.index].form) {
      case Form::Unit: return {};
      case Form::Newtype: return error("invalid type: unit variant, expected newtype variant");
      case Form::Tuple: return error("invalid type: unit variant, expected tuple variant");
      case Form::Struct: return error("invalid type: unit variant, expected struct variant");
    }
  }
  if (c != '{') return peek_error("expected value");
  JSON_TRY(open());
  return variant_member(t);
}

Step Reader::variant_member(Tag& t) {
  if (!ws()) return peek_error("EOF while parsing an object");
  const char c = text_[pos_];
  if (c == '}') return peek_error("expected value");
  if (c != '"') return peek_error("key must be a string");
  ++pos_;
  // The name as writers put it, standing whole with its closing quote, the
  // colon and the one space the pretty form puts after it, is passed at once.
  if (pos_ < lead_end_) {
    const Enum& e = *t.type;
    const char* const at = text_.data() + pos_;
    if (const size_t i = e.standing(at - 1); i < e.variants.size()) {
      const size_t k = e.variants[i].name.size() + 1;
      if (at[k] == ':' && at[k + 1] == ' ') {
        t.index = i;
        t.object = true;
        pos_ += k + 2;
        return e.variants[i].form == Form::Unit ? unit() : Step{};
      }
    }
  }
  JSON_TRY(variant_name(t));
  // The colon as writers put it, right after the name, is passed in line
  // with the one space the pretty form puts after it.
  if (pos_ < text_.size() && text_[pos_] == ':') {
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  } else {
    JSON_TRY(colon());
  }
  if (t.type->variants[t.index].form == Form::Unit) JSON_TRY(unit());
  t.object = true;
  return {};
}

void Reader::not_of_form(std::string_view what) { base::unreachable(what); }

Step Reader::end_variant_fault() {
  if (!ws()) return peek_error("EOF while parsing an object");
  return peek_error("expected value");
}

Step Reader::any_unit_variant(const Enum& e, size_t& index) {
  return variant(e, [&](const Tag& t) {
    index = t.index;
    return Step{};
  });
}

Step Reader::end() {
  if (ws()) return peek_error("trailing characters");
  return {};
}

}  // namespace json
