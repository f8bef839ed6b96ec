// The hold statement: its clauses, the bindings of `at admission` substituted
// into the header and set at the head of the body, the retired words around
// it, and the budget and depth of the copies substitution writes out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using parser_fixture::statements;

struct Case {
  std::string text;
  std::string want;  // the statements, or the error rendered
};

std::string at(std::string_view text, std::size_t col, std::string_view message) {
  return diagnostic::Span{1, col, 1}.render(text, message);
}

void nowhere(Parser&) {}

TEST(ParserHold, Clauses) {
  const std::vector<Case> cases = {
      {"{ hold P (1) { join; } }", "{(hold (&P@1:8 1) {join})}"},
      {"{ hold P (1) { }; join; }", "{(hold (&P@1:8 1) {}) join}"},
      {"{ hold P (a), Q[i] (b) reserve (c) { } }",
       "{(hold (&P@1:8 a@1:11) (&Q[i@1:17]@1:15 b@1:21 reserve c@1:33) {})}"},
      {"{ hold P (1) prefix (k: l, serial: 2) reuse (r) { } cache (c) lease L (d) }",
       "{(hold (&P@1:8 1) prefix(k@1:22:l@1:25 serial@1:28:2) reuse(r@1:46) {} cache(c@1:60) lease(&L@1:69 "
       "d@1:72))}"},
      {"{ hold P (1) prefix (k l) { } }", at("{ hold P (1) prefix (k l) { } }", 24, "expected Colon, found `l`")},
      {"{ hold P (1) prefix (k: l { } }", at("{ hold P (1) prefix (k: l { } }", 27, "expected RParen, found LBrace")},
      {"{ hold P (1) reserve 2 { } }", at("{ hold P (1) reserve 2 { } }", 22, "expected LParen, found 2")},
      {"{ hold P { } }", at("{ hold P { } }", 10, "expected LParen, found LBrace")},
      {"{ hold (1) { } }", at("{ hold (1) { } }", 8, "expected identifier, found LParen")},
      {"{ hold P (1) fits (2) { } }", at("{ hold P (1) fits (2) { } }", 14, "`fits` is now `reserve`")},
      {"{ hold P (1) where x = 1 { } }",
       at("{ hold P (1) where x = 1 { } }", 14, "`where x = e` is now `at admission (x = e)`")},
      {"{ hold P (1) reuse (2) enter { } }",
       at("{ hold P (1) reuse (2) enter { } }", 24,
          "`enter` is now `hold`: `hold P (u) … at admission (x = e) { … } cache (ℓ);`")},
      {"{ hold P (1) { } keep (2) }", at("{ hold P (1) { } keep (2) }", 18, "`keep` is now `cache`")},
      {"{ hold P (1) at (x = 1) { } }", at("{ hold P (1) at (x = 1) { } }", 17, "expected `admission` after `at`")},
      {"{ hold P (1) at admission x = 1 { } }",
       at("{ hold P (1) at admission x = 1 { } }", 27, "expected LParen, found `x`")},
      {"{ hold P (1) at admission (x 1) { } }",
       at("{ hold P (1) at admission (x 1) { } }", 30, "expected Assign, found 1")},
      {"{ hold P (1) at admission (x = 1 { } }",
       at("{ hold P (1) at admission (x = 1 { } }", 34, "expected RParen, found LBrace")},
  };
  for (const Case& c : cases) EXPECT_EQ(statements(c.text, nowhere), c.want) << c.text;
}

TEST(ParserHold, TheRenderedRefusalOfAtWithoutAdmission) {
  Parser p = parser_fixture::over("hold P (1) at (x = 1) { }");
  parser::Parsed<ast::Stmt> hold = p.stmt();  // `hold`, then the rest
  ASSERT_FALSE(hold);
  EXPECT_EQ(parser_fixture::rendered("hold P (1) at (x = 1) { }", hold.error()),
            "1:15: expected `admission` after `at`\n"
            "1 | hold P (1) at (x = 1) { }\n"
            "  |               ^");
}

