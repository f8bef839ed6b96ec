// The compile drivers end to end: program text with the caller's overrides
// to a validated program, or to one message rendered where it has a position.
#include "lib/compile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "frontend/parser/overrides.h"
#include "lib/kelv.h"
#include "support/program_texts.h"

namespace {

// Feeds short program texts and overrides to the two compile drivers, one text alone or a
// deployment paired with its workload, and checks the program or the exact message that comes
// back. The helpers reduce a compile to one string: failure and paired_failure give the message or
// `(compiled)`, paired_ir gives the JSON or the message. Equality of meaning is tested by
// compiling a second text, with values or names written out, and comparing the JSON. Overrides
// without a horizon fail to link in both drivers, so the tests pass horizon() unless that failure
// is the subject. The last two message tables share pins::Case and pins::outcome.
lang::Overrides horizon(double h = 10) {
  lang::Overrides o;
  o.horizon = h;
  return o;
}

// The message compiling `text` with `o` fails with.
std::string failure(std::string_view text, const lang::Overrides& o) {
  auto got = kelv::compile_source(text, o);
  // Success becomes a marker string, so a text that compiles against expectation shows up as an
  // ordinary string mismatch, and error() is read only when there is one.
  if (got) return "(compiled)";
  return got.error();
}

TEST(Compile, OverriddenNames) {
  lang::Overrides o;
  // The two settings of `n` stand apart, with `rate` between them and bound to an expression
  // rather than a number. Sorting would give n, n, rate and removing duplicates would give n,
  // rate, so either change to the result is caught.
  o.sets = {{"n", ast::Expr::Num{4}}, {"rate", ast::Expr::Var{"n"}}, {"n", ast::Expr::Num{5}}};
  // In the order given, a name set twice listed twice.
  EXPECT_EQ(kelv::overridden(o), (std::vector<std::string>{"n", "rate", "n"}));
  // Default overrides set nothing, and the answer is an empty list, not an error.
  EXPECT_TRUE(kelv::overridden({}).empty());
}

TEST(CompileSource, ATextAloneCompilesWithTheRunSettings) {
  auto got = kelv::compile_source("fn main() {}\n", horizon(10));
  // A fatal assertion, because every line below dereferences `got`. The message is streamed so
  // that a failure shows why the compile stopped.
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->version, ir::IR_VERSION);
  EXPECT_EQ(got->horizon, 10);
  // horizon() fills in one field only, so the warmup, the seed and the absent trace checked here
  // are what a caller gets without asking for them.
  EXPECT_EQ(got->warmup, 0);
  EXPECT_EQ(got->seed, 1u);
  EXPECT_EQ(got->trace, std::nullopt);
  // The same text twice, the same program.
  auto again = kelv::compile_source("fn main() {}\n", horizon(10));
  ASSERT_TRUE(again.ok());
  // Comparing the written JSON covers whatever the program writes out, not just the fields checked
  // above.
  EXPECT_EQ(got->to_json(), again->to_json());
}

TEST(CompileSource, ProgramArgumentsAndTheTraceReachTheProgram) {
  const std::string text = "use \"std/args\";\nfn main() {\n  let n = args.number(\"n\", 1);\n  pool kv[4] { cap n; }\n}\n";
  lang::Overrides o = horizon();
  // set_num takes a number and set takes expression text. Both report through ok(), so a value
  // that was turned down stops the test here and does not surface later as a wrong cap.
  ASSERT_TRUE(parser::set_num(o, "n", 3).ok());
  ASSERT_TRUE(parser::set(o, "n", "2 * 4").ok());  // the last of one name counts
  o.trace = "traces/t.csv";
  auto got = kelv::compile_source(text, o);
  ASSERT_TRUE(got.ok()) << got.error();
  // `pool kv[4]` becomes four separate pools. The count is asserted before the last one, index 3,
  // is read.
  ASSERT_EQ(got->pools.size(), 4u);
  // The 8 can only be the second override, `2 * 4`, evaluated: the 3 set first and the 1 written
  // in the text would each give another cap.
  EXPECT_EQ(got->pools[3].cap, 8);
  EXPECT_EQ(got->trace, "traces/t.csv");
}

// Lines and columns count from 1: six spaces stand before `use`, so its column is 7. The source
// line is quoted with its indentation, and the caret line has a blank gutter of the same width so
// that the two line up.
TEST(CompileSource, ParseErrorsAreRenderedAtTheirTokenOrBare) {
  // A parse error with a position: its line under a one-character caret.
  EXPECT_EQ(failure("let a = 1;\nlet b = 2;\n      use \"std/x\";\nfn main() {}\n", horizon()),
            "3:7: `use \"std/x\"`: `use` reads only `std/args`, `std/kvt` and `std/share`; a file imports "
            "no other, so write its definitions in it\n"
            "3 |       use \"std/x\";\n"
            "  |       ^");
  // Line 0: no position, the message alone.
  lang::Overrides o = horizon();
  // Recording the override succeeds because no program is at hand yet. Only the compile can tell
  // that `nope` names no declared definition.
  ASSERT_TRUE(parser::define(o, "nope", "1").ok());
  EXPECT_EQ(failure("fn main() {}\n", o),
            "unknown `def` override `nope`\nhelp: an override replaces the body of a declared `def NAME(...) "
            "{ expr }`; the program declares: none");
}

