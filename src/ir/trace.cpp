#include "ir/trace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/num.h"
#include "base/utf8.h"

namespace trace {

namespace {

constexpr std::string_view kFieldCount =
    "line {}: expected 5 or 6 fields, got {}\nhelp: use session,turn,new,out,think[,forced]";
constexpr std::string_view kInvalidNumber =
    "line {}: column {} ({}): invalid number `{}`\nhelp: replace `{}` with a numeric value";
constexpr std::string_view kNotWhole =
    "line {}: column {} ({}): `{}` is not a whole number of tokens\n"
    "help: a token count is a whole number (#661)";
constexpr std::string_view kNotSession =
    "line {}: column 1 (session): `{}` is not a session number\n"
    "help: a session number is a whole number from 0 to 18446744073709551615; adjacent rows with "
    "the same number form one session";
constexpr std::string_view kNotUtf8 =
    "line {}: byte {} of the line ({}) is not UTF-8 text\nhelp: save the trace as UTF-8 text";
constexpr std::string_view kEmpty =
    "empty trace\nhelp: add a data row using session,turn,new,out,think[,forced]";

struct Column {
  int number;  // from 1, as messages show it
  std::string_view name;
};

constexpr Column kSession{1, "session"};
constexpr Column kNew{3, "new"};
constexpr Column kOut{4, "out"};
constexpr Column kThink{5, "think"};
constexpr Column kForced{6, "forced"};

// The length of the Unicode white-space character that begins `s`, or 0. The
// characters are matched as UTF-8 bytes, so text that is not UTF-8 is simply
// not white space.
size_t space_at(std::string_view s) {
  auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned d = b(2);  // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Where the first byte that is not UTF-8 stands in `line`, if one does.
std::optional<size_t> not_utf8(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    base::Utf8Match m = base::match_utf8(line, i);
    if (!m.whole) return i;
    i += m.length;
  }
  return std::nullopt;
}

std::string show_byte(char c) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(c);
  return std::string("0x") + kHex[b >> 4] + kHex[b & 0xF];
}

// A session number as its field writes it, exactly: a whole number from 0 to
// 2^64 - 1 in any spelling of the number grammar ("7", "7.0", "7e0"), else
// none. The field has passed base::read_number. It is not read through a
// double, which holds whole numbers exactly only up to 2^53: 64-bit ids that
// differ in their last digits would read as one number and their sessions
// merge.
std::optional<uint64_t> session_number(std::string_view field) {
  bool negative = field.starts_with('-');
  if (field.starts_with('-') || field.starts_with('+')) field.remove_prefix(1);
  std::string digits;  // the mantissa's, point removed
  int64_t scale = 0;   // the value is digits x 10^scale
  size_t i = 0;
  for (bool point = false; i < field.size(); ++i) {
    char c = field[i];
    if (c == '.') {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits += c;
      scale -= point;
    } else {
      break;
    }
  }
  if (i < field.size()) {
    // An exponent, or a word (inf, nan), which is no whole number.
    if (field[i] != 'e' && field[i] != 'E') return std::nullopt;
    std::string_view e = field.substr(i + 1);
    bool down = e.starts_with('-');
    if (e.starts_with('-') || e.starts_with('+')) e.remove_prefix(1);
    // Past a million the exponent's size no longer matters: such a number
    // is zero, too large, or not whole, whatever its digits.
    int64_t exponent = 0;
    for (char c : e) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000);
    scale += down ? -exponent : exponent;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;  // zero, "-0" included
  size_t last = digits.find_last_not_of('0');
  scale += static_cast<int64_t>(digits.size() - 1 - last);
  std::string_view significant = std::string_view(digits).substr(first, last + 1 - first);
  if (negative || scale < 0) return std::nullopt;
  if (static_cast<int64_t>(significant.size()) + scale > 20) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : significant) {
    auto d = static_cast<uint64_t>(c - '0');
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  for (int64_t k = 0; k < scale; ++k) {
    if (value > kMax / 10) return std::nullopt;
    value *= 10;
  }
  return value;
}

std::string_view trim(std::string_view s) {
  while (size_t n = space_at(s)) s.remove_prefix(n);
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (space_at(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}
}  // namespace

base::Result<Corpus> Corpus::from_csv(std::string_view text) {
  // Spreadsheets write a byte-order mark before UTF-8 text; it is no part of
  // the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Corpus corpus;
  uint64_t previous_session = 0;
  size_t line_number = 0;
  for (size_t start = 0; start <= text.size();) {
    // A line ends at a line feed, a carriage return and line feed, or a
    // carriage return alone (as some exports still write).
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    ++line_number;
    if (auto at = not_utf8(raw))
      return base::fail(base::fmt(kNotUtf8, line_number, *at + 1, show_byte(raw[*at])));
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.starts_with("session")) continue;

    size_t count = 1;
    for (char c : line) count += c == ',';
    if (count != 5 && count != 6) return base::fail(base::fmt(kFieldCount, line_number, count));
    std::array<std::string_view, 6> fields;
    for (size_t i = 0; i < count; ++i) {
      size_t comma = line.find(',');
      fields[i] = line.substr(0, comma);
      line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
    }

    auto field = [&](Column c) { return fields[static_cast<size_t>(c.number - 1)]; };
    auto invalid = [&](Column c) {
      return base::fail(base::fmt(kInvalidNumber, line_number, c.number, c.name, field(c), c.name));
    };
    if (!base::read_number(field(kSession))) return invalid(kSession);
    auto id = session_number(field(kSession));
    if (!id) return base::fail(base::fmt(kNotSession, line_number, field(kSession)));
    Turn turn;
    for (auto [column, target] : {std::pair{kNew, &turn.new_}, std::pair{kOut, &turn.out}}) {
      auto v = base::read_number(field(column));
      if (!v) return invalid(column);
      if (!std::isfinite(*v) || *v != std::trunc(*v))
        return base::fail(
            base::fmt(kNotWhole, line_number, column.number, column.name, field(column)));
      *target = *v;
    }
    auto think = base::read_number(field(kThink));
    if (!think) return invalid(kThink);
    turn.think = *think;
    if (count == 6) {
      auto forced = base::read_number(field(kForced));
      if (!forced) return invalid(kForced);
      turn.forced = *forced;
    }

    if (corpus.sessions.empty() || *id != previous_session) corpus.sessions.emplace_back();
    previous_session = *id;
    corpus.sessions.back().turns.push_back(turn);
  }
  if (corpus.sessions.empty()) return base::fail(std::string(kEmpty));
  return corpus;
}

}  // namespace trace
