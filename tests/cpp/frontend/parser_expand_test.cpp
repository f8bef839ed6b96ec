// `def` expansion: what a definition's record says of its body, the tokens a
// use is replaced by, the uses refused, the notes of messages about spliced
// text, the bound on the token list, and the caller's overrides.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using parser_fixture::rendered;

// The definitions of `text` as the driver records them.
base::Table<checker::DefId, checker::Def> recorded(std::string_view text) {
  Parser p = parser_fixture::over(text);
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  if (!program) ADD_FAILURE() << text << ": " << diagnostic::render(program.error());
  return p.model.defs;
}

// A token as text: `Unread` for the token only expansion makes, and
// `@line:col` after it when asked.
std::string shown(const lexer::Token& t, bool positions) {
  const std::string text = t.tok.kind == lexer::Tok::Unread ? "Unread" : std::string(t.text);
  return positions ? base::fmt("{}@{}:{}", text, t.line, t.col) : text;
}

// The tokens of `use` (before its `Eof`) once the use at its start is
// expanded with the definitions `defs` declares; or the error rendered.
std::string spliced(std::string_view defs, std::string_view use, bool positions = false) {
  Parser p = parser_fixture::over(use);
  p.model.defs = recorded(defs);
  std::optional<checker::DefId> d;
  for (checker::DefId k : p.model.defs.ids())
    if (p.model.defs[k].name == p.current().tok.name()) d = k;
  if (!d) return "no definition used";
  if (parser::Parsed<void> expanded = p.expand(*d); !expanded) return rendered(use, expanded.error());
  std::string out;
  for (std::size_t k = 0; k + 1 < p.model.tokens.size(); ++k) out += (out.empty() ? "" : " ") + shown(p.model.tokens[k], positions);
  return out;
}

TEST(ParserExpand, TheRecordOfADefinition) {
  const std::vector<checker::Def> defs = recorded(
      "def jitter() { ~uniform(0, 1) }\n"
      "def noisy(a) { jitter() + a + queue(P) }\n"
      "def steps(q) { set x = q; choose c in 2 by (1); observe o = y; hold P (1) { } Q.go(1); R[k + 1].put(x); }\n"
      "def again() { steps(z); turn; Q.go(2); }\n"
      "def sum_of(n) { sum i in n (i * w) }\n");
  ASSERT_EQ(defs.size(), 5u);
  const checker::Def& jitter = defs[0];
  EXPECT_TRUE(jitter.draws);
  EXPECT_FALSE(jitter.statements);
  EXPECT_EQ(jitter.reads, (std::vector<std::string>{}));
  const checker::Def& noisy = defs[1];
  EXPECT_TRUE(noisy.draws);  // through `jitter`
  EXPECT_EQ(noisy.params, (std::vector<std::string>{"a"}));
  EXPECT_EQ(noisy.live, (std::vector<std::string>{"queue"}));
  EXPECT_EQ(noisy.reads, (std::vector<std::string>{"P"}));
  const checker::Def& steps = defs[2];
  EXPECT_TRUE(steps.statements);
  EXPECT_FALSE(steps.draws);
  EXPECT_FALSE(steps.says_turn);
  // `o` is observed, not assigned; a hold assigns `cached` and `computed`.
  EXPECT_EQ(steps.assigns, (std::vector<std::string>{"c", "cached", "computed", "x"}));
  EXPECT_EQ(steps.calls, (std::vector<checker::EntryCall>{{"Q", "go"}, {"R", "put"}}));
  // Reserved words are no reads of a statement definition, nor is a name
  // called; a dotted name reads itself and its head.
  EXPECT_EQ(steps.reads, (std::vector<std::string>{"Q", "Q.go", "R", "c", "k", "o", "x", "y"}));
  const checker::Def& again = defs[3];
  EXPECT_TRUE(again.says_turn);
  EXPECT_EQ(again.assigns, steps.assigns);
  EXPECT_EQ(again.calls, steps.calls);
  EXPECT_EQ(again.reads, (std::vector<std::string>{"Q", "Q.go", "R", "c", "k", "o", "x", "y", "z"}));
  // An aggregate's index is no read; reserved words are an expression's.
  EXPECT_EQ(defs[4].reads, (std::vector<std::string>{"w"}));
}

