// The hidden-attribute flow check: what an expression certainly reads, how
// two paths merge, and whole programs linked with a workload whose server
// hides parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/link/hidden.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
namespace h = hidden_in_server;

std::string joined(const h::Names& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(Hidden, Names) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"a + b * a", "a,b,a"},
      // An index is read inside the member index, then again as the
      // reference's index.
      {"used(P[i + j]) + k", "k,i,j,i,j"},
      {"cost(gpu, n)", "n"},
      {"max(n, 1)", "n"},
      {"sum i in n (i * m)", "n,m"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(h::names(parsed(c.text))), c.want) << c.text;
}

TEST(Hidden, Certain) {
  // `h` and `k` hidden and unrevealed, `x` computed from `h`.
  h::Taint t;
  t.vars["h"] = h::unrevealed("h");
  t.vars["k"] = h::unrevealed("k");
  t.vars["x"] = h::Origins{"the server", {"h", "k"}, {"h"}, true};
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"h + k * a", "h,k"},
      {"-x", "h"},
      {"a && h", ""},  // the right operand may not be evaluated
      {"h || a", "h"},
      {"k && h", "k"},
      {"a ? h : k", ""},
      {"a ? h : h + k", "h"},  // what both branches share
      {"k ? h : h", "h,k"},
      {"cost(gpu, h)", "h"},  // the amount only
      {"cost(gpu, 2 * k)", "k"},
      {"max(h, 1)", "h"},    // a bare name where a number goes
      {"used(P[k])", "k"},   // an index expression
      {"sum i in h (k)", "h"},  // the range only
      {"~exp(x)", "h"},
      {"a + 1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(h::certain(parsed(c.text), t)), c.want) << c.text;
}

std::string text(const h::Taint& t) {
  std::string out = "revealed {" + joined(t.revealed) + "}";
  for (const auto& [name, o] : t.vars)
    out += base::fmt("; {}: {} from {{}} certain {{}}{}", name, o.place.empty() ? "-" : o.place, joined(o.from),
                     joined(o.certain), o.derived ? " derived" : "");
  return out;
}

TEST(Hidden, Join) {
  h::Taint a;
  a.revealed = {"h", "k"};
  a.vars["x"] = h::Origins{"the server", {"h"}, {"h", "k"}, false};
  a.vars["y"] = h::Origins{"the server", {"k"}, {"k"}, true};
  h::Taint b;
  b.revealed = {"k", "m"};
  b.vars["x"] = h::Origins{"the workload's turn", {"k"}, {"k"}, true};
  b.vars["z"] = h::Origins{"the workload's init", {"h"}, {"h"}, true};
  h::join(a, b);
  EXPECT_EQ(text(a),
            "revealed {k}; x: the server from {h,k} certain {k} derived; y: the server from {k} certain {} derived; z: "
            "the workload's init from {h} certain {} derived");
  // Joining the same state again changes nothing.
  h::Taint again = a;
  h::join(again, b);
  EXPECT_EQ(again, a);
}

TEST(Hidden, NoHiddenNameChecksNothing) {
  h::EngineClauses engines;
  const std::vector<ast::Stmt> server = session_block("{ if (h > 1) { } }");
  EXPECT_TRUE(linker::hidden_in_server({}, {}, server, server, {}, engines));
}

// --- Whole programs ---

const std::string kHelp =
    "\nhelp: an engine's request may generate a hidden attribute's tokens (`E (n, o);`: the model ends the run), "
    "cache by it at release and observe it, and decide on it once that run has ended; before, a decision on it is "
    "the scheduler reading what it cannot see";

// The message of a failed decision, with its position when it has one.
std::string hidden_from(std::string_view name, std::string_view word, std::string_view at = "") {
  return base::fmt("`{}` is hidden from the scheduler, but the server's {} reads it before a run reveals it{}{}", name,
                   word, kHelp, at);
}

