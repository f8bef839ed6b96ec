// The closing checks over whole programs, a deployment with its workload:
// hold bindings read outside their hold or named like constants, `def`
// arguments that read what `turn;` assigns or what changes while statements
// run, declarations named like an attribute or a binding, each file's own
// names kept apart from the other file's, and the `tool` stage the parser
// supplies to a workload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"

namespace {

// The program's stages by name and kind, or the failure as shown.
std::string parsed(std::string deployment, std::string workload) {
  const paired::Paired files(std::move(deployment), std::move(workload), "dep.kl", "work.kl");
  parser::Parsed<ast::Program> p = syntax::parse_paired(files, {}, {});
  if (!p) return files.sources().render(p.error());
  std::string out = "ok";
  for (const ast::StageDecl& s : p->stages)
    if (std::holds_alternative<ast::StageKind::Delay>(s.kind)) out += base::fmt(" {}:delay", s.name);
  return out;
}

// A deployment whose server holds `kv` with the binding `binding` and runs
// `body` in the hold, then `after`.
std::string deployment(std::string_view binding, std::string_view body, std::string_view after) {
  return base::fmt("let limit = 4;\nfn main() {\n  pool kv { cap 100; }\n  server (len) {\n    hold kv (len) at "
                   "admission ({}) { {} }\n    {}\n  }\n}\n",
                   binding, body, after);
}

// A workload that sends `len` and runs `session`, after the lines of
// `lines`.
std::string workload(std::string_view session, std::string_view lines = "") {
  return base::fmt("{}workload {\n  arrive poisson (1);\n  send (len: 4);\n  session { {} }\n}\n", lines, session);
}

struct Case {
  std::string name;
  std::string deployment;
  std::string workload;
  std::string want;
};

TEST(ClosingPaired, BindingsAndDeferredArguments) {
  // Each failure at the first binding of the name, in the deployment file.
  const std::string outside = [](std::string_view excerpt) {
    return base::fmt("dep.kl: 5:33: `x` is read outside the body of the hold that binds it\n5 |     {}\n  |        "
                     "                         ^\nhelp: a header's binding is the header's and its body's; name a "
                     "value the rest of the program reads with `set`",
                     excerpt);
  }("hold kv (len) at admission (x = len * 2) { set y = x; }");
  const std::vector<Case> cases{
      {"a binding read in its body", deployment("x = len * 2", "set y = x;", ""), workload("turn;"), "ok"},
      {"read after the hold", deployment("x = len * 2", "set y = x;", "set z = x;"), workload("turn;"), outside},
      // The server spliced into the session at `turn;` is no hold's body.
      {"read in the session", deployment("x = len * 2", "set y = x;", ""), workload("turn; set z = x;"), outside},
      {"two holds", deployment("x = len * 2", "set y = x;", "hold kv (1) at admission (x = 1) { set u = x; } set z = x;"),
       workload("turn;"), outside},
      {"named like a constant", deployment("limit = len", "set y = limit;", ""), workload("turn;"),
       "dep.kl: 5:33: `limit` is a `let` constant; a binding named `limit` would make the one word mean two "
       "things\n5 |     hold kv (len) at admission (limit = len) { set y = limit; }\n  |                          "
       "       ^\nhelp: rename the binding"},
      // A file's `let` is its own: the other file's binding of that name
      // means nothing else.
      {"named like the workload's constant", deployment("x = len", "set y = x;", ""),
       workload("turn;", "let x = 3;\n"), "ok"},
      // The argument is read where the body reads the parameter, after its
      // `turn;` gave `new` the next turn's value.
      {"an argument that reads `new`, into `turn;`", deployment("x = len", "set y = x;", ""),
       workload("again(new);", "def again(a) { turn; set z = a; }\n"),
       "work.kl: 5:13: an argument of `again` reads `new`, which its `turn;` assigns: it would read the new `new`, "
       "not this one\n5 |   session { again(new); }\n  |             ^\nhelp: `set` the value under another name "
       "first and pass that"},
      // The server, spliced in at that `turn;`, and the workload's `turn`
      // block assign too.
      {"an argument that reads what the server sets", deployment("x = len", "set y = x;", ""),
       workload("again(y);", "def again(a) { turn; set z = a; }\n"),
       "work.kl: 5:13: an argument of `again` reads `y`, which its `turn;` assigns: it would read the new `y`, "
       "not this one\n5 |   session { again(y); }\n  |             ^\nhelp: `set` the value under another name "
       "first and pass that"},
      {"an argument that reads what the `turn` block sets", deployment("x = len", "set y = x;", ""),
       "def again(a) { turn; set z = a; }\nworkload {\n  arrive poisson (1);\n  send (len: 4);\n  turn { set t = 1; "
       "}\n  session { set t = 2; again(t); }\n}\n",
       "work.kl: 6:24: an argument of `again` reads `t`, which its `turn;` assigns: it would read the new `t`, "
       "not this one\n6 |   session { set t = 2; again(t); }\n  |                        ^\nhelp: `set` the value under "
       "another name first and pass that"},
      {"the same without `turn;`", deployment("x = len", "set y = x;", ""),
       workload("once(new); turn;", "def once(a) { set z = a; }\n"), "ok"},
      {"an argument that reads `now`", deployment("x = len", "set y = x;", ""),
       workload("once(now); turn;", "def once(a) { set z = a; }\n"),
       "work.kl: 5:13: an argument of `once` reads `now`, which changes while statements run: the body would read "
       "it where it reads the parameter, not here\n5 |   session { once(now); turn; }\n  |             ^\nhelp: "
       "`set` the value first (`set t = now;`) and pass the name"},
      {"an argument the program sets", deployment("x = len", "set y = x;", ""),
       workload("set t = 1; once(t); turn;", "def once(a) { set z = a; }\n"), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.deployment, c.workload), c.want) << c.name;
}

// The failure at the first binding of `x`, in the deployment file, whose
// hold stands on line `line` as `deployment` writes it.
std::string read_outside(std::size_t line) {
  return base::fmt("dep.kl: {}:33: `x` is read outside the body of the hold that binds it\n{0} |     hold kv (len) at "
                   "admission (x = len * 2) { set y = x; }\n  |                                 ^\nhelp: a header's "
                   "binding is the header's and its body's; name a value the rest of the program reads with `set`",
                   line);
}

// A workload file's own `let` is the name its reads of that name read, in
// every place the workload reads: the deployment's binding of the name is
// not read there. Without a `let` of its own, the workload reads the
// binding, and the deployment's reads are the deployment's in any case.
TEST(ClosingPaired, AFilesOwnLetIsNoOtherFilesBinding) {
  const std::string dep = deployment("x = len * 2", "set y = x;", "");
  const std::string own = "let x = 3;\n";
  const std::string outside = read_outside(5);
  // A workload that sends `len`, reads `x` in its arrival rate and runs `body`
  // in the block `block`, after the lines of `lines`.
  const auto reading = [](std::string_view lines, std::string_view block, std::string_view body,
                          std::string_view rate = "1") {
    return base::fmt("{}workload {\n  arrive poisson ({});\n  send (len: 4);\n  {} { {} }\n{}}\n", lines, rate, block,
                     body, block == "session" ? "" : "  session { turn; }\n");
  };
  const std::vector<Case> cases{
      {"its session", dep, reading(own, "session", "turn; set z = x;"), "ok"},
      {"its `init`", dep, reading(own, "init", "set z = x;"), "ok"},
      {"its `turn` block", dep, reading(own, "turn", "set z = x;"), "ok"},
      {"its arrival", dep, reading(own, "session", "turn;", "x"), "ok"},
      {"a stage it declares", dep, reading(own + "stage w : fifo (x);\n", "session", "turn; run w (cost(w, 1));"), "ok"},
      {"a definition it uses", dep, reading(own + "def f(a) { set z = x + a; }\n", "session", "f(1); turn;"), "ok"},
      {"its session, no `let`", dep, reading("", "session", "turn; set z = x;"), outside},
      {"its `init`, no `let`", dep, reading("", "init", "set z = x;"), outside},
      {"its `turn` block, no `let`", dep, reading("", "turn", "set z = x;"), outside},
      {"its arrival, no `let`", dep, reading("", "session", "turn;", "x"), outside},
      {"a stage it declares, no `let`", dep, reading("stage w : fifo (x);\n", "session", "turn; run w (cost(w, 1));"), outside},
      {"a definition it uses, no `let`", dep, reading("def f(a) { set z = x + a; }\n", "session", "f(1); turn;"),
       outside},
      {"the deployment's server, after the hold", deployment("x = len * 2", "set y = x;", "set z = x;"),
       reading(own, "session", "turn; set w = x;"), outside},
      {"the deployment's pool", [&] {
         std::string text = dep;
         text.replace(text.find("pool kv { cap 100; }"), 20, "pool kv { cap 100; }\n  pool kw { cap x; }");
         return text;
       }(), reading(own, "session", "turn;"), read_outside(6)},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.deployment, c.workload), c.want) << c.name;
}

