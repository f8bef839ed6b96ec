// The lexer: program text into tokens. Every token views its exact source
// text, and the whitespace and comments in front of it are what the text
// holds between the previous token and this one (`trivia`), so that a token
// list writes back as the text it came from. Words are not told apart here:
// every word is an identifier, and the parser decides which are keywords.
// Lines and columns count from 1, columns in characters (Unicode scalar
// values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "diagnostic/diagnostic.h"

namespace lexer {

// A token's kind with its payload.
struct Tok {
  // The kinds in their fixed order.
  enum Kind : std::uint8_t {
    Ident,
    Num,
    Str,
    LBrace,
    RBrace,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Comma,
    Semi,
    Colon,
    Dot,
    Assign,
    Tilde,
    Question,
    Plus,
    Minus,
    Star,
    Slash,
    Caret,
    Lt,
    Le,
    Gt,
    Ge,
    EqEq,
    Ne,
    AndAnd,
    OrOr,
    Not,
    Unread,  // never lexed: `def` expansion inserts it, with empty text
    Eof,
  };
  static constexpr std::size_t kKinds = 32;

  Tok() = default;
  // `name` is kept for an identifier or a string, `number` for a number.
  Tok(Kind kind, std::string_view name, double number) : kind(kind) {
    if (kind == Num)
      number_ = number;
    else
      set_name(name);
  }

  // An identifier's name as written, or a string's characters between the
  // quotes; empty for the other kinds. A view, as the token's text is, into
  // the text lexed (or a literal, for the tokens `def` expansion makes).
  std::string_view name() const { return kind == Num ? std::string_view() : std::string_view(name_, size_); }
  void set_name(std::string_view name) {
    name_ = name.data();
    size_ = static_cast<std::uint32_t>(name.size());
  }
  // A number's value; 0 for the other kinds.
  double number() const { return kind == Num ? number_ : 0; }

  bool operator==(const Tok& other) const {
    return kind == other.kind && (kind == Num ? number_ == other.number_ : name() == other.name());
  }

  Kind kind = Eof;

 private:
  // Only a number has a value and only the other kinds a name: the two
  // share their room, as every token carries one or the other. A name is
  // never longer than the text it comes from, which `kMaxText` bounds.
  std::uint32_t size_ = 0;
  union {
    const char* name_ = nullptr;
    double number_;
  };
};

// The kind's name: "Ident", "Semi", "LBrace", "Eof", … (the form messages use
// for an expected kind).
std::string_view name(Tok::Kind kind);

// The form messages use for a token that was found: an identifier in
// backticks, a string in double quotes, a number by the standard display
// (never an exponent), any other kind by its name.
std::string display(const Tok& tok);

enum class TriviaKind : std::uint8_t { Whitespace, LineComment, BlockComment };

// A run of whitespace, or one comment, with the position of its first
// character.
struct Trivia {
  std::string text;
  std::size_t line = 1;
  std::size_t col = 1;
  TriviaKind kind = TriviaKind::Whitespace;

  bool operator==(const Trivia&) const = default;
};

// The most bytes a text lexed may hold. Positions count lines and
// characters, neither more than the text has bytes, and a token keeps them
// in 32 bits: two texts joined (`paired`) still number their lines within
// them.
inline constexpr std::size_t kMaxText = 0x7fff'ffff;

// A token is small and owns nothing: a program of 100,000 tokens is copied
// into the parser's list and parts of it into every `def` use, so what each
// token carries is what a compile touches (a large program's list is written
// to memory as it is lexed and read back as it is parsed), and a list of
// tokens is copied and freed as plain memory. Its text and name are views,
// and the whitespace and comments before it are not kept at all: they are
// what the text holds between the previous token and this one.
struct Token {
  Token() = default;
  Token(Tok tok, std::string_view text, std::size_t line, std::size_t col)
      : tok(tok), text(text), line(static_cast<std::uint32_t>(line)), col(static_cast<std::uint32_t>(col)) {}

  Tok tok;
  // The exact source characters: a string's quotes and a number's
  // underscores included. A view into the text lexed (or into a literal, for
  // the tokens `def` expansion makes), valid while that text lives.
  std::string_view text;
  // Within a text of at most `kMaxText` bytes.
  std::uint32_t line = 1;
  std::uint32_t col = 1;

  bool operator==(const Token&) const = default;
};
static_assert(std::is_trivially_copyable_v<Token>);
static_assert(sizeof(Token) == 40);

// A lexer failure is the one failure value, at the character it is about.
using LexError = diagnostic::Diagnostic;

// What lexing had when it failed: the tokens before the error, closed by an
// `Eof` at the error's position whose empty text stands where the failed
// token (or comment) starts, so that its trivia are those met since the last
// token; the error; and the index, in characters from 0, of the first
// character of the token (or comment) whose scanning failed.
struct Partial {
  std::vector<Token> tokens;
  LexError error;
  std::size_t start = 0;
};

// The token list, ending with exactly one `Eof` (whose trivia are those
// after the last token), or the first error. The tokens view `text`.
base::Result<std::vector<Token>, LexError> lex(std::string_view text);
base::Result<std::vector<Token>, Partial> lex_partial(std::string_view text);

// A walk over a token list as it is lexed: `walk(tokens, last)` gets the
// list so far every few hundred tokens, and the whole list, `Eof` included,
// with `last` set. It may change the tokens it is given (not their number).
using Walk = std::function<void(std::span<Token> tokens, bool last)>;

// `lex`, handing the list to `walk` as it grows: a walk that reads or
// changes every token does so while the token is still in the cache, where a
// pass of its own over a large list would read it all from memory again (and
// write it back). A text that fails to lex gives `walk` no last call.
base::Result<std::vector<Token>, LexError> lex(std::string_view text, const Walk& walk);

// What stands between token k-1 (or the text's start) and token k of a list
// lexed from `text`, as lexed (positions and texts unchanged), in order:
// found again in the text when asked, since nothing but writing the text back
// needs it.
std::vector<Trivia> trivia(std::string_view text, std::span<const Token> tokens, std::size_t k);

// Appends a token at (line, col) over its source text.
void emit(std::vector<Token>& tokens, Tok tok, std::string_view text, std::size_t line, std::size_t col);

// The characters that may begin a name (an ASCII or Unicode alphabetic
// letter, or `_`) and that may continue one (also ASCII and Unicode numeric
// digits). Program arguments are checked by the same rule.
bool starts_name(char32_t c);
bool continues_name(char32_t c);
// Whether the whole text is one name by that rule (not empty).
bool is_name(std::string_view text);

}  // namespace lexer
