// Diagnostics shared by every step that reports on program text: source
// spans, the coded errors, the one "did you mean" routine, and the one
// failure value every step makes, from the lexer to IR validation, with its
// one rendering. This module depends on the shared foundations only, so that
// IR validation can report coded errors and fail with the same value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/format.h"

namespace diagnostic {

// The source a name is written in: the program's text, or the deployment of
// a paired program; or that program's workload. Each file's own names (its
// `let`s and `def`s) are looked up among the declarations of its own source,
// so one name declared in both files means two things.
enum class Source : std::uint8_t { Main, Workload };
inline constexpr std::array<Source, 2> kSources = {Source::Main, Source::Workload};

// One value of each source, found by the source: the tables that keep each
// file's own names apart.
template <class T>
struct PerSource {
  std::array<T, 2> of{};

  T& operator[](Source source) { return of[static_cast<std::size_t>(source)]; }
  const T& operator[](Source source) const { return of[static_cast<std::size_t>(source)]; }
  auto begin() { return of.begin(); }
  auto end() { return of.end(); }
  auto begin() const { return of.begin(); }
  auto end() const { return of.end(); }
  bool operator==(const PerSource&) const = default;
};

// A stretch of source text: line and column from 1, columns and `len` in
// characters (a tab is one column). The line counts through the sources of
// one compile in order (`Sources`): a paired program's workload lines follow
// the deployment's, so a line names the file that holds it.
struct Span {
  std::size_t line = 0;
  std::size_t col = 0;
  std::size_t len = 0;

  // The message shown under the source line of `text` that the span points
  // at:
  //   {line}:{col}: {the message's first line}
  //   {line} | {the source line}
  //   {gutter} | {indent}^^^
  //   {the message's further lines}
  // The indent copies the first col - 1 characters of the line with tabs kept
  // and every other character a space; at least one caret; no final line
  // feed. Line 0 shows line 1's text, a line past the end an empty one.
  std::string render(std::string_view text, std::string_view message) const;

  bool operator==(const Span&) const = default;
};

// The coded errors, in their fixed order; each is shown by its name, which
// the table of codes beside `name` holds. A failure of any step may carry
// one (`Diagnostic::code`).
enum class Code : std::uint8_t {
  PullForked,
  CopyNoConnector,
  ConnectorUntaken,
  NicUnused,
  ReservedWord,
  DeviceTwoPools,
  PoolNoCapacity,
  CopyNoEntry,
  CopySwapped,
  ConnectorMisnamed,
  CopyNoQueue,
  CopyNoNic,
  CopySameQueue,
  CopyLatency,
  CallFrom,
  OneServer,
  OneWorkload,
  WorkloadInDeployment,
  ReaderTwoSources,
  ConnectorNoCopy,
};
inline constexpr std::size_t kCodeCount = 20;

// "E-pull-forked", "E-copy-no-connector", …
std::string_view name(Code code);

// The candidate to propose for a name that was not found: the one nearest to
// `target` by edit distance over characters (case-sensitive), when it is
// within 1 for a target of up to 3 characters and within 2 for a longer one,
// and strictly nearer than every other candidate. Repeated candidates count
// once. Each caller words its own "did you mean" around the result.
std::optional<std::string> suggestion(std::string_view target,
                                      std::span<const std::string> candidates);

// A statement of an IR program: (block index, statement index).
using Statement = std::pair<std::size_t, std::size_t>;

// The pool or stage declaration of an IR program a failure is about.
namespace decl {
struct Pool {
  std::size_t index = 0;
  bool operator==(const Pool&) const = default;
};
struct Stage {
  std::size_t index = 0;
  bool operator==(const Stage&) const = default;
};
}  // namespace decl

struct Declaration : std::variant<decl::Pool, decl::Stage> {
  using Base = std::variant<decl::Pool, decl::Stage>;
  using Pool = decl::Pool;
  using Stage = decl::Stage;
  using Base::Base;
  bool operator==(const Declaration&) const = default;
};

// What a location argument names: a source position, or a statement of the
// IR, which the compile driver places at its source position and an IR file
// shows as "block {}, statement {}".
using Place = std::variant<Span, Statement>;

// A location argument: its place is written at byte `offset` of the text when
// the message is rendered, in the form the rendering picks ("L:C", or
// "{file}:L:C" in the other file of a pair).
struct Mention {
  std::size_t offset = 0;
  Place at;
  bool operator==(const Mention&) const = default;
};

// A message's words with its location arguments.
struct Message {
  std::string text;
  std::vector<Mention> mentions;  // by offset

  Message() = default;
  Message(std::string text) : text(std::move(text)) {}
  Message(std::string_view text) : text(text) {}
  Message(const char* text) : text(text) {}

