#include "frontend/lexer.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/num.h"
#include "base/utf8.h"
#include "frontend/unicode.h"

namespace lexer {

namespace {

constexpr std::string_view kUnterminatedComment = "unterminated block comment\nhelp: close this comment with `*/`";
constexpr std::string_view kUnterminatedString = "unterminated string";
constexpr std::string_view kUnexpectedCharacter = "unexpected character `{}`";
constexpr std::string_view kBadNumber = "bad number `{}`";
constexpr std::string_view kTooLarge = "text too large: {} bytes, at most {}";

constexpr std::array<std::string_view, Tok::kKinds> kKindNames = {
    "Ident", "Num",   "Str",   "LBrace", "RBrace", "LParen", "RParen",   "LBracket",
    "RBracket", "Comma", "Semi", "Colon", "Dot",   "Assign", "Tilde",    "Question",
    "Plus",  "Minus", "Star",  "Slash",  "Caret",  "Lt",     "Le",       "Gt",
    "Ge",    "EqEq",  "Ne",    "AndAnd", "OrOr",   "Not",    "Unread",   "Eof",
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An ASCII letter, digit or underscore: what most names are made of.
constexpr std::array<bool, 256> kAsciiNameByte = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x80; ++b)
    table[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
  return table;
}();
bool ascii_name_byte(char c) { return kAsciiNameByte[static_cast<unsigned char>(c)]; }

// One punctuation token: its kind and length in characters (all ASCII).
struct Punct {
  Tok::Kind kind;
  std::size_t length;
};

// The longest operator or punctuation at the front of `rest`, if any.
std::optional<Punct> punctuation(std::string_view rest) {
  const char next = rest.size() > 1 ? rest[1] : '\0';
  switch (rest.front()) {
    case '<': if (next == '=') return Punct{Tok::Le, 2}; break;
    case '>': if (next == '=') return Punct{Tok::Ge, 2}; break;
    case '=': if (next == '=') return Punct{Tok::EqEq, 2}; break;
    case '!': if (next == '=') return Punct{Tok::Ne, 2}; break;
    case '&': if (next == '&') return Punct{Tok::AndAnd, 2}; break;
    case '|': if (next == '|') return Punct{Tok::OrOr, 2}; break;
    default: break;
  }
  switch (rest.front()) {
    case '{': return Punct{Tok::LBrace, 1};
    case '}': return Punct{Tok::RBrace, 1};
    case '(': return Punct{Tok::LParen, 1};
    case ')': return Punct{Tok::RParen, 1};
    case '[': return Punct{Tok::LBracket, 1};
    case ']': return Punct{Tok::RBracket, 1};
    case ',': return Punct{Tok::Comma, 1};
    case ';': return Punct{Tok::Semi, 1};
    case ':': return Punct{Tok::Colon, 1};
    case '.': return Punct{Tok::Dot, 1};
    case '=': return Punct{Tok::Assign, 1};
    case '~': return Punct{Tok::Tilde, 1};
    case '?': return Punct{Tok::Question, 1};
    case '+': return Punct{Tok::Plus, 1};
    case '-': return Punct{Tok::Minus, 1};
    case '*': return Punct{Tok::Star, 1};
    case '/': return Punct{Tok::Slash, 1};
    case '^': return Punct{Tok::Caret, 1};
    case '<': return Punct{Tok::Lt, 1};
    case '>': return Punct{Tok::Gt, 1};
    case '!': return Punct{Tok::Not, 1};
    default: return std::nullopt;
  }
}

// Scans the UTF-8 text directly, keeping the byte offset for reading and the
// character index, line and column for positions.
class Scanner {
 public:
  explicit Scanner(std::string_view text, const Walk* walk = nullptr) : text_(text), walk_(walk) {}

  base::Result<std::vector<Token>, Partial> run() {
    if (text_.size() > kMaxText) {
      emit(tokens_, Tok{}, text_.substr(0, 0), 1, 1);
      return Partial{std::move(tokens_), diagnostic::parse_error(base::fmt(kTooLarge, text_.size(), kMaxText), 1, 1), 0};
    }
    // A token takes a few bytes of text with what stands before it, rarely
    // fewer than two: the list is seldom grown, since growing it moves every
    // token lexed so far, and room reserved but never filled costs nothing.
    tokens_.reserve(text_.size() / 2 + 1);
    while (at_ < text_.size()) {
      if (walk_ && tokens_.size() >= walked_ + kWalkEvery) {
        walked_ = tokens_.size();
        (*walk_)(tokens_, false);
      }
      if (std::optional<LexError> error = step()) {
        // Close the partial list at the error's position, its text where the
        // failed token starts, after the trivia met since the last token.
        emit(tokens_, Tok{}, text_.substr(from_, 0), error->span->line, error->span->col);
        return Partial{std::move(tokens_), std::move(*error), start_};
      }
    }
    emit(tokens_, Tok{}, text_.substr(at_, 0), line_, col_);
    if (walk_) (*walk_)(tokens_, true);
    return std::move(tokens_);
  }

