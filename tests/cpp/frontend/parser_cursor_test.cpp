// The parser's cursor, its errors with the notes of `def` uses, its entry
// point for one expression, and its word tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace {

using lexer::Tok;
using parser::Parser;
using parser_fixture::over;
using parser_fixture::rendered;

// Tokens are compared by kind, text and number, so the expected end token spells out an empty text
// and a zero.
const Tok kEof{Tok::Eof, "", 0};

// A view of a literal, which lives as long as the test does.
Tok ident(std::string_view name) { return Tok{Tok::Ident, name, 0}; }

TEST(ParserErrors, NotesNameTheUsesAroundTheToken) {
  // Tokens 0..6; `f` was used at 3:4 and spliced tokens 1..4, then `g`,
  // used inside `f`'s body at 7:9, spliced tokens 2..3.
  Parser p = over("a b c d e f g");
  // Each record holds the name, the first token, the token after the last, and the line and column
  // of the use. So `f` with 1 and 5 covers tokens 1 to 4. Token 3 lies in both ranges, and its
  // notes run from the inner use to the outer.
  p.model.expanded = {{"f", 1, 5, 3, 4}, {"g", 2, 4, 7, 9}};
  // Each use's position is a location argument of the failure.
  EXPECT_EQ(checker::display(p.model.err_at(3, "bad")), "1:7: bad\nnote: in `g`, used at 7:9\nnote: in `f`, used at 3:4");
  // Offsets count the message text without the positions, which are put in when it is shown. `bad`
  // and its line feed take 4 characters and the note up to its position 22, giving 26; one more
  // line feed and another 22 give 49.
  EXPECT_EQ(p.model.err_at(3, "bad").message.mentions,
            (std::vector<diagnostic::Mention>{{26, diagnostic::Span{7, 9, 1}}, {49, diagnostic::Span{3, 4, 1}}}));
  // Token 1 is in the range of `f` but before that of `g`, so one note is added. `render` leaves
  // out the leading position that `display` prints.
  EXPECT_EQ(diagnostic::render(p.model.err_at(1, "bad")), "bad\nnote: in `f`, used at 3:4");
  // Outside every range the records stay but add nothing.
  EXPECT_EQ(p.model.err_at(0, "bad").message, diagnostic::Message("bad"));
  // Token 5 is the end mark of `f`, which is already outside its range.
  EXPECT_EQ(p.model.err_at(5, "bad").message, diagnostic::Message("bad"));
  p.pos = 2;
  // `err` reports at the cursor, so with the cursor on 2 it equals `err_at(2)`, notes included.
  EXPECT_EQ(p.err("bad"), p.model.err_at(2, "bad"));
  // A coded failure keeps its code as data: headed by it, notes and all.
  const diagnostic::Coded coded{diagnostic::Code::OneServer, "bad"};
  EXPECT_EQ(checker::display(p.model.err_at(3, coded)),
            "1:7: error[E-one-server]: bad\nnote: in `g`, used at 7:9\nnote: in `f`, used at 3:4");
  // The code is no part of the message: both forms carry the same text and mentions, and the
  // heading appears only on display.
  EXPECT_EQ(p.model.err_at(3, coded).message, p.model.err_at(3, "bad").message);
  EXPECT_EQ(p.err(coded), p.model.err_at(2, coded));
}

TEST(ParserErrors, Display) {
  EXPECT_EQ(checker::display(diagnostic::parse_error("expected Semi, found RBrace", 2, 7)),
            "2:7: expected Semi, found RBrace");
}

TEST(ParserCursor, NeverPassesTheEof) {
  // The stream is `x` at index 0 and the end token at index 1.
  Parser p = over("x");
  EXPECT_EQ(p.advance(), ident("x"));
  EXPECT_EQ(p.advance(), kEof);
  // Advancing at the end gives the end token again and leaves the cursor on it, so a loop that
  // reads too far stays within the stream.
  EXPECT_EQ(p.advance(), kEof);
  EXPECT_EQ(p.pos, 1u);
  // Looking ahead past the last token also gives the end token.
  EXPECT_EQ(p.peek_at(5).tok, kEof);
  // Eating the end token succeeds without moving, so success here does not mean progress.
  EXPECT_TRUE(p.eat(Tok::Eof));
  EXPECT_EQ(p.pos, 1u);
  p.pos = 0;
  EXPECT_EQ(p.peek_at(1).tok, kEof);
}