TEST(CompileSource, LinkErrorsReadLinkErrorWhereverTheyPoint) {
  // The same text compiles in an earlier test with a horizon, so the empty overrides are the one
  // cause here. What is missing belongs to no token, hence no position.
  EXPECT_EQ(failure("fn main() {}\n", {}),
            "link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon");
  // The horizon is supplied so that the missing `main` is the only reason to fail.
  EXPECT_EQ(failure("let x = 1;\n", horizon()),
            "link error: missing `fn main()`: definitions do not execute by themselves");
  EXPECT_EQ(failure("fn main() {\n  gauge g = 1 +\n    nope * 2;\n}\n", horizon()),
            "3:5: link error: gauge `g`: unknown name `nope`\n"
            "3 |     nope * 2;\n"
            "  |     ^^^^\n"
            "help: did you mean name `more`?");
  // A caller's value is the caller's text, not the program's: no position.
  lang::Overrides o = horizon();
  // `0/0` is a well-formed expression, so setting it succeeds. That it is not a number appears
  // only when the compile evaluates it.
  ASSERT_TRUE(parser::set(o, "n", "0/0").ok());
  EXPECT_EQ(failure("use \"std/args\";\nfn main() {\n  let n = args.number(\"n\", 1);\n}\n", o),
            "link error: the program argument `n`: the value is NaN\nhelp: a constant is a number or `inf`; "
            "`0/0` and `inf - inf` are not");
}

TEST(CompileSource, AnUnreachedStageIsShownAtItsDeclaration) {
  // The position is that of the name, not of the statement: two spaces and `stage ` put `idle` at
  // column 9. The pool is used by nothing either, yet the message is about the stage alone.
  EXPECT_EQ(failure("fn main() {\n  pool kv[4] { cap 10; }\n  stage idle : fifo (1);\n}\n", horizon()),
            "3:9: stage `idle` is run by no statement: no request reaches it, so the deployment view would "
            "leave it out\n"
            "3 |   stage idle : fifo (1);\n"
            "  |         ^^^^\n"
            "help: run it, or call an entry of its queue, from the server or a gateway's `route`; or remove it");
}

TEST(CompileSource, TheDrawingFormSuppliesTheLargestFiniteHorizon) {
  // The overrides are empty here. compile_source refuses the same text without a horizon, while
  // the drawing purpose fills one in.
  auto got = kelv::compile({kelv::Text{"fn main() {}\n", "p"}, std::nullopt, kelv::Purpose::Draw, {}});
  ASSERT_TRUE(got.ok()) << got.error();
  // The value is the largest finite double, not infinity, so a check that merely asked for a huge
  // number would be too loose.
  EXPECT_EQ(got->horizon, std::numeric_limits<double>::max());
  // A horizon the caller does give must win over the one filled in for drawing.
  auto given = kelv::compile({kelv::Text{"fn main() {}\n", "p"}, std::nullopt, kelv::Purpose::Draw, horizon(5)});
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_EQ(given->horizon, 5);
}

// Reads the nested program from the test data directory, which the build supplies as a macro. A
// file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string deep_program() {
  std::ifstream file(std::string(RAZAVA_TEST_DATA) + "/frontend/deep1000.kl");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CompileSource, HostileTextsCompileOrFailWithAMessage) {
  // At the parser's nesting limit the program compiles and writes out.
  const std::string deep = deep_program();
  // An empty text means that the data file was not read. Stopping here keeps that apart from a
  // compile failure.
  ASSERT_FALSE(deep.empty());
  auto got = kelv::compile_source(deep, horizon());
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->gauges.size(), 1u);
  EXPECT_FALSE(got->to_json().empty());
  // One level more is refused before anything recurses over it.
  const std::size_t at = deep.find("(-abs(");
  // substr throws when its start is npos, so a data file without this marker must stop the test
  // before the slicing below.
  ASSERT_NE(at, std::string::npos);
  // Wraps the expression from the marker up to the next semicolon in one more `-( )`. For example
  // `(-abs(1));` becomes `-((-abs(1)));`. The data file has to keep a semicolon after the marker,
  // as the last substr starts there.
  const std::string deeper = deep.substr(0, at) + "-(" + deep.substr(at, deep.find(';', at) - at) + ")" +
                             deep.substr(deep.find(';', at));
  // Only the sentence about the limit is searched for, so the position and the quoted source may
  // be anything. The message is streamed in full if the sentence is absent.
  EXPECT_TRUE(failure(deeper, horizon()).find("nesting deeper than 1000 levels") != std::string::npos)
      << failure(deeper, horizon());

  // 100,000 tokens: 20,000 constants of five tokens each.
  std::string many = "fn main() {\n";
  // The counter goes into each name, c0 to c19999, so that no constant is declared twice and the
  // size of the text is all that is tested.
  for (int i = 0; i < 20000; ++i) many += "let c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  many += "}\n";
  auto wide = kelv::compile_source(many, horizon());
  EXPECT_TRUE(wide.ok()) << wide.error();

  // Numbers at the ends of the range: inf and 0, as written.
  auto extremes = kelv::compile_source("fn main() {\n  pool big { cap 1e308 * 10; }\n  pool tiny { cap 1e-400; }\n}\n",
                                       horizon());
  // The caps are chosen to leave the range of a double on either side: `1e308 * 10` overflows to
  // infinity, and `1e-400` lies below the smallest positive double, about 4.9e-324, and reads as
  // 0. Neither is an error for a cap.
  ASSERT_TRUE(extremes.ok()) << extremes.error();
  EXPECT_EQ(extremes->pools[0].cap, std::numeric_limits<double>::infinity());
  EXPECT_EQ(extremes->pools[1].cap, 0);
}