// The other way round: a workload's binding of a name the deployment has a
// `let` of is not read by the deployment, in its declarations or its server.
TEST(ClosingPaired, AWorkloadBindingIsNoDeploymentLet) {
  const std::string binds =
      "pool wk { cap 10; }\nworkload {\n  arrive poisson (1);\n  send (len: 4);\n  session { hold wk (cost(wk, 1)) "
      "at admission (x = new) { set q = x; } turn; }\n}\n";
  const std::vector<Case> cases{
      {"in a pool", "let x = 5;\nfn main() {\n  pool kv { cap x; }\n  server (len) { set y = len; }\n}\n", binds, "ok"},
      {"in the server", "let x = 5;\nfn main() {\n  pool kv { cap 100; }\n  server (len) { set y = x; }\n}\n", binds,
       "ok"},
      {"without a `let`", "fn main() {\n  pool kv { cap 100; }\n  server (len) { set y = x; }\n}\n", binds,
       base::fmt("work.kl: 5:49: `x` is read outside the body of the hold that binds it\n5 |   session { hold wk "
                 "(cost(wk, 1)) at admission (x = new) { set q = x; } turn; }\n  | {}^\nhelp: a header's binding is "
                 "the header's and its body's; name a value the rest of the program reads with `set`",
                 std::string(48, ' '))},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.deployment, c.workload), c.want) << c.name;
}