TEST(ParserExpand, TheTokensOfAUse) {
  const std::string dbl = "def dbl(p) { p * 2 }";
  EXPECT_EQ(spliced(dbl, "dbl(x)"), "( x * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(x + 1)"), "( ( x + 1 ) * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(3)"), "( ( 3 ) * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(a[i])"), "( a [ i ] * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(a[i + 1])"), "( a [ i + 1 ] * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(a[i] + b[j])"), "( ( a [ i ] + b [ j ] ) * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(a[i][j])"), "( ( a [ i ] [ j ] ) * 2 )");
  EXPECT_EQ(spliced(dbl, "dbl(x) + dbl(y)"), "( x * 2 ) + dbl ( y )");
  // Without parameters; commas inside brackets split nothing; a parameter
  // after a `.` is replaced too.
  EXPECT_EQ(spliced("def one() { 1 }", "one()"), "( 1 )");
  EXPECT_EQ(spliced("def f(p, q) { p + q }", "f(g(a, b), [c, d])"), "( ( g ( a , b ) ) + ( [ c , d ] ) )");
  EXPECT_EQ(spliced("def f(p) { a.p + 1 }", "f(x)"), "( a . x + 1 )");
  // A statement definition's use ends after its `;`.
  EXPECT_EQ(spliced("def s(p) { set x = p; run S (p); }", "s(w); end;"), "set x = w ; run S ( w ) ; end ;");
  // Positions: the body's in the definition's text, an argument's at the
  // use, the enclosing parentheses at the use's name and its `)`.
  const std::string defs = "\n\n\ndef dbl(p) { p * 2 }";
  EXPECT_EQ(spliced(defs, "  dbl(x + 1)", true), "(@1:3 (@1:7 x@1:7 +@1:9 1@1:11 )@1:11 *@4:16 2@4:18 )@1:12");
}

TEST(ParserExpand, ArgumentsTheBodyNeverReads) {
  // Kept after `Unread`, copied as written.
  const std::string expression = "\n\n\ndef f(a, b, c) { a + 1 }";
  EXPECT_EQ(spliced(expression, "f(x, y + 1, z)", true),
            "Unread@1:1 (@1:1 (@1:1 x@1:3 +@4:20 1@4:22 )@1:14 ,@1:1 y@1:6 +@1:8 1@1:10 ,@1:13 z@1:13 )@1:14");
  const std::string statements = "\n\n\ndef s(a, b) { set x = a; }";
  EXPECT_EQ(spliced(statements, "s(1, y + 2);", true),
            "Unread@1:1 (@1:1 y@1:6 +@1:8 2@1:10 )@1:12 ;@1:12 set@4:15 x@4:19 =@4:21 (@1:3 1@1:3 )@1:3 ;@4:24");
  // The parsers read them: the kept arguments are checked, not evaluated.
  EXPECT_EQ(parser_fixture::outcome(
                "f(x, y + 1, z)", [&](Parser& p) { p.model.defs = recorded(expression); },
                [](Parser& p) { return p.expr(); }),
            "(unread ((+ y@1:6 1) &z@1:13) (+ x@1:3 1))");
}