// The message compiling a deployment `d.kl` with the workload `w.kl` fails
// with.
std::string paired_failure(std::string_view deployment, std::string_view workload, const lang::Overrides& o) {
  // The display names are fixed here, which is why expected messages start with `d.kl: `, `w.kl: `
  // or, when there is no position, `d.kl + w.kl: `.
  auto got = kelv::compile_paired(deployment, workload, {"d.kl", "w.kl"}, o);
  if (got) return "(compiled)";
  return got.error();
}

// A deployment with an engine that the workload sends prompts to.
using program_texts::kOneEngine;

// Calls the driver directly, because the counts of stages and pools are wanted and paired_failure
// would discard the program.
TEST(CompilePaired, WholePrograms) {
  auto engine = kelv::compile_paired(kOneEngine, "workload { arrive poisson (4); send (prompt: 512, gen: 128); }\n",
                                     {"dep.kl", "work.kl"}, horizon());
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(engine->stages.size(), 1u);
  EXPECT_EQ(engine->pools.size(), 1u);
  // A queue's entry called by the server.
  auto agg = kelv::compile_paired(program_texts::kAggQueue, "workload { arrive poisson (1); send (prompt: 1024); }\n",
                                  {"dep.kl", "work.kl"}, horizon());
  ASSERT_TRUE(agg.ok()) << agg.error();
}

// These lines of the deployment have two-digit numbers, so the gutter of the caret line is three
// spaces wide where the other tests have two.
TEST(CompilePaired, MessagesInTheirFiles) {
  // The engine deployment alone has no workload to run its server.
  EXPECT_EQ(failure(kOneEngine, horizon()),
            "12:3: the server needs a workload to run: give the workload's file, `--workload W.kl` (pykelv: "
            "`workload=`)\n12 |   server (prompt, gen) { llm (prompt, gen); }\n   |   ^");
  // The workload leaves out `gen`, but the message points into the deployment, at the parameter in
  // the server's signature (12:19). The help line then says what to write in the workload.
  EXPECT_EQ(paired_failure(kOneEngine, "workload {\n  send (prompt: 512);\n}\n", horizon()),
            "d.kl: 12:19: the server takes `gen`, and the workload does not send it\n12 |   server (prompt, gen) "
            "{ llm (prompt, gen); }\n   |                   ^\nhelp: `send (gen: …);` in `workload`");
  // A message without a position names both files.
  lang::Overrides none;
  EXPECT_EQ(paired_failure(kOneEngine, "workload { send (prompt: 512, gen: 128); }\n", none),
            "d.kl + w.kl: link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon");
  // A lexer error of either file, against its own file.
  EXPECT_EQ(paired_failure(kOneEngine, "workload { send (prompt: 512, gen: 1 # 2); }\n", horizon()),
            "w.kl: 1:38: unexpected character `#`\n1 | workload { send (prompt: 512, gen: 1 # 2); }\n  |      "
            "                                ^");
  // The workload reads its own names, the deployment its own.
  EXPECT_EQ(paired_failure("let mean = 512;\n" + kOneEngine, "workload { send (prompt: mean, gen: 128); }\n", horizon()),
            "w.kl: 1:26: link error: `mean` is the deployment file's: the workload and the deployment read their "
            "own names, and meet only at the server's signature (`send`, `reply`)\n1 | workload { send (prompt: mean, "
            "gen: 128); }\n  |                          ^^^^");
  // Overrides reach the file that defines the definition.
  lang::Overrides defs = horizon();
  // The workload defines `len`, so the override finds its definition there and the pair compiles,
  // which paired_failure reports as `(compiled)`.
  defs.defs = {{"len", "256"}};
  EXPECT_EQ(paired_failure(kOneEngine, "def len() { 512 }\nworkload { arrive poisson (1); send (prompt: len(), gen: 128); }\n", defs),
            "(compiled)");
  // The assignment replaces the whole list, so the `len` override from the case above is gone and
  // `size` is the only one left. Its message carries no file names, unlike the one about the
  // missing horizon.
  defs.defs = {{"size", "256"}};
  EXPECT_EQ(paired_failure(kOneEngine, "workload { send (prompt: 5, gen: 128); }\n", defs), "unknown `def` override `size`");
}