// A declaration other than a `let` named like an attribute the program sets:
// a `let` of that name in the other file is that file's, and neither hides
// an assignment from the declaration nor is one.
TEST(ClosingPaired, ADeclarationNamedLikeAnAttribute) {
  // A deployment that declares `decl` in `fn main` and runs `server`, after
  // the lines of `lines`.
  const auto declaring = [](std::string_view decl, std::string_view server = "set y = len;",
                            std::string_view lines = "") {
    return base::fmt("{}fn main() {\n  pool kv { cap 100; }\n{}  server (len) { {} }\n}\n", lines, decl, server);
  };
  const std::string sets_s = "set y = len; set s = 2;";
  struct Kind {
    std::string_view name;
    std::string_view decl;
  };
  for (const Kind& kind : {Kind{"stage", "stage s : fifo (1);"}, Kind{"pool", "pool s { cap 10; }"},
                           Kind{"gauge", "gauge s = 1;"}, Kind{"queue", "queue s { }"}}) {
    const std::string decl = base::fmt("  {}\n", kind.decl);
    const std::string excerpt = base::fmt("3 |   {}\n  |   {}^", kind.decl, std::string(kind.name.size() + 1, ' '));
    const auto named_like = [&](std::string_view at) {
      return base::fmt("dep.kl: 3:{}: `s` is an attribute the program sets at {}; a {} named `s` would make the one "
                       "word mean two things\n{}\nhelp: rename the declaration or the attribute",
                       kind.name.size() + 4, at, kind.name, excerpt);
    };
    const std::vector<Case> cases{
        {"the deployment sets it, the workload has a `let`", declaring(decl, sets_s), workload("turn;", "let s = 3;\n"),
         named_like("4:35")},
        {"the workload's `let` alone", declaring(decl), workload("turn;", "let s = 3;\n"), "ok"},
        {"the workload reads its `let`", declaring(decl), workload("set z = s; turn;", "let s = 3;\n"), "ok"},
        {"the workload sets it", declaring(decl), workload("set s = 1; turn;"), named_like("work.kl:4:17")},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.deployment, c.workload), c.want) << kind.name << ": " << c.name;
  }
  // The same from the workload's side.
  const std::string stage = "stage s : fifo (1);\n";
  const auto named_like = [](std::string_view at) {
    return base::fmt("work.kl: 1:7: `s` is an attribute the program sets at {}; a stage named `s` would make the one "
                     "word mean two things\n1 | stage s : fifo (1);\n  |       ^\nhelp: rename the declaration or the "
                     "attribute",
                     at);
  };
  const std::vector<Case> cases{
      {"the workload sets it, the deployment has a `let`", declaring("", "set y = len;", "let s = 3;\n"),
       workload("set s = 1; turn;", stage), named_like("5:17")},
      {"the deployment's `let` alone", declaring("", "set y = len;", "let s = 3;\n"), workload("turn;", stage), "ok"},
      {"the deployment sets it", declaring("", sets_s), workload("turn;", stage), named_like("dep.kl:3:35")},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.deployment, c.workload), c.want) << c.name;
}