TEST(ParserHold, Bindings) {
  const std::vector<Case> cases = {
      // Each binding sees the ones before it, substituted.
      {"{ hold P (y) at admission (x = 2, y = x + 1) { } }",
       "{(hold (&P@1:8 (+ 2@1:39 1)@1:11) {})}"},
      // A binding the body reads is set at the head of the body.
      {"{ hold P (x) at admission (x = 2, y = x + 1) { set z = y; } }",
       "{(hold (&P@1:8 2@1:11) {(set y (+ 2@1:39 1)) (set z y@1:56)})}"},
      {"{ hold P (1) reserve (x) prefix (x: x) reuse (x) at admission (x = a * 2) { } cache (x) lease L (x) }",
       "{(hold (&P@1:8 1 reserve (* a@1:68 2)@1:23) prefix((* a@1:68 2)@1:34:(* a@1:68 2)@1:37) reuse((* a@1:68 "
       "2)@1:47) {} cache((* a@1:68 2)@1:86) lease(&L@1:95 (* a@1:68 2)@1:98))}"},
      // An aggregate's index shadows a binding of its name.
      {"{ hold P (sum x in 3 (x) + x) at admission (x = 5) { } }",
       "{(hold (&P@1:8 (+ (sum x 3 x@1:23)@1:11 5@1:28)) {})}"},
      {"{ hold P (1) at admission (y = x + 1, x = 2) { } }",
       at("{ hold P (1) at admission (y = x + 1, x = 2) { } }", 28,
          "`y` reads `x`, which is bound after it: a binding sees the ones before it")},
      {"{ hold P (1) at admission (x = ~exp(1)) { } }",
       at("{ hold P (1) at admission (x = ~exp(1)) { } }", 39,
          "`x` draws a sample: a `at admission` binding is substituted, so a name used twice would draw twice")},
      {"{ hold P (1) at admission (x = 1, x = 2) { } }",
       at("{ hold P (1) at admission (x = 1, x = 2) { } }", 37, "`x` is bound twice in one `at admission`")},
      {"{ hold P (1) at admission (now = 1) { } }",
       at("{ hold P (1) at admission (now = 1) { } }", 28,
          "`now` is a name the language supplies, read in every expression; a binding named `now` would make the "
          "one word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language "
          "supplies)")},
  };
  for (const Case& c : cases) EXPECT_EQ(statements(c.text, nowhere), c.want) << c.text;
}

TEST(ParserHold, TheBindingsItRecords) {
  // Every binding is recorded; those a body reads with their expressions.
  Parser p = parser_fixture::over("{ hold P (x) at admission (x = 2, y = x + 1, z = 3) { set w = z; } }");
  ASSERT_TRUE(p.block());
  EXPECT_EQ(p.model.bindings, (std::vector<checker::NameAt>{{9, "x"}, {13, "y"}, {19, "z"}}));
  ASSERT_EQ(p.model.body_bindings.size(), 1u);
  EXPECT_EQ(p.model.body_bindings[0].at, 19u);
  EXPECT_EQ(p.model.body_bindings[0].name, "z");
  EXPECT_EQ(ast_text::text(p.model.body_bindings[0].expr), "3");
  // A hold inside the body keeps its own bindings; the inner hold is read
  // first.
  Parser nested = parser_fixture::over("{ hold P (1) at admission (a = 1) { hold Q (a) at admission (b = a) { set c = b; } } }");
  parser::Parsed<std::vector<ast::Stmt>> body = nested.block();
  ASSERT_TRUE(body);
  EXPECT_EQ(ast_text::text(*body),
            "{(hold (&P@1:8 1) {(set a 1) (hold (&Q@1:42 a@1:45) {(set b a@1:66) (set c b@1:79)})})}");
  EXPECT_EQ(nested.model.bindings, (std::vector<checker::NameAt>{{22, "b"}, {9, "a"}}));
  EXPECT_FALSE(nested.model.reading.in_hold());
}

TEST(ParserHold, UnreadArgumentsInTheBodyTakeTheBindings) {
  Parser p = parser_fixture::with_unread("{ hold P (1) at admission (x = n + 1) { Unread (x, f(Unread (0, x))); } }");
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_TRUE(body) << diagnostic::render(body.error());
  EXPECT_EQ(ast_text::text(*body),
            "{(hold (&P@1:8 1) {(unread (+ n@1:32 1) (f (unread ((+ n@1:32 1)) 0))@1:52)})}");
}

