// The program driver: the file's structure, `use` and `let` lines, the
// recording of `def`s, the files of a joined program, the end of input, the
// entry point with its overrides, whole programs and nesting through it.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using parser_fixture::rendered;

// The program's outline, or the error rendered.
std::string parsed(std::string_view text, std::vector<lang::DefOverride> defs = {},
                   std::vector<std::string> args = {}) {
  parser::Parsed<ast::Program> program = syntax::parse_with(text, defs, args);
  if (!program) return rendered(text, program.error());
  return ast_text::text(*program);
}

// The same for a deployment read with a workload that sends to its server.
std::string served(std::string_view text, std::vector<lang::DefOverride> defs = {},
                   std::vector<std::string> args = {}) {
  Parser p = parser_fixture::served(text);
  for (const lang::DefOverride& o : defs) p.model.overrides.push_back(checker::Override{o.name, o.body, false});
  p.model.arguments.supply(args);
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  if (!program) return rendered(text, program.error());
  return ast_text::text(*program);
}

// `text` with one caret under line 1's column `col`, and the message.
std::string at(std::string_view text, std::size_t line, std::size_t col, std::string_view message) {
  return diagnostic::Span{line, col, 1}.render(text, message);
}

struct Case {
  std::string text;
  std::size_t line = 0;
  std::size_t col = 0;
  std::string message;  // empty: the text parses
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    if (c.message.empty())
      EXPECT_TRUE(syntax::parse_with(c.text, {}, {})) << c.text << "\n" << parsed(c.text);
    else
      EXPECT_EQ(parsed(c.text), at(c.text, c.line, c.col, c.message)) << c.text;
  }
}

TEST(ParserProgram, FileStructure) {
  // Without `fn main` a program parses, and says so.
  EXPECT_EQ(parsed(""), "");
  EXPECT_EQ(parsed("use \"std/kvt\";\nlet x = 1;\ndef f() { 2 }"), "definitions: x@2:5\nlets: x=1");
  EXPECT_EQ(parsed("fn main() { }"), "main");
  const std::string once = "a program has exactly one `fn main()`; nested or duplicate entry points are not allowed";
  expect_cases({
      {"fn main() { } fn main() { }", 1, 18, once},
      {"fn main() { fn main() { } }", 1, 16, once},
      {"fn start() {", 1, 9, "the entry point is `fn main()`; reusable definitions use `def`"},
      {"fn main( {", 1, 10, "expected RParen, found LBrace"},
      {"fn main() { }\nlet x = 1;", 2, 1,
       "declarations belong before `fn main()`; its local names are not visible after it"},
      {"fn main() { }\ndef f() { 1 }", 2, 1,
       "declarations belong before `fn main()`; its local names are not visible after it"},
      {"pool p { }\nfn main() { }", 1, 1,
       "executable declarations belong inside `fn main() { … }`; only `use`, `def` and constants belong outside it"},
      {"fn main() { }\nstage s : delay;", 2, 1,
       "executable declarations belong inside `fn main() { … }`; only `use`, `def` and constants belong outside it"},
      {"fn main() { } }", 1, 15,
       "executable declarations belong inside `fn main() { … }`; only `use`, `def` and constants belong outside it"},
      {"fn main() {\n  gauge g = 1;\n", 3, 1, "unclosed `fn main()`; expected `}`"},
  });
}

TEST(ParserProgram, UseLines) {
  Parser p = parser_fixture::over("use \"std/kvt\"; use \"std/kvt\"; use \"std/share\";");
  ASSERT_TRUE(parser_fixture::read_settled(p));
  EXPECT_TRUE(p.model.use_kvt);
  EXPECT_TRUE(p.model.use_share);
  EXPECT_FALSE(p.model.use_args);
  expect_cases({
      {"use \"std/KVT\";", 1, 1,
       "`use \"std/KVT\"`: `use` reads only `std/args`, `std/kvt` and `std/share`; a file imports no other, so write "
       "its definitions in it"},
      {"use std/kvt;", 1, 5, "expected string, found `std`"},
      {"use \"std/kvt\"", 1, 14, "expected Semi, found Eof"},
  });
}