std::string set_from(std::string_view name, std::string_view from, std::string_view place, std::string_view word,
                     std::string_view at = "") {
  return base::fmt("`{}` is set from the hidden `{}` in {}, but the server's {} reads it before a run reveals it{}{}",
                   name, from, place, word, kHelp, at);
}

// A server body read as the program reader reads one, engines `E` and `D`
// known.
std::vector<ast::Stmt> server_block(std::string_view text) {
  parser::Parser p = parser_fixture::over(text);
  const auto server = p.model.reading.on_side(checker::Side::Server);
  for (const char* name : {"E", "D"}) {
    checker::device::EngineDecl engine;
    engine.name = name;
    p.model.engines.push_back(std::move(engine));
  }
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  if (!body) {
    ADD_FAILURE() << parser_fixture::rendered(text, body.error());
    return {};
  }
  return std::move(*body);
}

// Every `Server` placeholder replaced by the server's body between side
// markers, nested bodies included, as assembly splices it.
void splice(std::vector<ast::Stmt>& list, const std::vector<ast::Stmt>& server) {
  struct Bodies {
    const std::vector<ast::Stmt>& server;
    void expr(ast::Expr&) {}
    void ref(ast::Ref&) {}
    void arg(ast::Arg&) {}
    void list(std::vector<ast::Stmt>& body) { splice(body, server); }
  };
  std::vector<ast::Stmt> out;
  for (ast::Stmt& s : list) {
    if (ast::holds<ast::Stmt::Server>(s)) {
      out.push_back(ast::Stmt::Side{true});
      out.insert(out.end(), server.begin(), server.end());
      out.push_back(ast::Stmt::Side{false});
      continue;
    }
    ast::parts(s, Bodies{server});
    out.push_back(std::move(s));
  }
  list = std::move(out);
}

// A paired program: a deployment with pools `kv` and `kv2`, a stage `S`,
// an engine `E` taking `kv (request.input)` and an engine `D` taking
// `kv (request.output)`, and a workload that sets `h`, `k` and `a` in its
// init, then its own statements; the server hides `hidden`.
struct Pair {
  std::string server;
  std::string init = "{ }";
  std::string session = "{ turn; }";
  std::string turn = "{ }";
  std::vector<std::string> hidden = {"h"};
};

ast::Program paired(const Pair& c) {
  ast::Program p = program();
  pool(p, "kv");
  pool(p, "kv2");
  stage(p, "S");
  for (const auto& [name, amount] : {std::pair{"E", "request.input"}, std::pair{"D", "request.output"}}) {
    ast::StepSpec spec = step();
    spec.request = ast::RequestSpec{{ast::Taking{ast::Ref{std::nullopt, "kv", std::nullopt}, ast_build::var(amount), {}}},
                                    {}, {}, parsed("0")};
    engine(p, name, std::move(spec));
  }
  p.workload = ast::Workload{};
  p.workload->hidden = c.hidden;
  p.workload->init = session_block("{ set h = 10; set k = 20; set a = 1; }");
  for (ast::Stmt& s : session_block(c.init)) p.workload->init.push_back(std::move(s));
  p.workload->turn = session_block(c.turn);
  p.server = server_block(c.server);
  p.session = session_block(c.session);
  splice(p.session, p.server);
  return p;
}

std::string checked(const Pair& c) { return link_error(paired(c)); }

TEST(Hidden, NoWorkloadOrNoHiddenNameMeansNoCheck) {
  // Without a workload the server is not checked, though it branches on an
  // attribute.
  ast::Program alone = program();
  alone.session = session_block("{ set h = 1; if (h > 1) { } }");
  EXPECT_EQ(link_error(alone), "ok");
  Pair none{"{ if (h > 1) { } }"};
  none.hidden = {};
  EXPECT_EQ(checked(none), "ok");
}

