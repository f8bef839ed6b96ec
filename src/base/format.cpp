/*
 * Fills message templates in a single pass from left to right. `format` and `format_noting` both
 * run `filled`, which first sums `Arg::room` to reserve the result, then copies literal text and
 * hands each placeholder to `append_to` or `append_fixed`. One counter, local to the call, says
 * which value an unnumbered placeholder takes. Filled-in text goes straight to the result and is
 * not scanned again, so braces inside a value stay as they are.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>

#include "base/num.h"
#include "base/panic.h"

namespace base {

void Arg::append_to(std::string& out) const {
  // The cases are positions in the variant declared in the header: text, double, signed, unsigned.
  // Reordering it there means changing all three switches here.
  switch (v_.index()) {
    case 0: out += std::get<0>(v_); break;
    case 1: out += show_number(std::get<1>(v_)); break;
    case 2: out += std::to_string(std::get<2>(v_)); break;
    default: out += std::to_string(std::get<3>(v_)); break;
  }
}

void Arg::append_fixed(std::string& out, int decimals) const {
  switch (v_.index()) {
    case 0: out += std::get<0>(v_); break;
    case 1: out += fixed_decimals(std::get<1>(v_), decimals); break;
    case 2: out += fixed_decimals(static_cast<double>(std::get<2>(v_)), decimals); break;
    default: out += fixed_decimals(static_cast<double>(std::get<3>(v_)), decimals); break;
  }
}

std::size_t Arg::room() const {
  const auto digits = [](uint64_t n) {
    std::size_t count = 1;
    for (; n >= 10; n /= 10) ++count;
    return count;
  };
  switch (v_.index()) {
    case 0: return std::get<0>(v_).size();
    case 2: {
      const int64_t n = std::get<2>(v_);
      // Negated as unsigned, because the smallest int64_t has no positive counterpart. For -120
      // this gives 1 + 3 = 4.
      return n < 0 ? 1 + digits(0 - static_cast<uint64_t>(n)) : digits(static_cast<uint64_t>(n));
    }
    case 3: return digits(std::get<3>(v_));
    default: return 24;
  }
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Callers pass at most three digits, so the conversion cannot overflow.
int to_int(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

namespace {

template <class Landed>
std::string filled(std::string_view tmpl, std::initializer_list<Arg> args, const Landed& landed) {
  // Most texts made here are names joined from parts ("q.gpu"), short
  // enough to need no buffer of their own: room for what the template and
  // its values are likely to take, not a fixed allowance per value, keeps
  // them so.
  // Each value takes the place of its two braces (at least).
  std::size_t room = tmpl.size() - std::min(tmpl.size(), 2 * args.size());
  // For "{}.{}" with "q" and "gpu" the room is 5 - 4 + 1 + 3 = 5, the length of "q.gpu". The `min`
  // above keeps the subtraction from wrapping when there are more values than the template has
  // room for.
  for (const Arg& a : args) room += a.room();
  std::string out;
  out.reserve(room);
  size_t next = 0;
  auto arg = [&](size_t i) -> const Arg& {
    if (i >= args.size()) unreachable("message template lacks a value");
    return args.begin()[i];
  };
  size_t i = 0;
  while (i < tmpl.size()) {
    char c = tmpl[i];
    if (c == '{') {
      size_t close = tmpl.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = tmpl.substr(i + 1, close - i - 1);
        if (inner.empty()) {
          // Called before the text is appended, while the result's size is still the value's
          // offset.
          landed(next, out.size());
          arg(next++).append_to(out);
          i = close + 1;
          continue;
        }
        // `next` stays put here: "{} {0} {}" with a and b gives "a a b".
        if (all_digits(inner) && inner.size() <= 3) {
          landed(static_cast<size_t>(to_int(inner)), out.size());
          arg(static_cast<size_t>(to_int(inner))).append_to(out);
          i = close + 1;
          continue;
        }
        if (inner.size() > 2 && inner.substr(0, 2) == ":." && all_digits(inner.substr(2)) &&
            inner.size() <= 4) {
          landed(next, out.size());
          arg(next++).append_fixed(out, to_int(inner.substr(2)));
          i = close + 1;
          continue;
        }
      }
    }
    // Only this one character is literal, and scanning resumes right after it, so in "{ {} }" the
    // inner pair is still filled.
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

std::string format(std::string_view tmpl, std::initializer_list<Arg> args) {
  return filled(tmpl, args, [](std::size_t, std::size_t) {});
}

std::string format_noting(std::string_view tmpl, std::initializer_list<Arg> args,
                          const std::function<void(std::size_t index, std::size_t offset)>& landed) {
  // A value that the template repeats by number is reported once for each place it lands.
  return filled(tmpl, args, landed);
}

}  // namespace base