TEST(ParserProgram, LetsAndProgramArguments) {
  const std::string text =
      "use \"std/args\";\n"
      "let k = 2;\n"
      "fn main() {\n"
      "  let n = args.number(\"n\", 4);\n"
      "  let rate = n * k;\n"
      "  let cap = sum i in n (queued(P[i]));\n"
      "  let free = k + 1;\n"
      "}";
  EXPECT_EQ(parsed(text),
            "args: n=1\n"
            "definitions: k@2:5 n@4:7 rate@5:7 cap@6:7 free@7:7\n"
            "lets: k=2; n=4; rate=8; cap=(sum i n@6:22 (queued &P[i@6:34]@6:32)@6:25)@6:13; free=3\n"
            "main");
  // The folded table holds what folds, the default standing in for the
  // argument; without the caller's `n` nothing is overridden.
  Parser p = parser_fixture::over(text);
  ASSERT_TRUE(parser_fixture::read_settled(p));
  EXPECT_EQ(p.model.folded.values(),
            (std::vector<checker::LetValue>{{"k", 2, true}, {"n", 4, true}, {"rate", 8, true}, {"free", 3, true}}));
  EXPECT_TRUE(p.model.arguments.replaced().empty());
  // The tree carries to the linker the values it would fold alike: not
  // that of a `let` that does not fold.
  using Values = std::vector<std::optional<double>>;
  EXPECT_EQ(p.program.let_values, (Values{2, 4, 8, std::nullopt, 3}));
  // With it, `n` is overridden, and so is every `let` that reads it, as a
  // number or through a reference's index; the tree carries none of their
  // values, nor those of the `let`s that read them.
  Parser supplied = parser_fixture::over(text);
  supplied.model.arguments.supply(std::vector<std::string>{"n"});
  ASSERT_TRUE(parser_fixture::read_settled(supplied));
  using Replaced = std::vector<checker::ReplacedLet>;
  EXPECT_EQ(supplied.model.arguments.replaced(), (Replaced{{"n"}, {"rate"}, {"cap"}}));
  EXPECT_EQ(supplied.model.folded.values(),
            (std::vector<checker::LetValue>{{"k", 2, true}, {"n", 4, false}, {"rate", 8, false}, {"free", 3, true}}));
  EXPECT_EQ(supplied.program.let_values, (Values{2, std::nullopt, std::nullopt, std::nullopt, 3}));
  // A `let` written again takes its latest reading; a `let` of that name
  // in the workload of a pair is another.
  constexpr diagnostic::Source kWorkload = diagnostic::Source::Workload;
  Parser again = parser_fixture::over("fn main() { let a = 1; }");
  for (const checker::ReplacedLet& r : Replaced{{"a"}, {"b"}, {"a", kWorkload}})
    again.model.arguments.read_let(r.name, r.source, ast::Expr::Num{1}, true);
  ASSERT_TRUE(parser_fixture::read_settled(again));
  EXPECT_EQ(again.model.arguments.replaced(), (Replaced{{"b"}, {"a", kWorkload}}));

  const std::string needs = "`args.number` needs `use \"std/args\";` and a `let` inside `fn main()`";
  expect_cases({
      {"use \"std/args\";\nlet n = args.number(\"n\", 4);", 2, 9, needs},
      {"fn main() { let n = args.number(\"n\", 4); }", 1, 21, needs},
      {"use \"std/args\"; fn main() { let n = args.count(\"n\", 4); }", 1, 47,
       "std/args has no function `count`; use `args.number(\"name\", default)`"},
      {"use \"std/args\"; fn main() { let n = args.number(\"n\", 4); let m = args.number(\"n\", 5); }", 1, 81,
       "argument `n` is declared twice; read it once and reuse its binding"},
      {"use \"std/args\"; fn main() { let n = args.number(\"2n\", 4); }", 1, 53,
       "invalid argument name `2n`; expected an identifier"},
      // Its own reader does not refuse a `let` written twice.
      {"let x = 1; let x = 2;", 0, 0, ""},
      {"def x() { 1 } let x = 1;", 1, 19,
       "`x` is a definition at 1:5; a `let` constant named `x` would make the one word mean two things\nhelp: "
       "rename one of the two declarations"},
      {"let now = 1;", 1, 5,
       "`now` is a name the language supplies, read in every expression; a `let` constant named `now` would make the "
       "one word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language "
       "supplies)"},
      {"let x = 1", 1, 10, "expected Semi, found Eof"},
  });
}