TEST(ParserCursor, EatComparesKindAndText) {
  Parser p = over("into 2.5 \"s\"");
  // A failed `eat` leaves the cursor where it was, so the next line tries the same token. `in`
  // begins `into` but does not match it.
  EXPECT_FALSE(p.eat(ident("in")));
  EXPECT_TRUE(p.eat(ident("into")));
  EXPECT_FALSE(p.eat(Tok{Tok::Num, "", 2}));
  EXPECT_TRUE(p.eat(Tok{Tok::Num, "", 2.5}));
  EXPECT_FALSE(p.eat(Tok{Tok::Str, "t", 0}));
  EXPECT_TRUE(p.eat(Tok{Tok::Str, "s", 0}));
  // Three of the six tries succeeded, and only those moved the cursor.
  EXPECT_EQ(p.pos, 3u);
}

TEST(ParserCursor, Spans) {
  // A one-character token, a string with its quotes, a name with a
  // two-byte character, and the empty Eof.
  Parser p = over("x \"ab\" café");
  // A span is line, column and length, with columns starting at 1.
  EXPECT_EQ(p.model.span_at(0), (diagnostic::Span{1, 1, 1}));
  EXPECT_EQ(p.model.span_at(1), (diagnostic::Span{1, 3, 4}));
  EXPECT_EQ(p.model.span_at(2), (diagnostic::Span{1, 8, 4}));
  // `café` starts at column 8 and the end is at 12, so lengths and columns count characters;
  // counting bytes would give 13. The end token has no text but gets length 1, which leaves room
  // for a caret.
  EXPECT_EQ(p.model.span_at(3), (diagnostic::Span{1, 12, 1}));
  p.pos = 2;
  EXPECT_EQ(p.span(), p.model.span_at(2));
}

// Each reader at the start of a text: what it gives or the error at the
// first token.
struct ReaderCase {
  std::string text;
  // The value read, or `ok` for the readers that return none, or else the displayed error.
  std::string want;
};

// `reader` picks the method by a word of the test's own table. Anything but the four words named
// here falls through to the keyword reader, so a misspelt one would run that instead.
std::string read_with(const std::string& text, const std::string& reader) {
  Parser p = over(text);
  if (reader == "name" || reader == "ident" || reader == "string") {
    parser::Parsed<std::string> r = reader == "name" ? p.name() : reader == "ident" ? p.ident() : p.string();
    // A reader that fails must leave the cursor at the start. If it moved, the added words make
    // the comparison with the expected message fail.
    if (!r) return checker::display(r.error()) + (p.pos == 0 ? "" : " (moved)");
    return *r;
  }
  parser::Parsed<void> r = reader == "semi" ? p.expect(Tok::Semi) : p.expect_kw("at");
  if (!r) return checker::display(r.error());
  return "ok";
}

TEST(ParserCursor, Readers) {
  // `name` and `ident` differ on `keep`: the first refuses a retired word, the second takes it as
  // it stands. `Keep` passes `name` because the case counts, as it does for the keyword `At`.
  const std::vector<std::pair<std::string, ReaderCase>> cases = {
      {"name", {"keep", "1:1: `keep` is a retired word and names nothing: `keep` is now `cache`"}},
      {"name", {"3", "1:1: expected identifier, found 3"}},
      {"name", {"Keep", "Keep"}},
      {"ident", {"keep", "keep"}},
      {"ident", {"\"s\"", "1:1: expected identifier, found \"s\""}},
      {"string", {"\"s\"", "s"}},
      {"string", {"s", "1:1: expected string, found `s`"}},
      {"semi", {"}", "1:1: expected Semi, found RBrace"}},
      {"semi", {"x", "1:1: expected Semi, found `x`"}},
      {"semi", {";", "ok"}},
      {"kw", {"at", "ok"}},
      {"kw", {"At", "1:1: expected `at`, found `At`"}},
  };
  for (const auto& [reader, c] : cases) EXPECT_EQ(read_with(c.text, reader), c.want) << reader << " " << c.text;
}