TEST(ParserExpand, UsesRefused) {
  struct Case {
    std::string defs;
    std::string use;
    std::size_t col;
    std::string message;
  };
  const std::string captured =
      "the argument for `{}` reads `{}`, which {}: it would read the body's `{1}`, not this one\nhelp: `set` the value "
      "under another name first and pass that; a key over a `choose` of the body is written where the `choose` is";
  const std::string draws =
      "the argument for `p` draws, and `twice` reads `p` 2 times: it would draw 2 times\nhelp: `set` the draw first "
      "and pass the name";
  const std::string drawing = "def jitter(a) { a * ~uniform(0, 1) }\ndef twice(p) { p + p }\ndef once(p) { p + 1 }\n";
  const std::vector<Case> cases = {
      {"def one(p) { p }", "one()", 1, "`one` takes 1 argument(s), got 0"},
      {"def nil() { 1 }", "nil(x)", 1, "`nil` takes 0 argument(s), got 1"},
      {"def two(p, q) { p + q }", "two(a,)", 1, "`two`: the argument for `q` is empty"},
      {"def two(p, q) { p + q }", "two(,)", 1, "`two`: the argument for `p` is empty"},
      {"def one(p) { p }", "one(a])", 6, "unmatched RBracket"},
      {"def one(p) { p }", "one(a})", 6, "unmatched RBrace"},
      {"def one(p) { p }", "one((a)", 1, "the use of a definition is not closed"},
      {"def s(p) { set x = p; }", "s(x + 1);", 1, base::fmt(captured, "p", "x", "`s` assigns")},
      {"def s(p) { set y = 1; }\ndef t(p) { s(1); set z = p; }", "t(y);", 1,
       base::fmt(captured, "p", "y", "`t` assigns")},
      {"def s(p) { choose c in 3 by (p); }", "s(c * 2);", 1, base::fmt(captured, "p", "c", "`s` assigns")},
      {drawing, "twice(~uniform(0, 1))", 1, draws},
      {drawing, "twice(jitter(1))", 1, draws},
      {"def s(p) { set x = p; }", "s(queue(P));", 1,
       "the argument for `p` of `s` reads `queue(…)`, which changes while statements run: the body would read it "
       "where it reads the parameter, not here\nhelp: `set` the value first (`set t = queue(…);`) and pass the name"},
      {"def s(p) { set x = p; }", "s(1) end;", 6, "expected `;` after `s(…)`, found `end`"},
      {"def s(p) { set x = p; }", "s(1)", 5, "expected `;` after `s(…)`, found Eof"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spliced(c.defs, c.use), (diagnostic::Span{1, c.col, 1}.render(c.use, c.message))) << c.use;
  // One occurrence may draw; so may a bare name, even of a drawing
  // definition.
  EXPECT_EQ(spliced(drawing, "once(~uniform(0, 1))"), "( ( ~ uniform ( 0 , 1 ) ) + 1 )");
  EXPECT_EQ(spliced(drawing, "twice(jitter)"), "( jitter + jitter )");
  // An expression definition may read state: it is read where it stands.
  EXPECT_EQ(spliced("def e(p) { p + 1 }", "e(queue(P))"), "( ( queue ( P ) ) + 1 )");
}

TEST(ParserExpand, WhatEntryCallsWrite) {
  // A queue's entries write their locals and marks into the caller.
  const auto with_queue = [](Parser& p) {
    queue::QueueDecl& q = p.model.queues.emplace_back(parser_fixture::queue_named("Q"));
    q.marks = {"landed"};
    q.entries.emplace_back().verb = "go";
    q.entries.back().locals = {"hops"};
    q.entries.emplace_back().verb = "stay";
    q.entries.back().locals = {"rest"};
  };
  const std::string text = "def s(p) { set y = p; Q.go(p); }\nfn main() {\n  server { s(Q.{}); }\n}";
  for (const auto& [name, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"landed", base::fmt("the argument for `p` reads `Q.landed`, which `s`'s call of `Q.go` writes: it would "
                                "read the body's `Q.landed`, not this one\nhelp: `set` the value under another name "
                                "first and pass that; a key over a `choose` of the body is written where the `choose` "
                                "is")},
           {"rest", "the argument for `p` reads `Q.rest`, which `s`'s call of `Q.go` writes: it would read the body's "
                    "`Q.rest`, not this one\nhelp: `set` the value under another name first and pass that; a key "
                    "over a `choose` of the body is written where the `choose` is"},
       }) {
    const std::string program = base::fmt(text, name);
    Parser p = parser_fixture::served(program);
    with_queue(p);
    parser::Parsed<ast::Program> parsed = parser_fixture::read_settled(p);
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(checker::display(parsed.error()), checker::display(diagnostic::parse_error(outcome, 3, 12))) << name;
  }
  // Another name passes the use, and is refused once the program is read,
  // as nothing provides it.
  Parser p = parser_fixture::served(base::fmt(text, "other"));
  with_queue(p);
  parser::Parsed<ast::Program> parsed = parser_fixture::read_settled(p);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(checker::display(parsed.error()),
            checker::display(diagnostic::parse_error("`Q.other`: no entry of `Q` marks or sets `other`, and `Q` has no pool `other`\nnote: in "
                                "`s`, used at 3:12",
                                3, 14)));
}