TEST(ParserProgram, DefinitionLines) {
  const std::string param = "`x` is a parameter, and the body names with it what it assigns or binds";
  const std::string reserved = "error[E-reserved-word]: `{}` is a word of the language";
  expect_cases({
      {"def f(x) { x = 1; }", 1, 5, param},
      {"def f(x) { choose x in 3 by (1); }", 1, 5, param},
      {"def f(x) { sum x in 3 (x) }", 1, 5, param},
      {"def f(y) { observe y = 1; }", 1, 5,
       "`y` is a parameter, and the body names with it what it assigns or binds"},
      {"def f(x) { observe x; }", 0, 0, ""},
      {"def f() { (1 + 2 }", 1, 5, "`def f` is not closed"},
      {"def f() { 1 ) }", 1, 13, "unmatched RParen"},
      {"def f() { a[1 ] ] }", 1, 17, "unmatched RBracket"},
      {"def f() { set x = 1; 2 }", 1, 5,
       "a definition contains either one expression without a semicolon or statements; a statement body cannot end "
       "with a result expression"},
      {"def f() { }", 1, 5, "`def f` has no expression"},
      {"def g() { f(1) } def f(x) { x }", 1, 22,
       "`g` uses `f`, which is defined after it: a definition uses the ones before it"},
      {"def f(x) { f(x) }", 1, 5, "`f` uses itself"},
      {"def f() { 1 } def f() { 2 }", 1, 19, "`f` is defined twice"},
      {"def hold() { 1 }", 1, 5, base::fmt(reserved, "hold")},
      {"def exp() { 1 }", 1, 5, base::fmt(reserved, "exp")},
      {"def floor() { 1 }", 1, 5, base::fmt(reserved, "floor")},
      {"def keep() { 1 }", 1, 5, "`keep` is a retired word and names nothing: `keep` is now `cache`"},
      {"def f(keep) { 1 }", 1, 7, "`keep` is a retired word and names nothing: `keep` is now `cache`"},
      {"def f(cap) { 1 }", 1, 7,
       "error[E-reserved-word]: `cap` is a word of the language: name the parameter otherwise"},
      {"def f(now) { 1 }", 1, 7,
       "`now` is a name the language supplies, read in every expression; a parameter named `now` would make the one "
       "word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language supplies)"},
      {"def f(a, a) { 1 }", 1, 10, "`a` is a parameter twice"},
      {"def f(a,) { 1 }", 1, 9, "expected identifier, found RParen"},
      {"def f(a b) { 1 }", 1, 9, "expected RParen, found `b`"},
      {"def f() = { 1 }", 1, 9, "expression definitions use `def name(…) { expression }` without a semicolon"},
      {"let f = 1; def f() { 1 }", 1, 16,
       "`f` is a `let` constant at 1:5; a definition named `f` would make the one word mean two things\nhelp: "
       "rename one of the two declarations"},
  });
  // A device's time resource is no definition's name.
  Parser p = parser_fixture::over("def forward_time() { 1 }");
  p.model.devices.emplace_back().times.emplace_back().name = "forward_time";
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  ASSERT_FALSE(program);
  EXPECT_EQ(checker::display(program.error()),
            "1:5: `forward_time` is a device's time resource: name the definition otherwise");
}

