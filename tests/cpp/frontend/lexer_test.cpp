/*
 * Runs the lexer over small tables, hand-built texts and generated inputs, and compares tokens,
 * positions, trivia and errors with expected values written out by hand. Most tests take the same
 * path: `lexed` turns text into tokens and records a failure if lexing does not succeed, `shape`
 * reduces the tokens to comparable `Tk` rows, and `joined` rebuilds the source from tokens and
 * trivia. Lines and columns start at 1 and count characters, not bytes, and a successful list ends
 * with an `Eof` token that carries the trailing trivia. Tests of failing input call the lexer
 * directly and look at the error instead.
 */
#include "frontend/lexer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "frontend/unicode.h"
#include "support/expect.h"

namespace {

using lexer::Tok;

// A token as the tables write it: kind, exact text, line, column.
struct Tk {
  Tok::Kind kind;
  // An owned copy, so a row does not depend on the lifetime of the lexed text.
  std::string text;
  std::size_t line;
  std::size_t col;
  // Equality covers all four fields, so a token with the right kind and text but a wrong column
  // still fails a table.
  bool operator==(const Tk&) const = default;
};

// GoogleTest uses this operator to print rows when a comparison fails; `<=` at column 2 shows as
// `Le '<=' 1:2`.
std::ostream& operator<<(std::ostream& os, const Tk& t) {
  return os << lexer::name(t.kind) << " '" << t.text << "' " << t.line << ":" << t.col;
}

// The numeric payload is dropped here, so a comparison of shapes says nothing about a number's
// value; the payload test covers that.
std::vector<Tk> shape(const std::vector<lexer::Token>& tokens) {
  std::vector<Tk> out;
  for (const lexer::Token& t : tokens) out.push_back({t.tok.kind, std::string(t.text), t.line, t.col});
  return out;
}

std::vector<lexer::Token> lexed(std::string_view text) {
  // A failed lex is recorded as a non-fatal failure, because a fatal assertion cannot be used in a
  // function that returns a value. The caller then gets an empty list, which is distinct from
  // lexing empty text: that gives one `Eof`.
  auto r = lexer::lex(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : diagnostic::render(r.error()));
  return r.ok() ? std::move(r).value() : std::vector<lexer::Token>{};
}

// Writes the tokens lexed from `text` back: every trivia's text and every
// token's text, in order.
std::string joined(std::string_view text, const std::vector<lexer::Token>& tokens) {
  std::string out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // Trivia number k is what stands before token k, so it goes out first. For `a // end`, k = 0
    // adds `a`, and k = 1 adds the space, the comment and the empty text of `Eof`. The text must
    // be the one the tokens were lexed from.
    for (const lexer::Trivia& tr : lexer::trivia(text, tokens, k)) out += tr.text;
    out += tokens[k].text;
  }
  return out;
}