TEST(ParserCursor, Keywords) {
  Parser p = over("turn turns");
  // `is_kw` compares the whole word and only looks, so the cursor is still at 0 after both calls.
  EXPECT_FALSE(p.is_kw("tur"));
  EXPECT_TRUE(p.is_kw("turn"));
  EXPECT_EQ(p.pos, 0u);
  EXPECT_FALSE(p.eat_kw("turns"));
  EXPECT_TRUE(p.eat_kw("turn"));
  EXPECT_TRUE(p.eat_kw("turns"));
  // The cursor is on the end token now, which matches no keyword.
  EXPECT_FALSE(p.eat_kw("turns"));
}

TEST(ParseExpr, RenderedErrors) {
  // The caret stands where reading stopped: for `1 +` one column past the text, and for the open
  // string just after its quote. The wrong argument of `floor` is reported at the function's name
  // instead, at column 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 +", "1:4: expected an expression, found Eof\n1 | 1 +\n  |    ^"},
      {"x y", "1:3: expected Eof, found `y`\n1 | x y\n  |   ^"},
      {"~ (1)", "1:3: expected identifier, found LParen\n1 | ~ (1)\n  |   ^"},
      {"floor(t, p[1])",
       "1:1: `floor(x, step)` takes two numbers, not a resource\n1 | floor(t, p[1])\n  | ^"},
      {"sum i in \"x\" (1)",
       "1:10: `sum i in` takes a number, a constant's name or `( expr )`, found \"x\"\n"
       "1 | sum i in \"x\" (1)\n  |          ^"},
      {"self", "1:1: `self` is read in a queue's entry, as its member's index\n1 | self\n  | ^"},
      {"1 + \"", "1:6: unterminated string\n1 | 1 + \"\n  |      ^"},
  };
  for (const auto& [text, want] : cases) {
    parser::Parsed<ast::Expr> e = parser::parse_expr(text);
    // Stops the test if a text parses after all, since the next line reads the error.
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(rendered(text, e.error()), want) << text;
  }
  // One text that parses, so that a parser refusing everything would not pass.
  ASSERT_TRUE(parser::parse_expr("1 + x"));
}

TEST(ParserWords, Tables) {
  for (const char* word : {"hold", "min", "prefix_total", "bernoulli", "Cost", "workload", "blocksize", "exp"})
    EXPECT_TRUE(lang::is_reserved(word)) << word;
  // Reserved words match whole and in their exact case. `keep` is retired, which is a separate
  // table: it is not reserved.
  for (const char* word : {"Hold", "holds", "", "keep", "pow"}) EXPECT_FALSE(lang::is_reserved(word)) << word;
  EXPECT_TRUE(lang::is_function("est_wait"));
  EXPECT_TRUE(lang::is_function("largest"));
  EXPECT_FALSE(lang::is_function("pow"));
  // `hold` is reserved without being a function, so one table does not stand for the other.
  EXPECT_FALSE(lang::is_function("hold"));
  EXPECT_EQ(lang::retired("keep"), "`keep` is now `cache`");
  EXPECT_EQ(lang::retired("branch"),
            "`branch (e)` is now `if (e)`, and `branch with (p)` is `if (~bernoulli(p))`");
  // There is an answer only for the exact retired word; a word still in use, such as `hold`, gives
  // none.
  EXPECT_EQ(lang::retired("Keep"), std::nullopt);
  EXPECT_EQ(lang::retired("hold"), std::nullopt);
}

}  // namespace
