// Paired files: the joining of a deployment file and a workload file into one
// token stream, the names each file keeps to itself, and every message shown
// against the file it is about.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/parser_fixture.h"

namespace {

using paired::Paired;

Paired files(std::string deployment, std::string workload) {
  return Paired(std::move(deployment), std::move(workload), "dep.kl", "work.kl");
}

// The joined stream as "name@line" per token (the `Eof` as "Eof@line"), or
// the failure.
std::string joined(std::string deployment, std::string workload) {
  const Paired pair = files(std::move(deployment), std::move(workload));
  base::Result<paired::Joined, diagnostic::Diagnostic> j = pair.tokens();
  if (!j) return pair.sources().render(j.error());
  std::string out;
  for (const lexer::Token& t : j->tokens) {
    const std::string shown = t.tok.kind == lexer::Tok::Ident ? std::string(t.tok.name())
                              : t.tok.kind == lexer::Tok::Eof ? "Eof"
                                                              : std::string(t.text);
    out += base::fmt("{}{}@{}", out.empty() ? "" : " ", shown, t.line);
  }
  return out;
}

// The outcome of parsing the pair, given the program arguments `args`: the
// program's outline, or the message.
std::string parsed(std::string deployment, std::string workload, std::vector<lang::DefOverride> defs = {},
                   std::vector<std::string> args = {}) {
  const Paired pair = files(std::move(deployment), std::move(workload));
  parser::Parsed<ast::Program> program = syntax::parse_paired(pair, defs, args);
  if (!program) return pair.sources().render(program.error());
  return ast_text::text(*program);
}

// A message at `line`:`col` of one file's text, as the pair shows it.
std::string at(std::string_view name, std::string_view text, std::size_t line, std::size_t col,
               std::string_view message) {
  return base::fmt("{}: {}", name, diagnostic::Span{line, col, 1}.render(text, message));
}

// A deployment whose server the workloads below can send to.
const std::string kServer = "fn main() {\n  stage cpu : delay;\n  server { run cpu (1); }\n}\n";

TEST(Paired, DeploymentLines) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}, {"a\n\nb", 3},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(files(text, "").deployment_lines(), lines) << text;
}

TEST(Paired, JoinedStream) {
  // The workload's `use` lines open the stream, its other declarations close
  // `fn main`; every name stays as written, the workload's lines follow the
  // deployment's.
  EXPECT_EQ(joined("use \"std/args\";\nlet rate = 1;\nfn main() { stage s : delay; }",
                   "use \"std/args\";\nlet rate = 2;\nworkload { }\n"),
            "use@4 \"std/args\"@4 ;@4 use@1 \"std/args\"@1 ;@1 let@2 rate@2 =@2 1@2 ;@2 fn@3 main@3 (@3 )@3 {@3 "
            "stage@3 s@3 :@3 delay@3 ;@3 let@5 rate@5 =@5 2@5 ;@5 workload@6 {@6 }@6 }@3 Eof@3");
  // The `Eof` after a final line feed is still the deployment's.
  EXPECT_EQ(joined("fn main() {\n}\n", "workload { }"), "fn@1 main@1 (@1 )@1 {@1 workload@3 {@3 }@3 }@2 Eof@2");
  EXPECT_EQ(joined("fn main() { def f(x) { x } let k = f(1); }", "let k = q.k; let new = 1; workload { }"),
            "fn@1 main@1 (@1 )@1 {@1 def@1 f@1 (@1 x@1 )@1 {@1 x@1 }@1 let@1 k@1 =@1 f@1 (@1 1@1 )@1 ;@1 "
            "let@2 k@2 =@2 q@2 .@2 k@2 ;@2 let@2 new@2 =@2 1@2 ;@2 workload@2 {@2 }@2 }@1 Eof@1");
  // A `main` never closed leaves the workload before the `Eof`.
  EXPECT_EQ(joined("fn main() {", "workload { }"), "fn@1 main@1 (@1 )@1 {@1 workload@2 {@2 }@2 Eof@1");
}

TEST(Paired, LongFiles) {
  // `fn main` may stand anywhere in a long file, which is walked as it is
  // lexed: the workload joins at main's closing brace, wherever it falls.
  for (int pad = 48; pad <= 53; ++pad) {
    std::string deployment = "let x = y;\n", expected = "let@1 x@1 =@1 y@1 ;@1";
    for (int k = 0; k < pad; ++k) {
      deployment += base::fmt("let a{} = x;\n", k);
      expected += base::fmt(" let@{1} a{0}@{1} =@{1} x@{1} ;@{1}", k, k + 2);
    }
    deployment += "fn main() { let z = y; }\nlet y = 1;\n";
    expected += base::fmt(
        " fn@{0} main@{0} (@{0} )@{0} {@{0} let@{0} z@{0} =@{0} y@{0} ;@{0} workload@{2} {@{2} }@{2} }@{0} "
        "let@{1} y@{1} =@{1} 1@{1} ;@{1} Eof@{1}",
        pad + 2, pad + 3, pad + 4);
    EXPECT_EQ(joined(deployment, "workload { }"), expected) << pad;
  }
}

