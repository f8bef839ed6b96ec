#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/num.h"
#include "base/panic.h"

namespace json {

namespace {

// The escape of a byte, or none (0) when it stands for itself.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    if (plain_byte(s[i])) continue;
    auto c = static_cast<unsigned char>(s[i]);
    out.append(s, run, i - run);
    run = i + 1;
    if (char e = short_escape(c)) {
      out.push_back('\\');
      out.push_back(e);
    } else {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  out.append(s, run, std::string_view::npos);
  out.push_back('"');
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) base::unreachable("JSON number text of a non-finite value");
  // A whole number below 2^53 in magnitude is written from its integer: every
  // integer there is a double of its own, so no fewer digits read back to it,
  // and its shortest digits are its own, laid out plainly.
  if (std::fabs(v) < 0x1p53 && v == std::trunc(v)) {
    char buf[24];
    char* p = buf;
    if (std::signbit(v)) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, static_cast<uint64_t>(std::fabs(v))).ptr;
    out.append(buf, p);
    out += ".0";
    return;
  }
  base::Digits d = base::shortest_digits(v);
  int exponent = d.point - 1;
  if (exponent >= -5 && exponent <= 15) {
    std::string plain = base::plain_decimal(d);
    out += plain;
    if (plain.find('.') == std::string::npos) out += ".0";
    return;
  }
  out += base::exponent_decimal(d, true);
}

std::string number_text(double v) {
  std::string out;
  append_number(out, v);
  return out;
}

}  // namespace json