// `at admission (a0 = x, a1 = f(a0), …, aN = f(a(N-1)))` inside one block.
std::string chain(std::size_t n, const std::function<std::string(const std::string&)>& next,
                  std::string_view body = "") {
  std::string text = "{ hold P (1) at admission (a0 = x";
  for (std::size_t k = 1; k <= n; ++k) text += base::fmt(", a{} = {}", k, next(base::fmt("a{}", k - 1)));
  return text + ") { " + std::string(body) + " } }";
}

// The column of the name of binding `k` in a chain.
std::size_t column_of(const std::string& text, std::size_t k) { return text.find(base::fmt(" a{} =", k)) + 2; }

const std::string kTooBig =
    "the program grows past 2000000 parts as names and bodies are copied where they are used\nhelp: `set` a value "
    "that is read many times, and read the attribute";
const std::string kTooDeep =
    "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block";

TEST(ParserHold, DoublingBindingsStopAtTheBudget) {
  const auto doubled = [](const std::string& a) { return a + " + " + a; };
  const std::string text = chain(30, doubled);
  Parser p = parser_fixture::over(text);
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_FALSE(body);
  // a0 has 2 nodes and a_k = 1 + 2 (1 + a_(k-1)); binding k writes two
  // copies of binding k - 1, each charged before it is written.
  std::size_t nodes = 2, copied = 0, k = 1;
  for (;; ++k) {
    if (copied + nodes > checker::kMaxCopied) break;
    copied += nodes;
    if (copied + nodes > checker::kMaxCopied) break;
    copied += nodes;
    nodes = 1 + 2 * (1 + nodes);
  }
  EXPECT_EQ(k, 18u);
  EXPECT_EQ(body.error(), (diagnostic::parse_error(kTooBig, 1, column_of(text, k))));
  EXPECT_EQ(p.model.copied, copied);
}

TEST(ParserHold, CopiesIntoTheHeaderAreChargedToTheBindingCopied) {
  // a18 holds about 1.3 million nodes: the header reads it twice.
  const auto doubled = [](const std::string& a) { return a + " + " + a; };
  std::string text = chain(18, doubled);
  text.replace(text.find("P (1)"), 5, "P (a18 + a18)");
  Parser p = parser_fixture::over(text);
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), (diagnostic::parse_error(kTooBig, 1, column_of(text, 18))));
}

TEST(ParserHold, BindingChainsStopAtTheNestingLimit) {
  const auto plus_one = [](const std::string& a) { return a + " + 1"; };
  // a_k has k levels; standing one level deep, it reaches level k + 1.
  EXPECT_TRUE(parser_fixture::over(chain(999, plus_one)).block());
  const std::string text = chain(1000, plus_one);
  Parser p = parser_fixture::over(text);
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), (diagnostic::parse_error(kTooDeep, 1, column_of(text, 1000))));
  // Set at the head of the body, a binding stands one level deeper.
  EXPECT_TRUE(parser_fixture::over(chain(998, plus_one, "set y = a998;")).block());
  const std::string read = chain(999, plus_one, "set y = a999;");
  Parser headed = parser_fixture::over(read);
  body = headed.block();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), (diagnostic::parse_error(kTooDeep, 1, column_of(read, 999))));
}

// Holds nested in one another up to the limit, each with a binding its body
// reads, in a server read by the driver. The stack holds every hold's frames
// at once: the limit, not the stack, must stop them, in every build (ASan at
// -O0 included).
TEST(ParserHold, HoldsNestAsDeepAsTheLimit) {
  const std::string_view hold = "hold P(1) at admission (b = 1) {";
  const auto nested = [&](std::size_t holds) {
    std::string text = "fn main() {\n  server {";
    for (std::size_t k = 0; k < holds; ++k) text += hold;
    text += "set x = b;";
    return text + std::string(holds + 1, '}') + "\n}";
  };
  // The server's block is level 1, and each hold's body one more.
  parser::Parsed<ast::Program> deepest = parser_fixture::read_settled(parser_fixture::served(nested(999)));
  ASSERT_TRUE(deepest) << diagnostic::render(deepest.error());
  for (std::size_t holds : {1000, 50000}) {
    parser::Parsed<ast::Program> program = parser_fixture::read_settled(parser_fixture::served(nested(holds)));
    ASSERT_FALSE(program) << holds;
    // The `{` of the 1000th hold's body.
    const std::size_t col = std::string_view("  server {").size() + 1000 * hold.size();
    EXPECT_EQ(program.error(), (diagnostic::parse_error(kTooDeep, 2, col))) << holds;
  }
}

}  // namespace