TEST(Paired, Names) {
  const std::vector<lexer::Token> tokens = parser_fixture::lexed("let a = 1; { def b() { let c = 2; } } let ; let");
  const std::array<std::string_view, 2> words = {"let", "def"};
  std::string found;
  for (const auto& [at, name] : paired::names(tokens, words, 1)) found += base::fmt("{}@{} ", name, at);
  EXPECT_EQ(found, "a@1 b@7 ");
}

TEST(Paired, ShapeAndLexerErrors) {
  // Each fault is shown against its own file, at its own line.
  const std::string no_workload = "let x = 1;\n";
  EXPECT_EQ(joined(kServer, no_workload), at("work.kl", no_workload, 1, 1, "a workload file declares `workload { … }`"));
  const std::string with_fn = "workload { }\nfn main() { }\n";
  EXPECT_EQ(joined(kServer, with_fn),
            at("work.kl", with_fn, 2, 1,
               "a workload file has no `fn main()`: its constants, inputs, definitions and stages, and `workload { … "
               "}`, are the program's when the tool pairs it"));
  // The word in a string or a comment is no `fn`.
  EXPECT_EQ(joined("fn main() { }", "// fn main\nworkload { trace \"fn\"; }"),
            "fn@1 main@1 (@1 )@1 {@1 workload@3 {@3 trace@3 \"fn\"@3 ;@3 }@3 }@1 Eof@1");
  const std::string no_main = "let x = 1;\nfn main() ";
  EXPECT_EQ(joined(no_main, "workload { }"),
            at("dep.kl", no_main, 1, 1, "a deployment file declares `fn main() { … }`: its engines, pools and `server`"));
  const std::string bad_deployment = "fn main() {\n  let x = $;\n}\n";
  EXPECT_EQ(joined(bad_deployment, "workload { }"), at("dep.kl", bad_deployment, 2, 11, "unexpected character `$`"));
  const std::string bad_workload = "workload {\n  /* open\n";
  EXPECT_EQ(joined(kServer, bad_workload),
            at("work.kl", bad_workload, 2, 3, "unterminated block comment\nhelp: close this comment with `*/`"));
}

TEST(Paired, Render) {
  const Paired pair = files("fn main() {\n  let k = 1;\n}\n", "let x = 2;\nworkload { }\n");
  const diagnostic::Sources sources = pair.sources();
  const auto link = [](diagnostic::Message m, std::optional<diagnostic::Span> span = std::nullopt) {
    return diagnostic::link_error(std::move(m), span);
  };
  const auto naming = [](std::size_t line, std::size_t col) {
    return diagnostic::Message::naming(diagnostic::Span{line, col, 1});
  };
  // Without a position both files are named, but for a parse failure.
  EXPECT_EQ(sources.render(link("no horizon")), "dep.kl + work.kl: link error: no horizon");
  EXPECT_EQ(sources.render(link("x", diagnostic::Span{0, 0, 0})), "dep.kl + work.kl: link error: x");
  EXPECT_EQ(sources.render(diagnostic::parse_error("`x` twice", 0, 0)), "`x` twice");
  // A position in the workload is shown at its own line; a location argument
  // in the same file as the failure shows bare, one in the other file names
  // it, and so does every one of a failure without a position.
  diagnostic::Diagnostic bad = diagnostic::parse_error(
      diagnostic::fmt("bad `x`\nnote: in `f`, used at {}\nnote: at {}", naming(2, 3), naming(5, 1)), 4, 5);
  EXPECT_EQ(sources.render(bad),
            "work.kl: 1:5: bad `x`\n1 | let x = 2;\n  |     ^\nnote: in `f`, used at dep.kl:2:3\nnote: at 2:1");
  EXPECT_EQ(sources.render(link(diagnostic::fmt("used at {}, at {}", naming(4, 3), naming(2, 1)))),
            "dep.kl + work.kl: link error: used at work.kl:1:3, at dep.kl:2:1");
  // Words that look like positions are words.
  EXPECT_EQ(sources.render(diagnostic::parse_error("at 4:3 or w\u00b7x", 2, 3)),
            at("dep.kl", pair.deployment(), 2, 3, "at 4:3 or w\u00b7x"));
  // A name one file finds unknown and the other declares.
  const std::string why =
      "`x` is the workload file's: the workload and the deployment read their own names, and meet only at the "
      "server's signature (`send`, `reply`)";
  diagnostic::Diagnostic unknown_x = link("unknown name `x`", diagnostic::Span{2, 3, 1});
  unknown_x.unknown = "x";
  EXPECT_EQ(sources.render(unknown_x), at("dep.kl", pair.deployment(), 2, 3, "link error: " + why));
  diagnostic::Diagnostic unknown_k = diagnostic::parse_error("`k` is not a constant", 4, 1);
  unknown_k.unknown = "k";
  EXPECT_EQ(sources.render(unknown_k),
            at("work.kl", pair.workload(), 1, 1,
               "`k` is the deployment file's: the workload and the deployment read their own names, and meet only at "
               "the server's signature (`send`, `reply`)"));
  // A name neither file declares stays as the failure put it, and so does a
  // failure about no unknown name, whatever its words.
  diagnostic::Diagnostic unknown_y = link("unknown name `y`", diagnostic::Span{2, 3, 1});
  unknown_y.unknown = "y";
  EXPECT_EQ(sources.render(unknown_y), at("dep.kl", pair.deployment(), 2, 3, "link error: unknown name `y`"));
  EXPECT_EQ(sources.render(link("unknown `x`", diagnostic::Span{2, 3, 1})),
            at("dep.kl", pair.deployment(), 2, 3, "link error: unknown `x`"));
}