TEST(ParserProgram, EndOfInput) {
  const std::string text = "use \"std/kvt\"; use \"std/share\"; use \"std/args\";\nfn main() { stage {} : delay; }";
  const std::vector<std::pair<std::string, std::string>> modules = {
      {"kvt", "`kvt` names the imported std/kvt module; give the declaration another name"},
      {"share", "`share` names the imported std/share module; give the declaration another name"},
      {"args", "`args` names the imported std/args module; give the declaration another name"},
  };
  // At the end of input.
  for (const auto& [name, message] : modules) {
    const std::string program = base::fmt(text, name);
    EXPECT_EQ(parsed(program), at(program, 2, program.size() - program.find('\n'), message)) << name;
  }
  // Without the `use`, the name is the program's; a `let` or a definition
  // names a module as a stage does.
  EXPECT_EQ(parsed("fn main() { stage kvt : delay; }"), "stages: kvt@1:19 delay ×1\nmain");
  EXPECT_EQ(parsed("use \"std/share\";\ndef share() { 1 }"),
            at("use \"std/share\";\ndef share() { 1 }", 2, 18, modules[1].second));
  EXPECT_EQ(parsed("use \"std/args\";\nlet args = 1;"), at("use \"std/args\";\nlet args = 1;", 2, 14, modules[2].second));
  // The passes see the program whole; the bound names become its
  // definitions, the Cost records its costs in name order.
  const std::string costs = "fn main() { server { Cost z = { A: 1 }; Cost a = { B: 2, C: 3 }; set x = 1; } }";
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(parser_fixture::served(costs));
  ASSERT_TRUE(program) << diagnostic::render(program.error());
  const std::string body =
      "(declare Cost z.A) (set z.A (cost &A@1:33 1)) (declare Cost a.B) (set a.B (cost &B@1:52 2)) (declare Cost a.C) "
      "(set a.C (cost &C@1:58 3)) (set x 1)";
  EXPECT_EQ(ast_text::text(*program), base::fmt("definitions: z@1:27 a@1:46 x@1:70\ncosts: a(B C) z(A)\nworkload\n"
                                                "session: {turn (side open) server (side close) end}\nserver: {{0}}\n"
                                                "interface\nmain",
                                                body));
}

TEST(ParserProgram, JoinedFiles) {
  // The deployment file ends at line 2; line 3 on is the workload file's.
  const auto joined = [](const std::string& text) {
    Parser p = parser_fixture::over(text);
    p.model.paired = checker::PairedFiles{2};
    parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
    return program ? ast_text::text(*program) : rendered(text, program.error());
  };
  const std::string deployment_workload = "fn main() {\n  workload { }\n}";
  EXPECT_EQ(joined(deployment_workload),
            at(deployment_workload, 2, 3,
               "error[E-workload-in-deployment]: the workload is the workload file's: this deployment is paired with "
               "one, so it declares none"));
  const std::string session = "fn main() {\n\n  session { }\n}";
  EXPECT_EQ(joined(session),
            at(session, 3, 3, "`session` belongs inside `workload { … }`: the sequence of a session's turns"));
  const std::string engine = "fn main() {\n\n  engine e on gpu { }\n}";
  EXPECT_EQ(joined(engine),
            at(engine, 3, 3,
               "`engine` is the deployment file's: a workload file declares its constants and inputs (`let`), "
               "definitions (`def`), its own stages and pools and `workload { … }`"));
  // The workload file's own words pass; the deployment's pass in it.
  EXPECT_EQ(joined("fn main() {\n  gauge g = 1; server { }\n  stage s : delay; let k = 1; def f() { k } workload { }\n}"),
            "definitions: k@3:24\nlets: k=1\nstages: s@3:9 delay ×1\nworkload\nsession: {turn (side open) server (side close) "
            "end}\ngauges: g=1\ninterface\nmain");
  // Only an item's first word is checked.
  EXPECT_EQ(joined("fn main() {\nserver { }\n  stage s : fifo (sum i in 2 (1)); workload { }\n}"),
            "stages: s@3:9 fifo((sum i 2 1)@3:19) ×1\nworkload\nsession: {turn (side open) server (side close) end}\n"
            "interface\nmain");
}