// A definition is its own file's: it meets the attributes and the bindings
// of that file only. Any other declaration meets a binding of either file.
TEST(ClosingPaired, ADeclarationNamedLikeABinding) {
  const std::string def = "def s(a) { set z = a; }\n";
  const std::string hold = "hold kv (len) at admission (s = len) { set y = s; }";
  const auto declaring = [](std::string_view decl, std::string_view server, std::string_view lines = "") {
    return base::fmt("{}fn main() {\n  pool kv { cap 100; }\n{}  server (len) { {} }\n}\n", lines, decl, server);
  };
  const std::vector<Case> cases{
      {"the workload's definition, used", declaring("", hold), workload("s(1); turn;", def), "ok"},
      {"the workload's definition, unused", declaring("", hold), workload("turn;", def), "ok"},
      {"the deployment's definition", declaring("", hold, def), workload("turn;"),
       "dep.kl: 1:5: `s` is a hold's binding at 4:46; a definition named `s` would make the one word mean two "
       "things\n1 | def s(a) { set z = a; }\n  |     ^\nhelp: rename the declaration or the binding"},
      {"the workload's stage", declaring("", hold), workload("turn;", "stage s : fifo (1);\n"),
       "work.kl: 1:7: `s` is a hold's binding at dep.kl:3:46; a stage named `s` would make the one word mean two "
       "things\n1 | stage s : fifo (1);\n  |       ^\nhelp: rename the declaration or the binding"},
      {"the deployment's stage", declaring("  stage s : fifo (1);\n", hold), workload("turn;"),
       "dep.kl: 3:9: `s` is a hold's binding at 4:46; a stage named `s` would make the one word mean two "
       "things\n3 |   stage s : fifo (1);\n  |         ^\nhelp: rename the declaration or the binding"},
      // And the attributes of its own file only.
      {"the workload's definition, the deployment sets it", declaring("", "set y = len; set s = 2;"),
       workload("s(1); turn;", def), "ok"},
      {"the deployment's definition, the workload sets it", declaring("", "set y = len;", def),
       workload("set s = 1; turn;"), "ok"},
      {"the workload's definition, the workload sets it", declaring("", "set y = len;"),
       workload("set s = 1; turn;", def),
       "work.kl: 1:5: `s` is an attribute the program sets at 5:17; a definition named `s` would make the one word "
       "mean two things\n1 | def s(a) { set z = a; }\n  |     ^\nhelp: rename the declaration or the attribute"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.deployment, c.workload), c.want) << c.name;
}

TEST(ClosingPaired, TheSuppliedTool) {
  const std::string dep = "fn main() {\n  server (len) { set y = len; }\n}\n";
  EXPECT_EQ(parsed(dep, workload("tool (1); turn;")), "ok tool:delay");
  // A workload that runs `tool` gets a delay stage of that name; one that
  // declares it below the use is refused there.
  EXPECT_EQ(parsed(dep, workload("tool (1); turn;") + "stage tool : delay;\n"),
            "work.kl: 4:13: the workload's `tool` runs on a stage `tool` the parser supplies, and `tool` is a stage "
            "declared below it at 6:7\n4 |   session { tool (1); turn; }\n  |             ^\nhelp: declare `stage tool` "
            "above the workload to use it, or remove that declaration");
}

}  // namespace