TEST(Lexer, TokensWithTheirPositions) {
  const std::string digits400(400, '7');
  struct Case {
    std::string text;
    std::vector<Tk> want;
  };
  // Operators take the longest match from the left: `<<=>>===` splits into `<`, `<=`, `>`, `>=`,
  // `==`. An exponent counts only if a digit follows the `e` and its optional sign, so `2e+` falls
  // back to three tokens, and it stops at an underscore, so `1_0E-2_0` leaves `_0` as a name.
  // `Eof` stands one column past the last character: `größe_2 = ü` has 11 characters but more
  // bytes, and its `Eof` is at column 12.
  const std::vector<Case> cases = {
      {"", {{Tok::Eof, "", 1, 1}}},
      {"a<=b", {{Tok::Ident, "a", 1, 1}, {Tok::Le, "<=", 1, 2}, {Tok::Ident, "b", 1, 4}, {Tok::Eof, "", 1, 5}}},
      {"a< =b",
       {{Tok::Ident, "a", 1, 1}, {Tok::Lt, "<", 1, 2}, {Tok::Assign, "=", 1, 4}, {Tok::Ident, "b", 1, 5},
        {Tok::Eof, "", 1, 6}}},
      // A point before a digit starts a number, even right after a name.
      {"a.0", {{Tok::Ident, "a", 1, 1}, {Tok::Num, ".0", 1, 2}, {Tok::Eof, "", 1, 4}}},
      {"x.y", {{Tok::Ident, "x", 1, 1}, {Tok::Dot, ".", 1, 2}, {Tok::Ident, "y", 1, 3}, {Tok::Eof, "", 1, 4}}},
      {"q[0].x",
       {{Tok::Ident, "q", 1, 1}, {Tok::LBracket, "[", 1, 2}, {Tok::Num, "0", 1, 3}, {Tok::RBracket, "]", 1, 4},
        {Tok::Dot, ".", 1, 5}, {Tok::Ident, "x", 1, 6}, {Tok::Eof, "", 1, 7}}},
      // A numeric character continues a name; columns count characters.
      {"x² y", {{Tok::Ident, "x²", 1, 1}, {Tok::Ident, "y", 1, 4}, {Tok::Eof, "", 1, 5}}},
      {"größe_2 = ü", {{Tok::Ident, "größe_2", 1, 1}, {Tok::Assign, "=", 1, 9}, {Tok::Ident, "ü", 1, 11},
                        {Tok::Eof, "", 1, 12}}},
      {"1_000", {{Tok::Num, "1_000", 1, 1}, {Tok::Eof, "", 1, 6}}},
      {"1__", {{Tok::Num, "1__", 1, 1}, {Tok::Eof, "", 1, 4}}},
      {"2e", {{Tok::Num, "2", 1, 1}, {Tok::Ident, "e", 1, 2}, {Tok::Eof, "", 1, 3}}},
      {"2e+", {{Tok::Num, "2", 1, 1}, {Tok::Ident, "e", 1, 2}, {Tok::Plus, "+", 1, 3}, {Tok::Eof, "", 1, 4}}},
      {"2e+5", {{Tok::Num, "2e+5", 1, 1}, {Tok::Eof, "", 1, 5}}},
      {"1_0E-2_0", {{Tok::Num, "1_0E-2", 1, 1}, {Tok::Ident, "_0", 1, 7}, {Tok::Eof, "", 1, 9}}},
      {".5 . 5.", {{Tok::Num, ".5", 1, 1}, {Tok::Dot, ".", 1, 4}, {Tok::Num, "5.", 1, 6}, {Tok::Eof, "", 1, 8}}},
      {"1e999 1e-999", {{Tok::Num, "1e999", 1, 1}, {Tok::Num, "1e-999", 1, 7}, {Tok::Eof, "", 1, 13}}},
      {digits400, {{Tok::Num, digits400, 1, 1}, {Tok::Eof, "", 1, 401}}},
      // A tab is one column; after CR LF the next token is at column 1.
      {"\tx", {{Tok::Ident, "x", 1, 2}, {Tok::Eof, "", 1, 3}}},
      {"a\r\n b", {{Tok::Ident, "a", 1, 1}, {Tok::Ident, "b", 2, 2}, {Tok::Eof, "", 2, 3}}},
      // A line feed inside a string moves the token after it to the next line.
      {"\"a\nb\" c", {{Tok::Str, "\"a\nb\"", 1, 1}, {Tok::Ident, "c", 2, 4}, {Tok::Eof, "", 2, 5}}},
      {"/* x\ny */z", {{Tok::Ident, "z", 2, 5}, {Tok::Eof, "", 2, 6}}},
      {"a // end", {{Tok::Ident, "a", 1, 1}, {Tok::Eof, "", 1, 9}}},
      {"{}()[],;:.=~?+-*/^<<=>>===!=&&||!",
       {{Tok::LBrace, "{", 1, 1},  {Tok::RBrace, "}", 1, 2}, {Tok::LParen, "(", 1, 3},  {Tok::RParen, ")", 1, 4},
        {Tok::LBracket, "[", 1, 5}, {Tok::RBracket, "]", 1, 6}, {Tok::Comma, ",", 1, 7},  {Tok::Semi, ";", 1, 8},
        {Tok::Colon, ":", 1, 9},   {Tok::Dot, ".", 1, 10},   {Tok::Assign, "=", 1, 11}, {Tok::Tilde, "~", 1, 12},
        {Tok::Question, "?", 1, 13}, {Tok::Plus, "+", 1, 14}, {Tok::Minus, "-", 1, 15}, {Tok::Star, "*", 1, 16},
        {Tok::Slash, "/", 1, 17},  {Tok::Caret, "^", 1, 18},  {Tok::Lt, "<", 1, 19},     {Tok::Le, "<=", 1, 20},
        {Tok::Gt, ">", 1, 22},     {Tok::Ge, ">=", 1, 23},    {Tok::EqEq, "==", 1, 25},  {Tok::Ne, "!=", 1, 27},
        {Tok::AndAnd, "&&", 1, 29}, {Tok::OrOr, "||", 1, 31}, {Tok::Not, "!", 1, 33},   {Tok::Eof, "", 1, 34}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(lexed(c.text)), c.want) << c.text;
}

TEST(Lexer, Payloads) {
  struct Case {
    std::string text;
    double value;
  };
  // Underscores do not affect the value: `1_0E-2` is 10e-2, or 0.1. A number too large for a
  // double becomes infinity and one too small becomes zero; neither is a lex error.
  const std::vector<Case> numbers = {
      {"1_000", 1000},
      {"1__", 1},
      {"2e+5", 200000},
      {".5", 0.5},
      {"5.", 5},
      {"1_0E-2", 0.1},
      {"1e999", std::numeric_limits<double>::infinity()},
      {"1e-999", 0},
      // 400 digits: beyond a double's range, and correctly rounded.
      {std::string(400, '9'), std::numeric_limits<double>::infinity()},
      {"0." + std::string(398, '3'), 1.0 / 3.0},
  };
  for (const Case& c : numbers) {
    const auto tokens = lexed(c.text);
    // One number and `Eof`. The check is fatal because the next lines index the list.
    ASSERT_EQ(tokens.size(), 2u) << c.text;
    EXPECT_EQ(tokens[0].tok.kind, Tok::Num) << c.text;
    EXPECT_TRUE(support::Same(tokens[0].tok.number(), c.value)) << c.text;
  }
  // A string's payload is what stands between the quotes, a line feed and a
  // backslash included; an identifier's is its text.
  const auto str = lexed("\"a\nb\\\" x²");
  // The backslash does not escape the quote after it: the string ends there and keeps the
  // backslash as its last character. Tokens other than numbers carry 0 as their number.
  EXPECT_EQ(str[0].tok, (Tok{Tok::Str, "a\nb\\", 0}));
  EXPECT_EQ(str[1].tok, (Tok{Tok::Ident, "x²", 0}));
}

TEST(Lexer, Trivia) {
  const std::string_view text = "a /* b\n*/ // c\r\n\td // e";
  const auto tokens = lexed(text);
  ASSERT_EQ(tokens.size(), 3u);
  using lexer::Trivia;
  using lexer::TriviaKind;
  EXPECT_EQ(lexer::trivia(text, tokens, 0), std::vector<Trivia>{});
  EXPECT_EQ(lexer::trivia(text, tokens, 1), (std::vector<Trivia>{{" ", 1, 2, TriviaKind::Whitespace},
                                                   {"/* b\n*/", 1, 3, TriviaKind::BlockComment},
                                                   {" ", 2, 3, TriviaKind::Whitespace},
                                                   {"// c\r", 2, 4, TriviaKind::LineComment},
                                                   {"\n\t", 2, 9, TriviaKind::Whitespace}}));
  // A comment at the very end belongs to `Eof`.
  EXPECT_EQ(lexer::trivia(text, tokens, 2), (std::vector<Trivia>{{" ", 3, 3, TriviaKind::Whitespace},
                                                   {"// e", 3, 4, TriviaKind::LineComment}}));
  EXPECT_EQ(tokens[2].tok.kind, Tok::Eof);
  // Trivia after a string that spans lines, and after a name of two-byte
  // characters, start where the token ends.
  const std::string_view after = "\"a\nb\" /*c*/ éé\t// d\nx";
  const auto three = lexed(after);
  ASSERT_EQ(three.size(), 4u);
  EXPECT_EQ(lexer::trivia(after, three, 1), (std::vector<Trivia>{{" ", 2, 3, TriviaKind::Whitespace},
                                                           {"/*c*/", 2, 4, TriviaKind::BlockComment},
                                                           {" ", 2, 9, TriviaKind::Whitespace}}));
  // The name `éé` starts at column 10 and is two characters long, so the tab is at column 12;
  // counting bytes would put it at 14.
  EXPECT_EQ(lexer::trivia(after, three, 2), (std::vector<Trivia>{{"\t", 2, 12, TriviaKind::Whitespace},
                                                           {"// d", 2, 13, TriviaKind::LineComment},
                                                           {"\n", 2, 17, TriviaKind::Whitespace}}));
  // Every Unicode white space character is trivia, and only a line feed
  // starts a line.
  const auto spaces = lexed("\v\f\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x");
  EXPECT_EQ(shape(spaces), (std::vector<Tk>{{Tok::Ident, "x", 1, 13}, {Tok::Eof, "", 1, 14}}));
}

TEST(Lexer, WritesBackAsItCameIn) {
  const std::string text =
      "// a program\r\nlet größe = 1_000; /* block\r\n comment */\r\n"
      "fn main() {\r\n\tpool kv_ü[2] { cap größe * 2e3; } // tail\r\n}\r\n// end";
  // Tokens and trivia together must account for the whole text, including both bytes of each CR
  // LF, the tab and the comment after the last token.
  EXPECT_EQ(joined(text, lexed(text)), text);
}

TEST(Lexer, Errors) {
  struct Want {
    std::string message;
    std::size_t line, col;
  };
  struct Case {
    std::string text;
    Want want;
  };
  const std::vector<Case> cases = {
      {"1.2.3", {"bad number `1.2.3`", 1, 1}},
      {"x = 1_2.3_4.5", {"bad number `12.34.5`", 1, 5}},
      {"a & b", {"unexpected character `&`", 1, 3}},
      {"a | b", {"unexpected character `|`", 1, 3}},
      {"x\n  # y", {"unexpected character `#`", 2, 3}},
      {"a — b", {"unexpected character `—`", 1, 3}},
      {"²x", {"unexpected character `²`", 1, 1}},
      // The position just past the last character of the text.
      {"s = \"abc", {"unterminated string", 1, 9}},
      {"é\n\"ab\ncd", {"unterminated string", 3, 3}},
      {"a /* b\n c", {"unterminated block comment\nhelp: close this comment with `*/`", 1, 3}},
      {"/*/", {"unterminated block comment\nhelp: close this comment with `*/`", 1, 1}},
  };
  for (const Case& c : cases) {
    auto r = lexer::lex(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), diagnostic::parse_error(c.want.message, c.want.line, c.want.col)) << c.text;
  }
}

TEST(Lexer, TextTooLargeForPositions) {
  // Mapped but never written: a text that costs no memory, refused before
  // any of it is read.
  const std::size_t size = lexer::kMaxText + 1;
  // Untouched anonymous pages take no physical memory, and `MAP_NORESERVE` asks for no swap
  // reservation, so a mapping of 2 GiB is cheap as long as the lexer checks the size first.
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // `mmap` reports failure with `MAP_FAILED`, which is not a null pointer.
  ASSERT_NE(mapped, MAP_FAILED);
  const std::string_view text(static_cast<const char*>(mapped), size);
  EXPECT_EQ(lexer::lex(text).error(), (diagnostic::parse_error("text too large: 2147483648 bytes, at most 2147483647", 1, 1)));
  auto partial = lexer::lex_partial(text);
  ASSERT_FALSE(partial.ok());
  // Even a refused text gives a usable partial result: start 0 and a list holding just `Eof` at
  // 1:1.
  EXPECT_EQ(partial.error().start, 0u);
  EXPECT_EQ(shape(partial.error().tokens), (std::vector<Tk>{{Tok::Eof, "", 1, 1}}));
  // Unmapped last, since `text` points into the mapping.
  munmap(mapped, size);
}

TEST(Lexer, PartialTokensBeforeAnError) {
  // The failed token starts at character 4, byte 5: `é` takes two bytes.
  const std::string_view text = "é = \"x";
  auto r = lexer::lex_partial(text);
  ASSERT_FALSE(r.ok());
  const lexer::Partial& p = r.error();
  // The text has six characters, so the position past its end is column 7. `Eof` in the partial
  // list takes this same position, not that of the opening quote.
  EXPECT_EQ(p.error, (diagnostic::parse_error("unterminated string", 1, 7)));
  // `start` is a zero-based character offset: `é`, space, `=` and space are 0 to 3, and the quote
  // is 4.
  EXPECT_EQ(p.start, 4u);
  EXPECT_EQ(shape(p.tokens), (std::vector<Tk>{{Tok::Ident, "é", 1, 1}, {Tok::Assign, "=", 1, 3}, {Tok::Eof, "", 1, 7}}));
  // `Eof` gets just the space before the failed token; the unread `"x` belongs to no token and no
  // trivia.
  EXPECT_EQ(lexer::trivia(text, p.tokens, 2),
            (std::vector<lexer::Trivia>{{" ", 1, 4, lexer::TriviaKind::Whitespace}}));

  // The trivia met since the last token, comments included, go to `Eof`.
  const std::string_view other = "a // x\n b & c";
  auto c = lexer::lex_partial(other);
  ASSERT_FALSE(c.ok());
  // The line feed counts as a character too: `a // x` takes 0 to 5, the line feed 6, ` b ` 7 to 9,
  // and `&` is 10. Here the error is at the start of the failed token, so `Eof` is at 2:4, right
  // where `&` stands.
  EXPECT_EQ(c.error().start, 10u);
  EXPECT_EQ(shape(c.error().tokens),
            (std::vector<Tk>{{Tok::Ident, "a", 1, 1}, {Tok::Ident, "b", 2, 2}, {Tok::Eof, "", 2, 4}}));
  EXPECT_EQ(lexer::trivia(other, c.error().tokens, 2),
            (std::vector<lexer::Trivia>{{" ", 2, 3, lexer::TriviaKind::Whitespace}}));

  // Success gives the same tokens as `lex`.
  auto ok = lexer::lex_partial("a b");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, lexed("a b"));
}