// A deployment of one stage and one pool whose server is `body`.
std::string deployment(std::string_view body) {
  return base::fmt("fn main() {\n  stage cpu : fifo (1);\n  pool kv { cap 100; }\n  server (n) {\n{}\n  }\n}\n", body);
}

// Sends exactly the one parameter, `n`, that the server of deployment() takes, and declares no
// names of its own. It is a single line, so text put in front of it shifts positions by whole
// lines.
constexpr std::string_view kWorkload = "workload { arrive poisson (1); send (n: 4); session { turn; } }\n";

TEST(CompilePaired, ADeploymentWithItsWorkloadCompiles) {
  const std::string dep = deployment("    run cpu (cost(cpu, n));");
  auto got = kelv::compile_paired(dep, kWorkload, {"d.kl", "w.kl"}, horizon(10));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->horizon, 10);
  // The display names reach messages only: the same texts under other names
  // give the same program.
  auto renamed = kelv::compile_paired(dep, kWorkload, {"deployment", "workload"}, horizon(10));
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->to_json(), got->to_json());
}

TEST(CompilePaired, MessagesNameTheFileThatHoldsTheirPosition) {
  // The deployment has nothing wrong with it, so whatever the next two checks report comes from
  // the workload or from the overrides.
  const std::string dep = deployment("    run cpu (cost(cpu, n));");
  // In the workload file, at its own line.
  EXPECT_EQ(paired_failure(dep, "workload { arrive poisson (1);\n  send (n: 4, m: 2); session { turn; } }\n", horizon()),
            "w.kl: 2:15: `send` binds `m`, which the server does not take; it takes `n`\n"
            "2 |   send (n: 4, m: 2); session { turn; } }\n"
            "  |               ^");
  // Without a position: both names.
  EXPECT_EQ(paired_failure(dep, kWorkload, {}),
            "d.kl + w.kl: link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon");
  // A server that reads a workload constant is told whose it is.
  EXPECT_EQ(paired_failure(deployment("    run cpu (cost(cpu, plen));"), std::string("let plen = 3;\n") + std::string(kWorkload),
                           horizon()),
            "d.kl: 5:24: link error: `plen` is the workload file's: the workload and the deployment read their own "
            "names, and meet only at the server's signature (`send`, `reply`)\n"
            "5 |     run cpu (cost(cpu, plen));\n"
            "  |                        ^^^^");
}

// The program a pair compiles to, as IR text, or the message.
std::string paired_ir(std::string_view deployment, std::string_view workload, const lang::Overrides& o = horizon()) {
  // Returns either the JSON or the message in the same string, so a caller must look at which one
  // it got before comparing two results.
  auto got = kelv::compile_paired(deployment, workload, {"d.kl", "w.kl"}, o);
  if (!got) return got.error();
  return got->to_json();
}

TEST(CompilePaired, EachFileReadsItsOwnNames) {
  // Both files declare `rate` and `f`, each its own: the pair compiles to the
  // program that has each file's values written in place.
  const std::string both_dep = "let rate = 3;\ndef f() { 10 }\n" + deployment("    run cpu (cost(cpu, rate + f()));");
  const std::string both_work =
      "let rate = 2;\ndef f() { 20 }\nworkload { arrive poisson (rate * f()); send (n: 4); session { turn; } }\n";
  const std::string written_dep = deployment("    run cpu (cost(cpu, 3 + 10));");
  const std::string written_work = "workload { arrive poisson (2 * 20); send (n: 4); session { turn; } }\n";
  // The reference program has the values written in and declares no names, so it does not depend
  // on how names are looked up. It serves both comparisons below.
  const std::string want = paired_ir(written_dep, written_work);
  // JSON starts with a brace and a message does not. Without this check, two pairs that failed
  // with the same message would compare equal and the test would pass.
  ASSERT_EQ(want.front(), '{') << want;
  EXPECT_EQ(paired_ir(both_dep, both_work), want);
  // A definition reads the names of its own file, wherever it is used.
  EXPECT_EQ(paired_ir("let rate = 3;\ndef f() { rate }\n" + deployment("    run cpu (cost(cpu, f() + 10));"),
                      "let rate = 2;\ndef g() { rate * 20 }\n"
                      "workload { arrive poisson (g()); send (n: 4); session { turn; } }\n"),
            want);

  // A name one file declares and the other reads is told as the other's.
  EXPECT_EQ(paired_failure(deployment("    run cpu (cost(cpu, f()));"), "def f() { 1 }\n" + std::string(kWorkload), horizon()),
            "d.kl: 5:24: link error: `f` is the workload file's: the workload and the deployment read their own "
            "names, and meet only at the server's signature (`send`, `reply`)\n"
            "5 |     run cpu (cost(cpu, f()));\n"
            "  |                        ^");
  EXPECT_EQ(paired_failure("let rate = 3;\n" + deployment("    run cpu (cost(cpu, 1));"),
                           "workload { arrive poisson (rate); send (n: 4); session { turn; } }\n", horizon()),
            "w.kl: 1:28: link error: `rate` is the deployment file's: the workload and the deployment read their own "
            "names, and meet only at the server's signature (`send`, `reply`)\n"
            "1 | workload { arrive poisson (rate); send (n: 4); session { turn; } }\n"
            "  |                            ^^^^");
  // A near miss is offered only its own file's constants, and told where
  // its own file declares the one offered.
  const std::string near = "workload { arrive poisson (rat); send (n: 4); session { turn; } }\n";
  const std::string rate_dep = "let rate = 3;\n" + deployment("    run cpu (cost(cpu, rate));");
  // The deployment does declare `rate`, one letter away from `rat`, but the misspelling is in the
  // workload, so the help stays general and does not mention it.
  EXPECT_EQ(paired_failure(rate_dep, near, horizon()),
            "w.kl: 1:28: link error: `rat` is not a constant\n"
            "1 | workload { arrive poisson (rat); send (n: 4); session { turn; } }\n"
            "  |                            ^^^\n"
            "help: declare this constant or use the name of an existing constant");
  EXPECT_EQ(paired_failure(rate_dep, "let rate = 2;\n" + near, horizon()),
            "w.kl: 2:28: link error: `rat` is not a constant\n"
            "2 | workload { arrive poisson (rat); send (n: 4); session { turn; } }\n"
            "  |                            ^^^\n"
            "help: did you mean constant `rate`?\nnote: `rate` declared at 1:5");
}

