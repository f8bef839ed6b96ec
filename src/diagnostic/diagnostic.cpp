#include "diagnostic/diagnostic.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"

namespace diagnostic {

namespace {

constexpr std::array<std::string_view, kCodeCount> kNames = {
    "E-pull-forked",       "E-copy-no-connector",  "E-connector-untaken",
    "E-nic-unused",        "E-reserved-word",      "E-device-two-pools",
    "E-pool-no-capacity",  "E-copy-no-entry",      "E-copy-swapped",
    "E-connector-misnamed", "E-copy-no-queue",     "E-copy-no-nic",
    "E-copy-same-queue",   "E-copy-latency",       "E-call-from",
    "E-one-server",        "E-one-workload",       "E-workload-in-deployment",
    "E-reader-two-sources", "E-connector-no-copy",
};

// Line `number` (from 1) of the text split at line feeds; empty past the end.
std::string_view source_line(std::string_view text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return {};
    start = feed + 1;
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
}

std::u32string chars(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i);
    out.push_back(c.value);
    i += c.length;
  }
  return out;
}

// The edit distance of a and b, or `cap` when it is at least `cap`. Only the
// cells within cap - 1 of the diagonal can stay below the cap, so the work is
// linear in the length even for long names.
std::size_t distance(const std::u32string& a, const std::u32string& b, std::size_t cap) {
  const std::size_t n = a.size(), m = b.size();
  const std::size_t band = cap - 1;
  if ((n > m ? n - m : m - n) > band) return cap;
  // Cells outside the band read as the cap; row i - 2's values are cleared
  // where row i would read them.
  std::vector<std::size_t> prev(m + 1, cap), cur(m + 1, cap);
  for (std::size_t j = 0; j <= std::min(m, band); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > band ? i - band : 1;
    const std::size_t hi = std::min(m, i + band);
    cur[lo - 1] = lo == 1 && i <= band ? i : cap;
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({cap, substitute, prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  return prev[m];
}

}  // namespace

std::string_view name(Code code) { return kNames[static_cast<std::size_t>(code)]; }

std::string message(Code code, std::string_view text) {
  return base::fmt("error[{}]: {}", name(code), text);
}

std::string Span::render(std::string_view text, std::string_view message) const {
  const std::size_t feed = message.find('\n');
  const std::string_view head = message.substr(0, feed);
  const std::string_view source = source_line(text, std::max<std::size_t>(line, 1));
  const std::string number = base::fmt("{}", line);

  std::string indent;
  for (std::size_t i = 0, n = 1; i < source.size() && n < col; ++n) {
    const base::Utf8Char c = base::decode_utf8(source, i);
    indent.push_back(c.value == U'\t' ? '\t' : ' ');
    i += c.length;
  }
  std::string out = base::fmt("{}:{}: {}\n{} | {}\n{} | {}{}", line, col, head, number, source,
                              std::string(number.size(), ' '), indent,
                              std::string(std::max<std::size_t>(len, 1), '^'));
  if (feed != std::string_view::npos) {
    out += '\n';
    out += message.substr(feed + 1);
  }
  return out;
}

std::optional<std::string> suggestion(std::string_view target,
                                      std::span<const std::string> candidates) {
  std::vector<std::string_view> names(candidates.begin(), candidates.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  const std::u32string want = chars(target);
  const std::size_t limit = want.size() <= 3 ? 1 : 2;
  // Distances beyond the limit all read as limit + 1: they neither qualify
  // nor tie with one that does.
  std::optional<std::string_view> best;
  std::size_t best_distance = limit + 1, second_distance = limit + 1;
  for (std::string_view name : names) {
    const std::size_t d = distance(want, chars(name), limit + 1);
    if (d < best_distance) {
      second_distance = best_distance;
      best_distance = d;
      best = name;
    } else if (d < second_distance) {
      second_distance = d;
    }
  }
  if (!best || best_distance > limit || second_distance == best_distance) return std::nullopt;
  return std::string(*best);
}

}  // namespace diagnostic