TEST(Lexer, Display) {
  std::vector<std::string> names;
  // Goes through the kinds by numeric value, so adding, removing or reordering a kind means
  // updating the list below in the same order.
  for (std::size_t k = 0; k < Tok::kKinds; ++k) names.emplace_back(lexer::name(static_cast<Tok::Kind>(k)));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Ident", "Num",  "Str",    "LBrace", "RBrace", "LParen", "RParen", "LBracket",
                       "RBracket", "Comma", "Semi", "Colon", "Dot", "Assign", "Tilde", "Question",
                       "Plus", "Minus", "Star", "Slash", "Caret", "Lt", "Le", "Gt",
                       "Ge", "EqEq", "Ne", "AndAnd", "OrOr", "Not", "Unread", "Eof"}));
  // The display form depends on the kind: names go in backticks, strings in double quotes, numbers
  // are printed from the payload, and the remaining kinds shown here give their kind name.
  const auto shown = [](Tok::Kind kind, std::string name, double number) {
    return lexer::display(Tok{kind, std::move(name), number});
  };
  EXPECT_EQ(shown(Tok::Ident, "größe", 0), "`größe`");
  EXPECT_EQ(shown(Tok::Str, "std/args", 0), "\"std/args\"");
  EXPECT_EQ(shown(Tok::Num, "", 1.0), "1");
  EXPECT_EQ(shown(Tok::Num, "", 0.5), "0.5");
  // Large values are written out in full, without an exponent.
  EXPECT_EQ(shown(Tok::Num, "", 1e21), "1000000000000000000000");
  EXPECT_EQ(shown(Tok::Num, "", std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(shown(Tok::Semi, "", 0), "Semi");
  EXPECT_EQ(shown(Tok::Unread, "", 0), "Unread");
  EXPECT_EQ(shown(Tok::Eof, "", 0), "Eof");
}

TEST(Lexer, UnicodeClasses) {
  // Table ends and the classes the language relies on.
  EXPECT_TRUE(unicode::alphabetic(U'A') && unicode::alphabetic(U'z') && unicode::alphabetic(U'é'));
  EXPECT_TRUE(unicode::alphabetic(U'中') && unicode::alphabetic(U'Ⅻ'));
  EXPECT_TRUE(unicode::alphabetic(U'\U00031350'));  // the last range of 15.0's ideographs
  // `²` is numeric but not alphabetic, which is why `x²` is one name and `²x` is an error.
  EXPECT_FALSE(unicode::alphabetic(U'1') || unicode::alphabetic(U'²') || unicode::alphabetic(U'—'));
  EXPECT_FALSE(unicode::alphabetic(U'\U0010FFFF') || unicode::alphabetic(U'\0'));
  EXPECT_TRUE(unicode::numeric(U'0') && unicode::numeric(U'²') && unicode::numeric(U'٣'));
  // The classes overlap: `Ⅻ` is both alphabetic and numeric.
  EXPECT_TRUE(unicode::numeric(U'Ⅻ') && unicode::numeric(U'\U0001FBF9'));  // the last digit of 15.0
  EXPECT_FALSE(unicode::numeric(U'a') || unicode::numeric(U'—') || unicode::numeric(U'\U0010FFFF'));
  EXPECT_TRUE(unicode::whitespace(U'\u2000') && unicode::whitespace(U'\u200A'));
  // The code points just outside the range U+2000 to U+200A, one on each side, catch an off-by-one
  // in the table.
  EXPECT_FALSE(unicode::whitespace(U'\u200B') || unicode::whitespace(U'\u1FFF'));
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c) {
  // The value's size picks one to four bytes; the first byte carries the high bits and each later
  // one carries six more under the prefix 0x80. `é`, U+00E9, gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
  // = 0xA9. Surrogates are not rejected here, so the caller has to skip them.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

TEST(Lexer, EveryScalarValueAloneAndAfterALetter) {
  std::size_t names = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string alone, after = "a";
    append_utf8(alone, c);
    append_utf8(after, c);
    for (const std::string* text : {&alone, &after}) {
      auto r = lexer::lex(*text);
      // Many characters are errors by themselves, so failing is allowed, but the position must
      // stay within reach of the text. The furthest is column 3: `a"` is an unterminated string
      // reported just past its two characters.
      if (!r.ok()) {
        ASSERT_EQ(r.error().span->line, 1u);
        ASSERT_LE(r.error().span->col, 3u);
        continue;
      }
      ASSERT_EQ(joined(*text, *r), *text) << std::hex << static_cast<unsigned>(c);
      // After a letter, a character that continues a name joins it.
      if (text == &after && lexer::continues_name(c)) {
        // The joined name and `Eof`; a third token would mean the character had split off from the
        // letter.
        ASSERT_EQ(r->size(), 2u) << std::hex << static_cast<unsigned>(c);
        ++names;
      }
    }
  }
  // Keeps the check above from passing without having run, as it would if `continues_name`
  // returned false for everything.
  EXPECT_GT(names, 100000u);
}

TEST(Lexer, LargeInputs) {
  const std::string open(100000, '(');
  const auto parens = lexed(open);
  // Brackets are not matched by the lexer, so unclosed ones are ordinary tokens: 100000 of them
  // plus `Eof`.
  EXPECT_EQ(parens.size(), 100001u);
  EXPECT_EQ(parens.back().col, 100001u);

  std::string line;
  while (line.size() < (1u << 20)) line += "größe_1 + 2.5 * (x) ";
  const auto tokens = lexed(line);
  EXPECT_EQ(joined(line, tokens), line);
  EXPECT_EQ(tokens.back().line, 1u);

  const std::string name(1u << 20, 'n');
  EXPECT_EQ(lexed(name).front().text, name);

  // Unterminated at the very end, after a long text.
  auto s = lexer::lex(line + "\"");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(diagnostic::render(s.error()), "unterminated string");
  auto b = lexer::lex(line + "/*");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().span->col, tokens.back().col);
  auto slash = lexer::lex("/");
  // Looking for a second `/` or a `*` meets the end of the text here, and the slash must still
  // come out as a token.
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(slash->front().tok.kind, Tok::Slash);
}