TEST(CompilePaired, ADefOverrideReadsTheNamesOfTheFileThatDefinesIt) {
  // The caller's body `rate * 100` is read where the overridden definition
  // stands: in the workload, in the deployment, and, when both files define
  // it, in the workload.
  lang::Overrides o = horizon();
  // One body gives two results depending on where it is read: 3 * 100 = 300 with the deployment's
  // `rate` and 2 * 100 = 200 with the workload's.
  o.defs = {{"f", "rate * 100"}};
  const std::string dep_rate = "let rate = 3;\n";
  const std::string work_rate = "let rate = 2;\n";
  const std::string send = "send (n: 4); session { turn; } }\n";
  // Opens the braces that the text in `send` closes, so the two strings only make a workload
  // together.
  const auto in_workload = [&](std::string arrive) { return "workload { arrive poisson (" + arrive + "); " + send; };
  struct Override {
    std::string_view name;
    // This pair is compiled with the override. The written pair below has the override's effect
    // spelled out in its text and is compiled without it.
    std::string deployment, workload;
    std::string written_deployment, written_workload;
  };
  // In the third case both files define `f`. The workload's becomes 200, while the deployment's
  // keeps its own body and costs 1, so the written deployment has a plain 1 there.
  const std::vector<Override> cases = {
      {"in the workload", dep_rate + deployment("    run cpu (cost(cpu, rate));"),
       work_rate + "def f() { 1 }\n" + in_workload("f()"), deployment("    run cpu (cost(cpu, 3));"), in_workload("200")},
      {"in the deployment", dep_rate + "def f() { 1 }\n" + deployment("    run cpu (cost(cpu, f()));"),
       work_rate + in_workload("rate"), deployment("    run cpu (cost(cpu, 3 * 100));"), in_workload("2")},
      {"in both", dep_rate + "def f() { 1 }\n" + deployment("    run cpu (cost(cpu, f()));"),
       work_rate + "def f() { 5 }\n" + in_workload("f()"), deployment("    run cpu (cost(cpu, 1));"), in_workload("200")},
  };
  for (const Override& c : cases) {
    // No overrides are passed, so the default horizon() applies. The written texts declare no `f`,
    // and handing them `o` would fail as an override of an unknown definition.
    const std::string want = paired_ir(c.written_deployment, c.written_workload);
    ASSERT_EQ(want.front(), '{') << c.name << ": " << want;
    EXPECT_EQ(paired_ir(c.deployment, c.workload, o), want) << c.name;
  }
}

