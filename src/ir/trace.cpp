#include "ir/trace.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/format.h"
#include "base/num.h"

namespace trace {

namespace {

constexpr std::string_view kFieldCount =
    "line {}: expected 5 or 6 fields, got {}\nhelp: use session,turn,new,out,think[,forced]";
constexpr std::string_view kInvalidNumber =
    "line {}: column {} ({}): invalid number `{}`\nhelp: replace `{}` with a numeric value";
constexpr std::string_view kNotWhole =
    "line {}: column {} ({}): `{}` is not a whole number of tokens\n"
    "help: a token count is a whole number (#661)";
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
  Corpus corpus;
  uint64_t previous_session = 0;
  size_t line_number = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    ++line_number;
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
    auto session = base::read_number(field(kSession));
    if (!session) return invalid(kSession);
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

    uint64_t id = base::saturating<uint64_t>(*session);
    if (corpus.sessions.empty() || id != previous_session) corpus.sessions.emplace_back();
    previous_session = id;
    corpus.sessions.back().turns.push_back(turn);
  }
  if (corpus.sessions.empty()) return base::fail(std::string(kEmpty));
  return corpus;
}

}  // namespace trace