TEST(Lexer, WalksTheListAsItGrows) {
  std::string text;
  for (int k = 0; k < 1000; ++k) text += "a + 1;\n";
  std::vector<std::size_t> sizes;
  std::vector<lexer::Token> whole;
  std::size_t lasts = 0;
  const lexer::Walk walk = [&](std::span<const lexer::Token> tokens, bool last) {
    sizes.push_back(tokens.size());
    // Earlier calls see an unfinished list, so just its size is noted. The last call copies the
    // tokens, because a span does not own them and the comparison happens after lexing has
    // returned.
    if (!last) return;
    ++lasts;
    whole.assign(tokens.begin(), tokens.end());
  };
  const auto walked = lexer::lex(text, walk);
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(*walked, *lexer::lex(text));
  // The walk saw the list grow, then the whole of it once, `Eof` included.
  EXPECT_GT(sizes.size(), 10u);
  // Equal neighbouring sizes pass as well; a list that shrinks does not.
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(lasts, 1u);
  EXPECT_EQ(whole, *walked);

  // A text that fails to lex gives the walk no last call.
  lasts = 0;
  // The walk may already have seen many tokens before `$` is reached, so a caller must not treat
  // what it has seen as complete until a call arrives with `last` set.
  const auto failed = lexer::lex(text + "$", walk);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(diagnostic::render(failed.error()), "unexpected character `$`");
  EXPECT_EQ(lasts, 0u);
}

}  // namespace