TEST(CompilePaired, ANameEachFilePutsToItsOwnUseMeansTwoThings) {
  // One name is one file's `let` and the other's session attribute,
  // aggregate index or definition parameter: each file reads its own, and
  // the pair compiles as the same pair written with two names.
  struct Pair {
    std::string_view name;
    std::string deployment, workload;
    // The same pair without the shared name. In each case the `let` or the definition is the one
    // renamed, to `k`, while the attribute, index, parameter or record keeps its name.
    std::string distinct_deployment, distinct_workload;
  };
  const auto work = [](std::string_view before, std::string_view sends) {
    return base::fmt("{}workload { arrive poisson (1); send (n: {}); session { turn; } }\n", before, sends);
  };
  // The turn sets an attribute and the send reads a name. Passing the same name for both makes the
  // server receive 2.
  const auto turn_sets = [](std::string_view name, std::string_view reads) {
    return base::fmt("workload { arrive poisson (1); turn { set {} = 2; } send (n: {}); session { turn; } }\n", name,
                     reads);
  };
  // The first argument names the constant, used again as the arrival rate; the second names the
  // attribute read from the reply. Passing one name for both puts the two meanings side by side in
  // one workload.
  const auto replies = [](std::string_view let, std::string_view attr) {
    return base::fmt("let {0} = 2;\nworkload { arrive poisson ({0}); send (n: 4); session { turn; observe got = reply.{1}; } }\n",
                     let, attr);
  };
  // The record is called `c`, the same as the deployment's constant in the case that uses it, and
  // its field `user` is also the name of the stage it is spent on.
  const std::string cost_record =
      "stage user : delay;\n"
      "workload { arrive poisson (1); send (n: 4); session { Cost c = { user: 2 }; turn; run user (c.user); } }\n";
  // The attribute appears three times: in the reply signature, where it is set from `n`, and in
  // the cost, so the server must read back the value it has just set.
  const auto server_replies = [](std::string_view attr) {
    return base::fmt("fn main() {\n  stage cpu : fifo (1);\n  pool kv { cap 100; }\n  server (n) reply ({0}) {\n"
                     "    set {0} = n;\n    run cpu (cost(cpu, {0}));\n  }\n}\n",
                     attr);
  };
  // The values make a mix-up visible. In the first case the deployment's `x` is 3 and the
  // workload's attribute `x` is 2, so the cost is 3 + 2 = 5; taking the attribute for both would
  // give 4. The kinds of clash are tried with the `let` in the deployment and with it in the
  // workload.
  const std::vector<Pair> cases = {
      {"a deployment `let`, a workload attribute the server is sent",
       "let x = 3;\n" + deployment("    run cpu (cost(cpu, x + n));"), turn_sets("x", "x"),
       "let k = 3;\n" + deployment("    run cpu (cost(cpu, k + n));"), turn_sets("x", "x")},
      {"a workload `let`, a server's reply attribute", server_replies("x"), replies("x", "x"), server_replies("x"),
       replies("k", "x")},
      {"a deployment `let`, a workload aggregate index",
       "let i = 3;\n" + deployment("    run cpu (cost(cpu, i));"), work("", "sum i in 3 (i + 1)"),
       "let k = 3;\n" + deployment("    run cpu (cost(cpu, k));"), work("", "sum i in 3 (i + 1)")},
      {"a workload `let`, a deployment aggregate index", deployment("    run cpu (cost(cpu, sum i in 3 (i + n)));"),
       work("let i = 2;\n", "i"), deployment("    run cpu (cost(cpu, sum i in 3 (i + n)));"), work("let k = 2;\n", "k")},
      {"a deployment `let`, a workload definition's parameter",
       "let p = 3;\n" + deployment("    run cpu (cost(cpu, p));"), work("def f(p) { p * 2 }\n", "f(4)"),
       "let k = 3;\n" + deployment("    run cpu (cost(cpu, k));"), work("def f(p) { p * 2 }\n", "f(4)")},
      {"a workload `let`, a deployment definition's parameter",
       "def f(p) { p + 1 }\n" + deployment("    run cpu (cost(cpu, f(n)));"), work("let p = 2;\n", "p"),
       "def f(p) { p + 1 }\n" + deployment("    run cpu (cost(cpu, f(n)));"), work("let k = 2;\n", "k")},
      {"a deployment definition, a workload attribute", "def x() { 1 }\n" + deployment("    run cpu (cost(cpu, x()));"),
       turn_sets("x", "x"), "def k() { 1 }\n" + deployment("    run cpu (cost(cpu, k()));"), turn_sets("x", "x")},
      {"a deployment `let`, a workload Cost record", "let c = 3;\n" + deployment("    run cpu (cost(cpu, c + n));"),
       cost_record, "let k = 3;\n" + deployment("    run cpu (cost(cpu, k + n));"), cost_record},
  };
  for (const Pair& c : cases) {
    const std::string want = paired_ir(c.distinct_deployment, c.distinct_workload);
    ASSERT_EQ(want.front(), '{') << c.name << ": " << want;
    EXPECT_EQ(paired_ir(c.deployment, c.workload), want) << c.name;
  }
}

TEST(CompilePaired, ANameOneFilePutsToTwoUsesIsRefused) {
  // The counterpart of the test above: here both uses of the name are in one file, and the other
  // file has no part in the clash.
  struct Refused {
    std::string_view name;
    std::string deployment, workload;
    std::string message;
  };
  const std::vector<Refused> cases = {
      {"a workload `let` and attribute", deployment("    run cpu (cost(cpu, n));"),
       "let x = 2;\nworkload { arrive poisson (1); turn { set x = 2; } send (n: x); session { turn; } }\n",
       "d.kl + w.kl: link error: `x` is both a `let` constant and a session attribute"},
      {"a deployment `let` and reply attribute",
       "let x = 2;\nfn main() {\n  stage cpu : fifo (1);\n  pool kv { cap 100; }\n  server (n) reply (x) {\n"
       "    set x = n;\n    run cpu (cost(cpu, n));\n  }\n}\n",
       std::string(kWorkload), "d.kl + w.kl: link error: `x` is both a `let` constant and a session attribute"},
      {"a workload `let` and aggregate index", deployment("    run cpu (cost(cpu, n));"),
       "let i = 2;\nworkload { arrive poisson (1); send (n: sum i in 3 (i)); session { turn; } }\n",
       "w.kl: 2:41: link error: `sum i in`: `i` is also a `let` constant\n"
       "2 | workload { arrive poisson (1); send (n: sum i in 3 (i)); session { turn; } }\n"
       "  |                                         ^^^\n"
       "help: give the index a name of its own"},
      {"a deployment `let` and aggregate index", "let i = 2;\n" + deployment("    run cpu (cost(cpu, sum i in 3 (i)));"),
       std::string(kWorkload),
       "d.kl: 6:24: link error: `sum i in`: `i` is also a `let` constant\n"
       "6 |     run cpu (cost(cpu, sum i in 3 (i)));\n"
       "  |                        ^^^\n"
       "help: give the index a name of its own"},
  };
  for (const Refused& c : cases) EXPECT_EQ(paired_failure(c.deployment, c.workload, horizon()), c.message) << c.name;
}