TEST(Hidden, Decisions) {
  struct Case {
    Pair pair;
    std::string want;
  };
  const std::vector<Case> cases = {
      // An admission may read the hidden attribute itself, not a value
      // computed from it.
      {{"{ hold kv (h) { } }"}, "ok"},
      {{"{ set x = h * 2; hold kv (x) { } }"}, set_from("x", "h", "the server", "admission", " @1:27.1")},
      {{"{ if (h > 1) { } }"}, hidden_from("h", "`if`")},
      {{"{ if (h) { } }"}, hidden_from("h", "`if`", " @1:7.1")},
      {{"{ while (h) { } }"}, hidden_from("h", "while", " @1:10.1")},
      {{"{ hold kv (1) { grow kv (h); } }"}, hidden_from("h", "allocation", " @1:26.1")},
      {{"{ hold kv (1) { observe o = h; } cache (h); }"}, "ok"},
      {{"{ hold kv (1) { } lease kv (h); }"}, hidden_from("h", "lease", " @1:29.1")},
      // A request's output is revealed once it has run, on every path after
      // it.
      {{"{ E (1, h); if (h) { } }"}, "ok"},
      {{"{ if (a > 0) { E (1, h); if (h) { } } }"}, "ok"},
      {{"{ if (a > 0) { E (1, h); } if (h) { } }"}, hidden_from("h", "`if`", " @1:32.1")},
      {{"{ loop { E (1, h); if (h) { } } if (h) { } }"}, hidden_from("h", "`if`", " @1:37.1")},
      {{"{ set x = a && h; E (1, x); if (h) { } }"}, hidden_from("h", "`if`", " @1:33.1")},
      // An engine whose clause reads `request.output` admits on the output.
      {{"{ D (1, h); }"}, hidden_from("h", "admission", " @1:9.1")},
      // The workload's places.
      {{"{ if (w) { } }", "{ set w = h + 1; }"}, set_from("w", "h", "the workload's init", "`if`", " @1:7.1")},
      {{"{ if (w) { } }", "{ }", "{ set w = h; turn; }"},
       set_from("w", "h", "the workload's session", "`if`", " @1:7.1")},
      {{"{ if (w) { } }", "{ }", "{ turn; }", "{ set w = h; }"},
       set_from("w", "h", "the workload's turn", "`if`", " @1:7.1")},
      // An assignment from clean values cleans, on both sides.
      {{"{ if (w) { } }", "{ set w = h; set w = 1; }"}, "ok"},
      {{"{ set x = h; set x = 2; hold kv (x) { } }"}, "ok"},
      // The unrevealed names in byte order; the first offending name wins.
      {{"{ set x = k + h; hold kv (x) { } }", "{ }", "{ turn; }", "{ }", {"k", "h"}},
       set_from("x", "h`, `k", "the server", "admission", " @1:27.1")},
      {{"{ set x = k + h; E (1, h); hold kv (x) { } }", "{ }", "{ turn; }", "{ }", {"k", "h"}},
       set_from("x", "k", "the server", "admission", " @1:37.1")},
      {{"{ set x = b + B; hold kv (x) { } }", "{ set b = 1; set B = 2; }", "{ turn; }", "{ }", {"b", "B"}},
       set_from("x", "B`, `b", "the server", "admission", " @1:27.1")},
      {{"{ set x = h; set y = k; hold kv (y + x) { } }", "{ }", "{ turn; }", "{ }", {"h", "k"}},
       set_from("y", "k", "the server", "admission")},
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.pair), c.want) << c.pair.server;
}

// `loop { set NAME = 1; loop { … loop { set NAME = h; } … } }`, `depth`
// loops deep, or `set NAME = h;` without one.
std::string nested_loops(std::string_view name, std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i + 1 < depth; ++i) out += base::fmt("loop { set {} = 1; ", name);
  out += depth > 0 ? base::fmt("loop { set {} = h; }", name) : base::fmt("set {} = h;", name);
  for (std::size_t i = 0; i + 1 < depth; ++i) out += " }";
  return out;
}