  // A place named, and nothing else.
  static Message naming(Place at);

  // One value of `compose`: a message (its location arguments kept where its
  // text lands) or anything the formatter fills in.
  struct Part {
    Part(const Message& m) : message(&m), arg(std::string_view()) {}
    template <class T>
      requires std::is_constructible_v<base::Arg, const T&>
    Part(const T& v) : arg(v) {}
    const Message* message = nullptr;
    base::Arg arg;
  };
  // `tmpl` filled as `base::fmt` fills it.
  static Message compose(std::string_view tmpl, std::initializer_list<Part> parts);

  bool empty() const { return text.empty() && mentions.empty(); }
  bool operator==(const Message&) const = default;
};

// `Message::compose` with the values listed.
template <class... A>
Message fmt(std::string_view tmpl, const A&... values) {
  return Message::compose(tmpl, {Message::Part(values)...});
}

// A coded failure's words before the step that fails gives them their
// place: shown "error[{code}]: {message}".
struct Coded {
  Code code;
  Message message;
};

// Which step failed, which decides how a failure without a code is headed
// and where it stands without a position.
enum class Kind : std::uint8_t {
  Validation,  // IR validation: the message as it is
  Parse,       // the lexer, the parser and its checks: the message as it is
  Link,        // "link error: {}"
};

// The one failure value. Every step makes one, and it is turned into text
// once, by `render` or `Sources::render`, where the caller shows it.
struct Diagnostic {
  Message message;
  // IR validation: the statement the failure is about, or the declaration
  // when no statement is; the compile driver turns them into `span`.
  std::optional<Statement> at;
  std::optional<Declaration> decl;
  // Where it points; none for a failure that belongs to no one place.
  std::optional<Span> span;
  // A coded failure's code, whatever its step: it is headed
  // "error[{code}]: {}" in place of its kind's heading.
  std::optional<Code> code;
  Kind kind = Kind::Validation;
  // The name a failure finds unknown (an unknown name, function, statement
  // or option, a name that is not a constant): in a paired program, a name
  // the other file declares is explained as that file's. Empty for others.
  std::string unknown;
  // IR validation: the declared name a failure about a statement is about,
  // given where the failure is made; it points at the name where the
  // statement mentions it. Empty for others.
  std::string subject;

  bool operator==(const Diagnostic&) const = default;
};

// A failure of the lexer or the parser at `line`:`col` (one character
// marked), or without a position when `line` is 0.
Diagnostic parse_error(Message message, std::size_t line, std::size_t col);
// A linker failure, at `span` when one is given.
Diagnostic link_error(Message message, std::optional<Span> span = std::nullopt);

// The sources of one compile: one text, or a paired program's deployment
// and workload, whose lines follow the deployment's (`boundary`, the
// deployment's last line, is where they meet).
class Sources {
 public:
  struct File {
    std::string_view name;
    std::string_view text;
  };
  // Whether `file` (0 the deployment, 1 the workload) declares `name` with a
  // `let` or a `def`.
  using Declares = std::function<bool(std::size_t file, std::string_view name)>;

  // One text: positions are its own, and messages name no file.
  explicit Sources(std::string_view text) : files_{File{{}, text}, File{}} {}
  Sources(File deployment, File workload, std::size_t boundary, Declares declares)
      : files_{deployment, workload}, paired_(true), boundary_(boundary), declares_(std::move(declares)) {}

  // The failure as the user sees it: at its span, under the excerpt of the
  // file that holds it (prefixed "{file}: " in a pair); without a span bare,
  // or "{deployment} + {workload}: " in a pair (a parse failure stays bare).
  // Each location argument is written "L:C" in its own file, "{file}:L:C"
  // in the other one of a pair.
  std::string render(const Diagnostic& d) const;

 private:
  std::size_t file_of(std::size_t line) const { return paired_ && line > boundary_ ? 1 : 0; }
  std::size_t own_line(std::size_t line) const { return file_of(line) == 1 ? line - boundary_ : line; }
  std::string place(const Place& at, const std::optional<Span>& span) const;

  File files_[2];
  bool paired_ = false;
  std::size_t boundary_ = 0;
  Declares declares_;
};

// A failure without its sources (an IR read from JSON): the message alone,
// headed as its kind is, each location argument written by `words`.
std::string render(const Diagnostic& d);
// A message's words, each location argument written "L:C" or "block {},
// statement {}": the part of `render` that is not the failure's heading.
std::string words(const Message& m);

// The words, or the failure without its sources, on a stream (for a test's
// report of what it saw).
std::ostream& operator<<(std::ostream& out, const Message& m);
std::ostream& operator<<(std::ostream& out, const Diagnostic& d);

}  // namespace diagnostic