// The `load` in the first hold is what makes `kv` count tokens, and that is why the fraction in
// the second hold is refused. Both positions are those of the pool's name: 5:34 after `load`, 6:10
// after `hold`.
TEST(CompilePaired, ValidationFailuresArePlacedInTheDeployment) {
  // At the statement, with the statement a marker names shown as its line
  // and column.
  EXPECT_EQ(paired_failure(deployment("    hold kv (cost(kv, 2)) { load kv (cost(kv, 1)); run cpu (cost(cpu, 1)); }\n"
                                      "    hold kv (cost(kv, 0.5)) { run cpu (cost(cpu, 1)); }"),
                           kWorkload, horizon()),
            "d.kl: 6:10: what `hold kv` takes is a number of tokens (`kv` holds tokens: the `load` at 5:34), and "
            "`cost(kv, 0.5)` may not be a whole number (`0.5` is a fraction); write the rounding it means: "
            "`floor(…)` or `ceil(…)` (#661)\n"
            "6 |     hold kv (cost(kv, 0.5)) { run cpu (cost(cpu, 1)); }\n"
            "  |          ^^");
  // The cap of 100 comes from deployment(), so the 200 here is tied to it: raising that cap to 200
  // or more would take away the failure.
  EXPECT_EQ(paired_failure(deployment("    hold kv (cost(kv, 200)) { run cpu (cost(cpu, 1)); }"), kWorkload, horizon()),
            "d.kl: 5:10: session: a hold on pool `kv` waits for 200 units, more than its cap 100\n"
            "5 |     hold kv (cost(kv, 200)) { run cpu (cost(cpu, 1)); }\n"
            "  |          ^^");
}

}  // namespace