  // The trivia between byte offsets `from` and `to`, which hold nothing
  // else, the first at (line, col).
  std::vector<Trivia> trivia(std::size_t from, std::size_t to, std::size_t line, std::size_t col) {
    at_ = from;
    line_ = line;
    col_ = col;
    keep_trivia_ = true;
    while (at_ < to) step();
    return std::move(pending_);
  }

  // The position just past a token's text that starts at byte `from` at
  // (line, col): line feeds (in a string) move to the next line.
  std::pair<std::size_t, std::size_t> past(std::size_t from, std::size_t size, std::size_t line, std::size_t col) {
    at_ = from;
    line_ = line;
    col_ = col;
    while (at_ < from + size) advance();
    return {line_, col_};
  }

 private:
  // The character at byte offset i (< the text's size); ASCII is read as it
  // stands.
  base::Utf8Char peek(std::size_t i) const {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b < 0x80) return base::Utf8Char{b, 1};
    return base::decode_utf8(text_, i);
  }
  // The byte at offset i, or NUL past the end (ASCII look-ahead only).
  char byte(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // Moves past one character, advancing the line at a line feed and the
  // column otherwise.
  void advance() {
    const base::Utf8Char c = peek(at_);
    at_ += c.length;
    ++chars_;
    if (c.value == U'\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
  }

  // Moves past one ASCII byte that is no line feed: `advance` without
  // decoding, for the runs of name characters, digits, spaces and
  // punctuation that make most of a text.
  void pass_byte() {
    ++at_;
    ++chars_;
    ++col_;
  }

  // The trivia just scanned from byte `from`, when they are asked for.
  void keep(std::size_t from, std::size_t line, std::size_t col, TriviaKind kind) {
    if (keep_trivia_) pending_.push_back({std::string(text_.substr(from, at_ - from)), line, col, kind});
  }

  // Scans one token or trivia at the current character; the error, if any.
  std::optional<LexError> step() {
    start_ = chars_;
    from_ = at_;
    const std::size_t from = at_, line = line_, col = col_;
    const char first = text_[at_];
    const base::Utf8Char c = peek(at_);

    if (unicode::whitespace(c.value)) {
      while (at_ < text_.size()) {
        if (text_[at_] == ' ') {
          pass_byte();
        } else if (unicode::whitespace(peek(at_).value)) {
          advance();
        } else {
          break;
        }
      }
      keep(from, line, col, TriviaKind::Whitespace);
      return std::nullopt;
    }
    if (first == '/' && byte(at_ + 1) == '*') {
      const std::size_t close = text_.find("*/", at_ + 2);
      if (close == std::string_view::npos)
        return diagnostic::parse_error(kUnterminatedComment, line, col);
      while (at_ < close + 2) advance();
      keep(from, line, col, TriviaKind::BlockComment);
      return std::nullopt;
    }
    if (first == '/' && byte(at_ + 1) == '/') {
      while (at_ < text_.size() && text_[at_] != '\n') advance();
      keep(from, line, col, TriviaKind::LineComment);
      return std::nullopt;
    }
    if (ascii_digit(first) || (first == '.' && ascii_digit(byte(at_ + 1)))) return number();
    if (starts_name(c.value)) {
      while (at_ < text_.size()) {
        if (ascii_name_byte(text_[at_])) {
          pass_byte();
        } else if (static_cast<unsigned char>(text_[at_]) >= 0x80 && continues_name(peek(at_).value)) {
          advance();
        } else {
          break;
        }
      }
      const std::string_view run = text_.substr(from, at_ - from);
      emit(tokens_, Tok{Tok::Ident, run, 0}, run, line, col);
      return std::nullopt;
    }
    if (first == '"') {
      advance();
      while (at_ < text_.size() && text_[at_] != '"') advance();
      if (at_ == text_.size()) return diagnostic::parse_error(kUnterminatedString, line_, col_);
      advance();
      const std::string_view run = text_.substr(from, at_ - from);
      emit(tokens_, Tok{Tok::Str, run.substr(1, run.size() - 2), 0}, run,
           line, col);
      return std::nullopt;
    }
    if (const std::optional<Punct> p = punctuation(text_.substr(at_))) {
      for (std::size_t n = 0; n < p->length; ++n) pass_byte();
      emit(tokens_, Tok{p->kind, {}, 0}, text_.substr(from, p->length), line, col);
      return std::nullopt;
    }
    return diagnostic::parse_error(base::fmt(kUnexpectedCharacter, text_.substr(from, c.length)), line, col);
  }

  // Digits, points and underscores, then an exponent only when a digit
  // follows its `e` (and sign): `2e` is the number 2 and the name `e`.
  std::optional<LexError> number() {
    const std::size_t from = at_, line = line_, col = col_;
    while (at_ < text_.size() && (ascii_digit(text_[at_]) || text_[at_] == '.' || text_[at_] == '_'))
      pass_byte();
    if (byte(at_) == 'e' || byte(at_) == 'E') {
      const std::size_t sign = byte(at_ + 1) == '+' || byte(at_ + 1) == '-' ? 1 : 0;
      if (ascii_digit(byte(at_ + 1 + sign))) {
        for (std::size_t n = 0; n < 1 + sign; ++n) pass_byte();
        while (ascii_digit(byte(at_))) pass_byte();
      }
    }
    const std::string_view run = text_.substr(from, at_ - from);
    std::string digits;
    for (char ch : run)
      if (ch != '_') digits.push_back(ch);
    const std::optional<double> value = base::parse_double(digits);
    if (!value) return diagnostic::parse_error(base::fmt(kBadNumber, digits), line, col);
    emit(tokens_, Tok{Tok::Num, {}, *value}, run, line, col);
    return std::nullopt;
  }

  // The tokens between two calls of a walk: a few kilobytes, which the
  // walk reads from the first-level cache.
  static constexpr std::size_t kWalkEvery = 256;

  std::string_view text_;
  const Walk* walk_ = nullptr;
  std::size_t walked_ = 0;  // the list's size at the walk's last call
  std::size_t at_ = 0;     // byte offset
  std::size_t chars_ = 0;  // character index
  std::size_t line_ = 1, col_ = 1;
  std::size_t start_ = 0;  // character index of the token being scanned
  std::size_t from_ = 0;   // its byte offset
  std::vector<Token> tokens_;
  bool keep_trivia_ = false;
  std::vector<Trivia> pending_;
};

}  // namespace

std::string_view name(Tok::Kind kind) { return kKindNames[kind]; }

std::string display(const Tok& tok) {
  switch (tok.kind) {
    case Tok::Ident: return base::fmt("`{}`", tok.name());
    case Tok::Str: return base::fmt("\"{}\"", tok.name());
    case Tok::Num: return base::show_number(tok.number());
    default: return std::string(name(tok.kind));
  }
}

base::Result<std::vector<Token>, Partial> lex_partial(std::string_view text) {
  return Scanner(text).run();
}

namespace {

// A whole lexing's list, or its error without the tokens before it.
base::Result<std::vector<Token>, LexError> whole(base::Result<std::vector<Token>, Partial> result) {
  if (!result) return std::move(result).take_error().error;
  return std::move(result).value();
}

}  // namespace

base::Result<std::vector<Token>, LexError> lex(std::string_view text) { return whole(Scanner(text).run()); }

base::Result<std::vector<Token>, LexError> lex(std::string_view text, const Walk& walk) {
  return whole(Scanner(text, &walk).run());
}

std::vector<Trivia> trivia(std::string_view text, std::span<const Token> tokens, std::size_t k) {
  const auto offset = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - text.data()); };
  Scanner scanner(text);
  if (k == 0) return scanner.trivia(0, offset(tokens[0].text), 1, 1);
  const Token& before = tokens[k - 1];
  const std::size_t from = offset(before.text) + before.text.size();
  const auto [line, col] = scanner.past(offset(before.text), before.text.size(), before.line, before.col);
  return scanner.trivia(from, offset(tokens[k].text), line, col);
}

void emit(std::vector<Token>& tokens, Tok tok, std::string_view text, std::size_t line, std::size_t col) {
  tokens.push_back(Token{std::move(tok), text, line, col});
}

bool starts_name(char32_t c) {
  if (c < 0x80) return ascii_name_byte(static_cast<char>(c)) && !ascii_digit(static_cast<char>(c));
  return unicode::alphabetic(c);
}

bool continues_name(char32_t c) {
  if (c < 0x80) return ascii_name_byte(static_cast<char>(c));
  return unicode::alphabetic(c) || unicode::numeric(c);
}

bool is_name(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i);
    if (!(i == 0 ? starts_name(c.value) : continues_name(c.value))) return false;
    i += c.length;
  }
  return !text.empty();
}

}  // namespace lexer