// Each level needs two rounds, and each round walks the loop inside it, so
// a walk that kept nothing would take 2^depth walks.
TEST(Hidden, NestedLoopsRoundOncePerEntryState) {
  // After the loops `x` may derive from `h`, but no path certainly computed
  // it from `h`, so a request whose output is `x` reveals nothing; without a
  // loop it reveals `h`.
  const auto server = [](std::size_t depth) {
    return "{ " + nested_loops("x", depth) + " E (1, x); if (h) { } hold kv (x) { } }";
  };
  const auto turn = [](std::size_t depth) { return "{ " + nested_loops("w", depth) + " }"; };
  for (std::size_t depth = 0; depth <= 3; ++depth) {
    const std::string at = base::fmt(" @1:{}.1", server(depth).find("if (h)") + 5);
    EXPECT_EQ(checked({server(depth)}), depth == 0 ? "ok" : hidden_from("h", "`if`", at)) << depth;
    EXPECT_EQ(checked({"{ E (1, w); if (h) { } }", "{ }", "{ turn; }", turn(depth)}),
              depth == 0 ? "ok" : hidden_from("h", "`if`", " @1:17.1"))
        << depth;
  }
  // As deep as the parser reads.
  const std::size_t deepest = checker::kMaxDepth - 2;
  EXPECT_EQ(checked({server(deepest)}), hidden_from("h", "`if`", base::fmt(" @1:{}.1", server(deepest).find("if (h)") + 5)));
  EXPECT_EQ(checked({"{ E (1, w); if (h) { } }", "{ }", "{ turn; }", turn(deepest)}),
            hidden_from("h", "`if`", " @1:17.1"));
}

// Bodies and expressions as deep as the parser reads are checked and linted.
TEST(Hidden, DeepBodiesAndExpressions) {
  const std::size_t deepest = checker::kMaxDepth - 2;
  // Holds with `cache` and branches in turn, `cached` read at the bottom.
  std::string bodies = "{ ";
  for (std::size_t i = 0; i < deepest; ++i) bodies += i % 2 ? "if (a) { " : "hold kv (1) { ";
  bodies += "set x = h + cached;";
  for (std::size_t i = deepest; i-- > 0;) bodies += i % 2 ? " }" : " } cache (0);";
  bodies += " }";
  EXPECT_EQ(checked({bodies}), "ok");

  // A parenthesis and an operator each open a level.
  std::string expression = "h";
  for (std::size_t i = 0; i < deepest / 2; ++i) expression = "(1 + " + expression + ")";
  EXPECT_EQ(checked({"{ set x = " + expression + "; hold kv (x) { } }"}),
            set_from("x", "h", "the server", "admission", base::fmt(" @1:{}.1", expression.size() + 22)));
  // Lint looks for live-state reads in it, and the header search finds no
  // admission reading `y`.
  EXPECT_EQ(checked({"{ set y = used(kv) + " + expression + "; hold kv (h) { } }"}), "ok");
}

// Both checks fail the link with an uncoded error: the flow check's at its
// expression, lint's without a position, one finding per line.
TEST(Hidden, FailuresAsLinkErrors) {
  lang::Folding<linker::Linked> hidden = linked(paired({"{ if (h) { } }"}));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().span, span(1, 7, 1));
  EXPECT_EQ(hidden.error().code, std::nullopt);

  lang::Folding<linker::Linked> lint = linked(paired({"{ if (0.5) { } if (h > 0) { } if (2) { } }", "{ }",
                                                         "{ turn; }", "{ }", {}}));
  ASSERT_FALSE(lint);
  EXPECT_EQ(lint.error(), lang::error("`if (0.5)` is not a test: a guard is 0 or 1, and a constant strictly between "
                                        "them is a probability. Write `if (~bernoulli(0.5))`.\n"
                                        "`if (2)` is not a test: a guard is 0 or 1."));
}

}  // namespace