TEST(ParserProgram, UnknownOverrides) {
  const std::string text = "def b() { 1 } def a(x) { x } def s() { set y = 1; } fn main() { }";
  EXPECT_EQ(parsed(text, {{"b", "2"}}), "main");
  EXPECT_EQ(parsed(text, {{"zz", "1"}, {"b", "2"}, {"yy", "3"}}),
            "unknown `def` override `zz`\nhelp: an override replaces the body of a declared `def NAME(...) { expr "
            "}`; the program declares: a, b");
  parser::Parsed<ast::Program> program = syntax::parse_with(text, std::vector<lang::DefOverride>{{"c", "1"}}, {});
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().span, std::nullopt);
    EXPECT_EQ(parsed("def s() { set y = 1; } fn main() { }", {{"t", "1"}}),
            "unknown `def` override `t`\nhelp: an override replaces the body of a declared `def NAME(...) { expr "
            "}`; the program declares: none");
  // A lexer error keeps its message and position.
  EXPECT_EQ(parsed("fn main() { gauge g = \"x; }"), at("fn main() { gauge g = \"x; }", 1, 28, "unterminated string"));
}

// A program with `use`, `let`s, an expression and a statement definition, a
// program argument, stages, a gauge, a claim, and a server that runs, tests,
// observes and replies.
const std::string kWhole =
    "use \"std/args\";\n"
    "let k = 2;\n"
    "def dbl(p) { p * 2 }\n"
    "def charge(s, w) { run s (w); observe spent = w; }\n"
    "fn main() {\n"
    "  let n = args.number(\"n\", 4);\n"
    "  let rate = n * k;\n"
    "  stage cpu[k] : fifo (n);\n"
    "  stage net : delay;\n"
    "  gauge load = dbl(rate) + k;\n"
    "  claim fast : at end (load < 100);\n"
    "  server (prompt) reply (answer) {\n"
    "    charge(cpu[0], dbl(prompt));\n"
    "    if (prompt > 10) { run net (1); } else { set answer = 0; }\n"
    "    set answer = dbl(prompt);\n"
    "  }\n"
    "}\n";

TEST(ParserProgram, WholePrograms) {
  // The server, read with a workload that sends `prompt`, is spliced into
  // the default session. The tree carries the value of `rate` unless an
  // argument replaces `n`.
  const auto whole = [](std::string_view twice, std::string_view rate) {
    const std::string server = base::fmt(
        "(run &cpu[0]@13:12 (* prompt@13:24 {0})) (observe spent (* prompt@13:24 {0})) (if (> prompt@14:9 10) "
        "{(run &net@14:28 1)} {(set answer 0)}) (set answer (* prompt@15:22 {0}))",
        twice);
    return base::fmt("args: n=1\n"
                     "definitions: k@2:5 n@6:7 rate@7:7 answer@14:50 answer@15:9\n"
                     "lets: k=2; n=4; rate={2}\n"
                     "stages: cpu@8:9 fifo(n@8:24) ×2 family; net@9:9 delay ×1\n"
                     "workload\n"
                     "session: {turn (side open) server (side close) end}\n"
                     "server: {{1}}\n"
                     "gauges: load=(+ (* rate@10:20 {0}) k@10:28)\n"
                     "claims: fast@11:9 at end (< load@11:24 100)\n"
                     "interface\n"
                     "main",
                     twice, server, rate);
  };
  const std::string declared = whole("2", "8");
  Parser p = parser_fixture::served(kWhole);
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  ASSERT_TRUE(program) << diagnostic::render(program.error());
  EXPECT_EQ(ast_text::text(*program), declared);
  ASSERT_TRUE(p.model.signature);
  ASSERT_EQ(p.model.signature->params.size(), 1u);
  EXPECT_EQ(p.model.tokens[p.model.signature->params[0].at].tok.name(), "prompt");
  ASSERT_EQ(p.model.signature->replies.size(), 1u);
  EXPECT_EQ(p.model.tokens[p.model.signature->replies[0].at].tok.name(), "answer");
  // The arguments of the statement definition's use are checked once the
  // whole program is known.
  EXPECT_EQ(p.model.deferred, (std::vector<checker::Deferred>{{"charge", {"cpu", "prompt"}, 13, 5, false}}));

  // A caller's override replaces `dbl`'s body, each of its tokens at the
  // definition's name; a supplied argument overrides the `let`s that read it.
  EXPECT_EQ(served(kWhole, {{"dbl", "p * 3"}}, {"n"}), whole("3", "(* n@7:14 k@7:18)"));
  Parser overridden = parser_fixture::served(kWhole);
  overridden.model.overrides = {{"dbl", "p * 3", false}};
  overridden.model.arguments.supply(std::vector<std::string>{"n"});
  program = parser_fixture::read_settled(overridden);
  ASSERT_TRUE(program);
  EXPECT_TRUE(overridden.model.overrides[0].used);
  EXPECT_EQ(overridden.model.arguments.replaced(), (std::vector<checker::ReplacedLet>{{"n"}, {"rate"}}));
  EXPECT_EQ(ast_text::text(program->server.back()), "(set answer (* prompt@15:22 3))");
  // An array size may not read an overridden `let`: it is fixed while
  // parsing.
  std::string by_rate = kWhole;
  by_rate.replace(by_rate.find("cpu[k]"), 6, "cpu[rate]");
  EXPECT_EQ(parsed(by_rate, {}, {"n"}),
            at(by_rate, 8, 13, "the `let` override `rate` affects an array size resolved during parsing"));
  // An override no definition takes fails the parse.
  const std::string serverless = kWhole.substr(0, kWhole.find("  server")) + "}\n";
  EXPECT_EQ(parsed(serverless, {{"dbl", "p * 3"}, {"tripled", "3"}}),
            "unknown `def` override `tripled`\nhelp: an override replaces the body of a declared `def NAME(...) { "
            "expr }`; the program declares: dbl");
}