TEST(Paired, Programs) {
  // Both files' `rate`s are their own, each shown as written.
  EXPECT_EQ(parsed("let rate = 1;\n" + kServer, "let rate = 2;\nworkload { arrive poisson (rate); }\n"),
            "definitions: rate@1:5 rate@6:5\nlets: rate=1; rate=2\nstages: cpu@3:9 delay ×1\nworkload\n"
            "session: {turn (side open) server (side close) end}\nserver: {(run &cpu@4:16 1)}\n"
            "interface\nmain");
  const std::string twice = "def f() { 1 }\nlet f = 3;\nworkload { }\n";
  EXPECT_EQ(parsed(kServer, twice),
            at("work.kl", twice, 2, 5,
               "`f` is a definition at 1:5; a `let` constant named `f` would make the one word mean two "
               "things\nhelp: rename one of the two declarations"));
  // Each file's words are checked against the file.
  const std::string engine = "stage pause : delay;\nengine e on gpu { }\nworkload { }\n";
  EXPECT_EQ(parsed(kServer, engine),
            at("work.kl", engine, 2, 1,
               "`engine` is the deployment file's: a workload file declares its constants and inputs (`let`), "
               "definitions (`def`), its own stages and pools and `workload { … }`"));
  const std::string in_deployment = "fn main() {\n  workload { }\n}\n";
  EXPECT_EQ(parsed(in_deployment, "workload { }"),
            at("dep.kl", in_deployment, 2, 3,
               "error[E-workload-in-deployment]: the workload is the workload file's: this deployment is paired with "
               "one, so it declares none"));
  // Overrides name a definition as its file wrote it.
  const std::string defs = "def f() { 1 }\nworkload { arrive poisson (f()); }\n";
  EXPECT_EQ(parsed(kServer, defs, {{"f", "2"}}).find("workload stations"), std::string::npos);
  EXPECT_EQ(parsed(kServer, defs, {{"f", "2"}, {"g", "3"}}), "unknown `def` override `g`");
}

TEST(Paired, ArgumentsReplaceOneFilesLets) {
  // A program argument replaces the `let` of the file that reads it, and the
  // `let`s of that file that read that one: the other file's `let`s of those
  // names still size an array while parsing.
  const std::string by_arg = "use \"std/args\";\nfn main() {\n  let n = args.number(\"n\", 2);\n"
                             "  let m = n + 1;\n  stage cpu : delay;\n  server { run cpu (1); }\n}\n";
  EXPECT_EQ(parsed(by_arg, "let n = 3;\nlet m = n * 2;\nstage s[m] : delay;\nworkload { }\n", {}, {"n"}),
            "args: n=0\ndefinitions: n@3:7 m@4:7 n@8:5 m@9:5\nlets: n=2; m=(+ n@4:11 1); n=3; m=6\n"
            "stages: cpu@5:9 delay ×1; s@10:7 delay ×6 family\nworkload\n"
            "session: {turn (side open) server (side close) end}\nserver: {(run &cpu@6:16 1)}\ninterface\n"
            "workload stations: s\nmain");
  const std::string own = "use \"std/args\";\nlet n = args.number(\"n\", 2);\nstage s[n] : delay;\nworkload { }\n";
  EXPECT_EQ(parsed("let n = 3;\n" + kServer, own, {}, {"n"}),
            at("work.kl", own, 3, 9, "the `let` override `n` affects an array size resolved during parsing"));
}

}  // namespace
