// The closing checks over whole programs, a deployment with its workload:
// hold bindings read outside their hold or named like constants, `def`
// arguments that read what `turn;` assigns or what changes while statements
// run, and the `tool` stage the parser supplies to a workload.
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