namespace pins {

// What the one rendering must keep, message by message: the first of two
// faults, each file's prefix, a position written into a message in its own
// file or in the other, the notes of a definition's use, a suggestion's
// declaration, and a statement a validation failure names.
struct Case {
  // Streamed when a comparison fails, since all cases run through the same line of the loop.
  std::string_view name;
  std::string deployment;  // alone when `workload` is empty
  std::string workload;
  std::string want;
};

// An empty workload selects the driver for one text; it does not pair the deployment with an empty
// file. A case therefore cannot describe a pair whose workload is empty.
std::string outcome(const Case& c) {
  return c.workload.empty() ? failure(c.deployment, horizon()) : paired_failure(c.deployment, c.workload, horizon());
}

TEST(CompileMessages, PositionsFilesAndNotes) {
  // A deployment that compiles, used wherever the error is to lie in the workload only.
  const std::string server = deployment("    run cpu (cost(cpu, n));");
  // A note names a file only when it points into the other one: a duplicate within one text says
  // 2:9, across the pair d.kl:2:9. Uses of a definition are listed from the inside out: the error
  // is in `f`, which `g` uses at 2:11, which the pool uses at 4:17.
  const std::vector<Case> cases = {
      {"the first of two faults, alone", "fn main() {\n  pool kv { cap 1 + ; }\n  pool kv { cap ; }\n}\n", "",
       "2:21: expected an expression, found Semi\n2 |   pool kv { cap 1 + ; }\n  |                     ^"},
      {"the first of two faults, in the workload", server,
       "workload { arrive poisson (a); send (n: b); session { turn; } }\n",
       "w.kl: 1:28: link error: `a` is not a constant\n"
       "1 | workload { arrive poisson (a); send (n: b); session { turn; } }\n"
       "  |                            ^\n"
       "help: declare this constant or use the name of an existing constant"},
      {"a duplicate's first declaration, alone", "fn main() {\n  stage cpu : delay;\n  stage cpu : delay;\n}\n", "",
       "3:9: link error: duplicate stage `cpu`\n3 |   stage cpu : delay;\n"
       "  |         ^^^\nnote: first declared at 2:9\n"
       "help: rename or remove the duplicate declaration"},
      {"a duplicate's first declaration, in the other file", server,
       std::string("stage cpu : delay;\n") + std::string(kWorkload),
       "w.kl: 1:7: link error: duplicate stage `cpu`\n1 | stage cpu : delay;\n"
       "  |       ^^^\nnote: first declared at d.kl:2:9\n"
       "help: rename or remove the duplicate declaration"},
      {"a suggestion's declaration", "fn main() {\n  let rate = 2;\n  pool kv { cap rat; }\n}\n", "",
       "3:17: link error: `rat` is not a constant\n3 |   pool kv { cap rat; }\n"
       "  |                 ^^^\nhelp: did you mean constant `rate`?\n"
       "note: `rate` declared at 2:7"},
      {"a definition's use, in the workload", server,
       "def f() { 1 + * 2 }\nworkload { arrive poisson (f()); send (n: 4); session { turn; } }\n",
       "w.kl: 1:15: expected an expression, found Star\n1 | def f() { 1 + * 2 }\n"
       "  |               ^\nnote: in `f`, used at 2:28"},
      {"a definition's use, alone", "def f() { 1 + * 2 }\ndef g() { f() }\nfn main() {\n  pool kv { cap g(); }\n}\n", "",
       "1:15: expected an expression, found Star\n1 | def f() { 1 + * 2 }\n"
       "  |               ^\nnote: in `f`, used at 2:11\nnote: in `g`, used at 4:17"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.want) << c.name;
}

}  // namespace pins

namespace user_text {

// User texts that look like positions, file tags or an unknown name: each
// message shows them as written and stands in the file that holds them.
TEST(CompileMessages, UserTextIsShownAsWritten) {
  const std::string server = deployment("    run cpu (cost(cpu, n));");
  // The string contains `3:1`, but the statement is at 1:1, and that is the position the message
  // must carry.
  const std::string use = "use \"lib at 3:1\";\n";
  // Written without a file prefix, so the cases of a pair can put `w.kl: ` or `d.kl: ` in front
  // and expect the rest unchanged.
  const std::string use_said =
      "1:1: `use \"lib at 3:1\"`: `use` reads only `std/args`, `std/kvt` and `std/share`; a file imports no other, "
      "so write its definitions in it\n1 | use \"lib at 3:1\";\n  | ^";
  // The characters outside ASCII come after column 29, where the second string starts, so they do
  // not affect the column.
  const std::string trace = "workload { trace \"runs.csv\" \"at 1:2 w\u00b7x d\u00b7y.csv\"; }\n";
  // At line `l` of the workload.
  const auto trace_said = [](std::string l) {
    return "w.kl: " + l + ":29: expected Semi, found \"at 1:2 w\u00b7x d\u00b7y.csv\"\n" + l +
           " | workload { trace \"runs.csv\" \"at 1:2 w\u00b7x d\u00b7y.csv\"; }\n  |                             ^";
  };
  // Has to come first in its file, because the expected message gives the positions 1:5 and 2:5.
  const std::string twice = "let rate = 1;\ndef rate() { 2 }\n";
  const std::string twice_said =
      "2:5: `rate` is a `let` constant at 1:5; a definition named `rate` would make the one word mean two things\n"
      "2 | def rate() { 2 }\n  |     ^\nhelp: rename one of the two declarations";
  // The string holds the words of an unknown-name message together with a name that the other file
  // declares in some cases. It must be quoted as a misplaced string and not turned into the
  // message about a name of the other file.
  const std::string in_cap = "fn main() {\n  pool kv { cap \"unknown `rate`\"; }\n}\n";
  const std::string in_cap_said =
      "2:17: expected an expression, found \"unknown `rate`\"\n2 |   pool kv { cap \"unknown `rate`\"; }\n"
      "  |                 ^";
  const std::string unknown = "workload { trace \"runs.csv\" \"unknown `rate`\"; }\n";
  const std::vector<pins::Case> cases = {
      {"a use string, alone", use + "fn main() {}\n", "", use_said},
      {"a use string, in a workload alone", use + std::string(kWorkload), "", use_said},
      {"a use string, in the workload of a pair", server, use + std::string(kWorkload), "w.kl: " + use_said},
      {"a use string, in the deployment of a pair", use + server, std::string(kWorkload), "d.kl: " + use_said},
      {"a trace path, in the workload of a pair", server, trace, trace_said("1")},
      {"a trace path, in the workload of a pair that declares names", "let x = 1;\n" + server, "let y = 2;\n" + trace,
       trace_said("2")},
      {"a name declared twice, alone", twice + "fn main() {}\n", "", twice_said},
      {"a name both files declare, twice in the workload", "let rate = 1;\n" + server, twice + std::string(kWorkload),
       "w.kl: " + twice_said},
      {"a name both files declare, twice in the deployment", twice + server, "let rate = 1;\n" + std::string(kWorkload),
       "d.kl: " + twice_said},
      {"the word unknown and a name, alone", in_cap, "", in_cap_said},
      {"the word unknown and a name the other file declares, in the deployment", in_cap,
       "let rate = 1;\n" + std::string(kWorkload), "d.kl: " + in_cap_said},
      {"the word unknown and a name the other file declares, in the workload", "let rate = 1;\n" + server, unknown,
       "w.kl: 1:29: expected Semi, found \"unknown `rate`\"\n1 | workload { trace \"runs.csv\" \"unknown `rate`\"; }\n"
       "  |                             ^"},
  };
  for (const pins::Case& c : cases) EXPECT_EQ(pins::outcome(c), c.want) << c.name;
}

}  // namespace user_text