// The openers and closers of `levels` levels of nesting: they cycle through
// a minus sign, a call of `abs`, one of `max` and parentheses.
std::pair<std::string, std::string> nesting(std::size_t levels) {
  static const std::array<std::pair<std::string_view, std::string_view>, 4> kLevels = {
      {{"-", ""}, {"abs(", ")"}, {"max(1, ", ")"}, {"(", ")"}}};
  std::string opened, closed;
  for (std::size_t k = 0; k < levels; ++k) {
    opened += kLevels[k % kLevels.size()].first;
    closed.insert(0, kLevels[k % kLevels.size()].second);
  }
  return {opened, closed};
}

// A program whose one gauge nests `levels` levels deep.
std::string deep_program(std::size_t levels) {
  const auto [opened, closed] = nesting(levels);
  return base::fmt("// The deepest a program nests: its gauge is {} levels deep.\nfn main() {\n  gauge deep = "
                   "{}1{};\n}\n",
                   levels, opened, closed);
}

TEST(ParserProgram, NestingThroughTheDriver) {
  // The compile tests read the 1000-level program from its file.
  std::ifstream file(std::string(RAZAVA_TEST_DATA) + "/frontend/deep1000.kl");
  std::stringstream stored;
  stored << file.rdbuf();
  ASSERT_EQ(stored.str(), deep_program(1000));
  parser::Parsed<ast::Program> deepest = syntax::parse_with(stored.str(), {}, {});
  ASSERT_TRUE(deepest) << diagnostic::render(deepest.error());
  ASSERT_EQ(deepest->gauges.size(), 1u);
  EXPECT_EQ(ast_text::text(deepest->gauges[0].expr).substr(0, 20), "(- (abs (max 1 (- (a");
  // The opener of level 1001 stands where the first 1000 end.
  const std::size_t col = std::string_view("  gauge deep = ").size() + nesting(1000).first.size() + 1;
  const std::string help =
      "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block";
  for (std::size_t levels : {1001, 50000}) {
    parser::Parsed<ast::Program> program = syntax::parse_with(deep_program(levels), {}, {});
    ASSERT_FALSE(program) << levels;
    EXPECT_EQ(program.error(), (diagnostic::parse_error(help, 3, col))) << levels;
  }
}

}  // namespace
