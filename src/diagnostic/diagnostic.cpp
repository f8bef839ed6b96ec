/*
 * Builds failure messages, keeps the places they mention apart from their words, and turns both
 * into text at the end. Composing records each place as a byte offset into the finished words, so
 * a message nested in another only needs its offsets shifted. Rendering walks those offsets in
 * order, writes each place in the form the caller's rule picks, adds the heading for the code or
 * kind, and finally puts the result under an excerpt of the source. For a pair of files,
 * compile-wide line numbers are first mapped to one file and its own lines. A separate bounded
 * edit distance picks the name to propose for a misspelt one.
 */
#include "diagnostic/diagnostic.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include "base/format.h"
#include "base/panic.h"
#include "base/utf8.h"

namespace diagnostic {

namespace {

// Indexed by the enumerator's value, so the strings must stay in the order of Code. A missing
// string would still compile and leave an empty name at the end.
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
  // A feed at the very end of the text opens one more line, which is empty.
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
  // cap must be at least 1, since cap - 1 is unsigned. A length difference beyond the band already
  // costs cap or more, so no table is needed.
  const std::size_t band = cap - 1;
  if ((n > m ? n - m : m - n) > band) return cap;
  // Cells outside the band read as the cap; row i - 2's values are cleared
  // where row i would read them.
  std::vector<std::size_t> prev(m + 1, cap), cur(m + 1, cap);
  // Row 0: reaching the first j characters of b from nothing takes j insertions.
  for (std::size_t j = 0; j <= std::min(m, band); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > band ? i - band : 1;
    const std::size_t hi = std::min(m, i + band);
    // The cell left of the band is read as cur[j - 1] and must be set before the loop. With cap 3
    // the band is 2, so row 4 starts at column 2, and cur[1] still holds row 2's value until it is
    // overwritten with 3. Near the top it is column 0 instead, which costs i deletions.
    cur[lo - 1] = lo == 1 && i <= band ? i : cap;
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({cap, substitute, prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  // The last swap left the final row in prev; when a is empty this is still row 0. The length
  // check above guarantees that column m lies within the band.
  return prev[m];
}

}  // namespace

std::string_view name(Code code) { return kNames[static_cast<std::size_t>(code)]; }

std::string Span::render(std::string_view text, std::string_view message) const {
  // Without a feed the position is npos, and substr then takes the whole message as its head.
  const std::size_t feed = message.find('\n');
  const std::string_view head = message.substr(0, feed);
  const std::string_view source = source_line(text, std::max<std::size_t>(line, 1));
  const std::string number = base::fmt("{}", line);

  std::string indent;
  // i counts bytes while n counts characters, so a multi-byte character takes one space. For col 3
  // on a line that starts with a tab and a letter, the indent is a tab and a space. A col past the
  // end stops at the end of the line.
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
  // A repeated name would tie with itself and suppress its own suggestion.
  names.erase(std::unique(names.begin(), names.end()), names.end());

  const std::u32string want = chars(target);
  const std::size_t limit = want.size() <= 3 ? 1 : 2;
  // Distances beyond the limit all read as limit + 1: they neither qualify
  // nor tie with one that does.
  std::optional<std::string_view> best;
  std::size_t best_distance = limit + 1, second_distance = limit + 1;
  for (std::string_view name : names) {
    const std::size_t d = distance(want, chars(name), limit + 1);
    // The old best becomes the runner-up. A distance equal to the best falls to the next branch
    // and makes the two equal, which records the tie. For "prefil", "prefill" and "prefix" are
    // both at 1, so nothing is proposed; with "decode" in place of "prefix" the distances are 1
    // and 3, and "prefill" is returned.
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

Message Message::naming(Place at) {
  Message m;
  // The text stays empty, so offset 0 is both its start and its end.
  m.mentions.push_back(Mention{0, std::move(at)});
  return m;
}

Message Message::compose(std::string_view tmpl, std::initializer_list<Part> parts) {
  std::vector<base::Arg> args;
  args.reserve(parts.size());
  // A part only points at its message, which must therefore outlive this call.
  for (const Part& p : parts) args.push_back(p.message ? base::Arg(p.message->text) : p.arg);
  Message out;
  // Receives a value's index and the byte where its text begins in the output. A nested mention at
  // offset 4 whose message lands at byte 10 is kept at 14.
  const auto landed = [&](std::size_t index, std::size_t offset) {
    if (index >= parts.size()) return;
    if (const Message* m = parts.begin()[index].message)
      for (const Mention& at : m->mentions) out.mentions.push_back(Mention{offset + at.offset, at.at});
  };
  // The formatter takes its values as a list: the parts' values are handed
  // over by their count, as no template here takes more than a few.
  switch (args.size()) {
    case 0: out.text = base::format_noting(tmpl, {}, landed); break;
    case 1: out.text = base::format_noting(tmpl, {args[0]}, landed); break;
    case 2: out.text = base::format_noting(tmpl, {args[0], args[1]}, landed); break;
    case 3: out.text = base::format_noting(tmpl, {args[0], args[1], args[2]}, landed); break;
    case 4: out.text = base::format_noting(tmpl, {args[0], args[1], args[2], args[3]}, landed); break;
    case 5: out.text = base::format_noting(tmpl, {args[0], args[1], args[2], args[3], args[4]}, landed); break;
    case 6:
      out.text = base::format_noting(tmpl, {args[0], args[1], args[2], args[3], args[4], args[5]}, landed);
      break;
    // A template that needs a seventh value needs its own case above.
    default: base::unreachable("a message is composed of at most six values");
  }
  return out;
}

Diagnostic parse_error(Message message, std::size_t line, std::size_t col) {
  Diagnostic d;
  d.message = std::move(message);
  if (line != 0) d.span = Span{line, col, 1};
  d.kind = Kind::Parse;
  return d;
}

Diagnostic link_error(Message message, std::optional<Span> span) {
  Diagnostic d;
  d.message = std::move(message);
  d.span = span;
  d.kind = Kind::Link;
  return d;
}

namespace {

constexpr std::string_view kLinkError = "link error: {}";
constexpr std::string_view kCoded = "error[{}]: {}";
constexpr std::string_view kPosition = "{}:{}";
constexpr std::string_view kFilePosition = "{}:{}:{}";
constexpr std::string_view kStatement = "block {}, statement {}";
constexpr std::string_view kInFile = "{}: {}";
constexpr std::string_view kBothFiles = "{} + {}: {}";
constexpr std::string_view kOtherFilesName =
    "{}`{}` is the {} file's: the workload and the deployment read their own names, and meet only at "
    "the server's signature (`send`, `reply`)";

// The message's words with each location argument written as `place` gives
// it.
template <class Placing>
std::string placed(const Message& m, const Placing& place) {
  std::string text;
  std::size_t pos = 0;
  const std::string_view words = m.text;
  for (const Mention& at : m.mentions) {
    // Mentions must be in ascending order, because offset - pos is unsigned. An offset past the
    // end is clamped and written last. For the words "at  and " with mentions at 3 and 8, the
    // result reads like "at 2:5 and 4:1"; mentions at one offset follow each other in list order.
    const std::size_t offset = std::min(at.offset, words.size());
    text.append(words, pos, offset - pos);
    pos = offset;
    text += place(at.at);
  }
  text.append(words, pos);
  return text;
}

// The words headed by the failure's code, or as its kind is.
std::string headed(const Diagnostic& d, std::string text) {
  // A code takes precedence over the kind, so a coded link failure is not also headed as a link
  // error.
  if (d.code) return base::fmt(kCoded, name(*d.code), text);
  return d.kind == Kind::Link ? base::fmt(kLinkError, text) : text;
}

template <class Placing>
std::string worded(const Diagnostic& d, const Placing& place) {
  return headed(d, placed(d.message, place));
}

std::string statement(const Statement& s) { return base::fmt(kStatement, s.first, s.second); }

}  // namespace

std::string Sources::place(const Place& at, const std::optional<Span>& span) const {
  if (const Statement* s = std::get_if<Statement>(&at)) return statement(*s);
  const Span& p = std::get<Span>(at);
  const std::size_t file = file_of(p.line);
  if (!paired_ || (span && file_of(span->line) == file)) return base::fmt(kPosition, own_line(p.line), p.col);
  return base::fmt(kFilePosition, files_[file].name, own_line(p.line), p.col);
}

std::string Sources::render(const Diagnostic& d) const {
  const std::optional<Span> span = d.span && d.span->line != 0 ? d.span : std::nullopt;
  std::string text;
  // A name unknown in one file of a pair that the other declares: each file
  // reads its own names.
  const std::size_t other = span ? 1 - file_of(span->line) : 0;
  // The callback may be empty, so it is tested before the call. When the other file declares the
  // name, this explanation replaces the message whole, its mentions included.
  if (paired_ && span && !d.unknown.empty() && declares_ && declares_(other, d.unknown))
    text = base::fmt(kOtherFilesName, d.kind == Kind::Link && !d.code ? "link error: " : "", d.unknown,
                     other == 1 ? "workload" : "deployment");
  else
    text = worded(d, [&](const Place& at) { return place(at, span); });
  if (!span) {
    if (!paired_ || d.kind == Kind::Parse) return text;
    return base::fmt(kBothFiles, files_[0].name, files_[1].name, text);
  }
  const std::size_t file = file_of(span->line);
  // The excerpt is looked up in one file's text, so the line must be that file's own. The places
  // inside the text were already written above and pass through unchanged.
  const std::string shown = Span{own_line(span->line), span->col, span->len}.render(files_[file].text, text);
  return paired_ ? base::fmt(kInFile, files_[file].name, shown) : shown;
}

std::string words(const Message& m) {
  return placed(m, [](const Place& at) {
    if (const Statement* s = std::get_if<Statement>(&at)) return statement(*s);
    const Span& p = std::get<Span>(at);
    // No boundary is known here, so the line stays as counted through all the sources of the
    // compile.
    return base::fmt(kPosition, p.line, p.col);
  });
}

std::string render(const Diagnostic& d) { return headed(d, words(d.message)); }

std::ostream& operator<<(std::ostream& out, const Message& m) { return out << words(m); }

std::ostream& operator<<(std::ostream& out, const Diagnostic& d) {
  if (d.span) out << d.span->line << ':' << d.span->col << ": ";
  return out << render(d);
}

}  // namespace diagnostic