// Frames follow the rule whatever the order of the splices: every frame that
// holds the use's first token grows by what the splice adds less what it
// replaces, and the use gets a frame of its own.
TEST(ParserExpand, FramesInAnyOrder) {
  std::string text;
  for (int k = 0; k < 12; ++k) text += "f() ";
  Parser p = parser_fixture::over(text);
  p.model.defs = recorded("def g() { 1 }\ndef f() { g() + x + g() }");
  std::vector<checker::Expanded> model;
  std::mt19937 random(3);
  for (int step = 0; step < 60; ++step) {
    std::vector<std::size_t> uses;
    for (std::size_t k = 0; k + 1 < p.model.tokens.size(); ++k)
      if (p.model.tokens[k].tok.kind == lexer::Tok::Ident && p.model.tokens[k].tok.name() != "x") uses.push_back(k);
    if (uses.empty()) break;
    p.pos = uses[random() % uses.size()];
    const lexer::Token use = p.model.tokens[p.pos];
    const std::size_t before = p.model.tokens.size();
    ASSERT_TRUE(p.expand(checker::DefId(use.tok.name() == "g" ? 0 : 1)));
    const auto at = static_cast<std::ptrdiff_t>(p.pos);
    const std::ptrdiff_t grown = static_cast<std::ptrdiff_t>(p.model.tokens.size()) - static_cast<std::ptrdiff_t>(before);
    for (checker::Expanded& frame : model)
      if (frame.start <= at && at < frame.end) frame.end += grown;
    model.push_back({std::string(use.tok.name()), at, at + 3 + grown, use.line, use.col});
    ASSERT_EQ(p.model.expanded, model) << "step " << step;
  }
}

TEST(ParserExpand, MessagesInsideSplicedText) {
  const std::string text =
      "def inner(a) { a + }\n"
      "def outer(b) { inner(b) * 2 }\n"
      "fn main() {\n"
      "  gauge g = outer(1);\n"
      "}";
  parser::Parsed<ast::Program> program = syntax::parse_with(text, {}, {});
  ASSERT_FALSE(program);
  EXPECT_EQ(rendered(text, program.error()),
            "2:23: expected an expression, found RParen\n"
            "2 | def outer(b) { inner(b) * 2 }\n"
            "  |                       ^\n"
            "note: in `inner`, used at 2:16\n"
            "note: in `outer`, used at 4:13");
  // Inside a substituted argument the position is the use's; the notes are
  // those of the uses around it.
  const std::string argument =
      "def f(a) { a * 2 }\n"
      "fn main() {\n"
      "  gauge g = 1 + f(3 +);\n"
      "}";
  program = syntax::parse_with(argument, {}, {});
  ASSERT_FALSE(program);
  EXPECT_EQ(checker::display(program.error()), checker::display(diagnostic::parse_error("expected an expression, found RParen\nnote: in `f`, used at 3:17",
                                                 3, 21)));
  // After a use, no note.
  const std::string after = "def f() { 1 }\nfn main() {\n  gauge g = f() + ;\n}";
  program = syntax::parse_with(after, {}, {});
  ASSERT_FALSE(program);
  EXPECT_EQ(checker::display(program.error()), checker::display(diagnostic::parse_error("expected an expression, found Semi", 3, 19)));
  // Wrong kinds of use.
  const std::string kinds = "def e() { 1 }\ndef s() { set x = 1; }\nfn main() {\n  server { e(); set y = s(); }\n}";
  program = syntax::parse_with(kinds, {}, {});
  ASSERT_FALSE(program);
  EXPECT_EQ(checker::display(program.error()), checker::display(diagnostic::parse_error("`e` is an expression (`def e(…) { … }`), not statements", 4, 12)));
}

TEST(ParserExpand, TheBoundOnTokens) {
  // `big()` and its `Eof` are 4 tokens; the splice puts 2 + the body's in
  // place of 3.
  const auto body = [](std::size_t tokens) {
    std::string text = "1";
    for (std::size_t k = 1; k < tokens; k += 2) text += " + 1";
    return text;
  };
  const std::size_t fits = checker::kMaxTokens - 3;  // odd: 1 + 1 + … + 1
  ASSERT_EQ(fits % 2, 1u);
  const std::string defs = "def big() { " + body(fits) + " }";
  Parser p = parser_fixture::over("big()");
  p.model.defs = recorded(defs);
  ASSERT_EQ(p.model.defs[checker::DefId(0)].body.size(), fits);
  ASSERT_TRUE(p.expand(checker::DefId(0)));
  EXPECT_EQ(p.model.tokens.size(), checker::kMaxTokens);
  EXPECT_EQ(spliced(defs, "big() x"),
            (diagnostic::Span{1, 1, 1}.render("big() x", "the definitions expand to more than a program can hold")));
}

TEST(ParserExpand, DefinitionsThatDoubleStopAtTheBound) {
  // Each definition uses the one before twice: the text would double at
  // every level, and stops at the bound as soon as it grows past it.
  std::string text = "def d0() { 1 }\n";
  for (std::size_t k = 1; k < 40; ++k) text += base::fmt("def d{}() { d{}() + d{}() }\n", k, k - 1, k - 1);
  text += "fn main() {\n  gauge g = d39();\n}";
  parser::Parsed<ast::Program> program = syntax::parse_with(text, {}, {});
  ASSERT_FALSE(program);
  // It stops inside d3: the frames around the use it refuses are the uses
  // of d3 to d38, each the first of the body it stands in but for d5, d7
  // and d14 (how far the doubling had come), and d39's in `fn main`.
  std::string message = "the definitions expand to more than a program can hold";
  for (std::size_t k = 3; k < 39; ++k) {
    const bool second = k == 5 || k == 7 || k == 14;
    // In the body of d(k + 1), whose name has one digit or two.
    const std::size_t first_col = k + 1 < 10 ? 12 : 13;
    const std::size_t second_col = k + 1 < 10 ? 19 : 21;
    message += base::fmt("\nnote: in `d{}`, used at {}:{}", k, k + 2, second ? second_col : first_col);
  }
  message += "\nnote: in `d39`, used at 42:13";
  EXPECT_EQ(diagnostic::render(program.error()), message);
  EXPECT_EQ(checker::display(program.error()).substr(0, 5), "4:12:");
}

TEST(ParserExpand, Overrides) {
  const std::string text = "\n\ndef f(x) { x + 1 }\nfn main() {\n  gauge g = f(2);\n}";
  parser::Parsed<ast::Program> program =
      syntax::parse_with(text, std::vector<lang::DefOverride>{{"f", "x * 3"}}, {});
  ASSERT_TRUE(program) << diagnostic::render(program.error());
  EXPECT_EQ(ast_text::text(program->gauges[0].expr), "(* 2 3)");
  // Every token of an override stands at the definition's name, where those
  // of the written body stand where they are written.
  EXPECT_EQ(spliced("\n\ndef f(x) { x + 1 }", "f(y)", true), "(@1:1 y@1:3 +@3:14 1@3:16 )@1:4");
  Parser p = parser_fixture::over("f(y)");
  // The override's tokens view its text, which `defs` keeps.
  Parser defs = parser_fixture::over("\n\ndef f(x) { x + 1 }");
  defs.model.overrides = {{"f", "x * 3", false}};
  ASSERT_TRUE(parser_fixture::read_settled(defs));
  p.model.defs = defs.model.defs;
  ASSERT_TRUE(p.expand(checker::DefId(0)));
  std::string shape;
  for (std::size_t k = 0; k + 1 < p.model.tokens.size(); ++k) shape += " " + shown(p.model.tokens[k], true);
  EXPECT_EQ(shape, " (@1:1 y@1:3 *@3:5 3@3:5 )@1:4");
  const auto refused = [](std::string_view program, std::string body) {
    parser::Parsed<ast::Program> parsed = syntax::parse_with(program, std::vector<lang::DefOverride>{{"f", body}}, {});
    return parsed ? std::string("parsed") : checker::display(parsed.error());
  };
  EXPECT_EQ(refused("def f() { set x = 1; }", "2"),
            "1:5: the `def` override `f`: `def f` is statements; an override replaces the body of an expression "
            "definition");
  EXPECT_EQ(refused("def f() { 1 }", "\"open"), "1:5: the `def` override `f`: unterminated string");
  EXPECT_EQ(refused("def f() { 1 }", ""), "1:5: `def f` has no expression");
  EXPECT_EQ(refused("def f() { 1 }", "f(1)"), "1:5: `f` uses itself");
  EXPECT_EQ(refused("def f(x) { 1 }", "(x = 2)"),
            "1:5: `x` is a parameter, and the body names with it what it assigns or binds");
  // The override's body is what later definitions use.
  EXPECT_EQ(refused("def f() { 1 }\ndef g() { f() }\nfn main() { gauge y = g(); }", "2"), "parsed");
}

}  // namespace
