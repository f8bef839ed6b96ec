// The workload block and its assembly with the server: the workload's items,
// `send` against the server's parameters, `reply.x` reads against its
// replies, what queue entries and dotted names read, the interface, and the
// server spliced into the session after every `turn;`, within the copy
// budget and the nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"

namespace {

// A workload as one line: its arrival, trace, blocks and hidden names.
std::string workload_text(const ast::Workload& w) {
  // The visit goes through `Arrival::Base`, the variant underneath. A matching branch returns its
  // own text, and an alternative without a branch prints as `none`.
  std::string out = std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ast::Arrival::Poisson>) return "poisson(" + ast_text::text(a.rate) + ")";
        if constexpr (std::is_same_v<A, ast::Arrival::Renewal>) return "renewal(" + ast_text::text(a.gap) + ")";
        if constexpr (std::is_same_v<A, ast::Arrival::Closed>) return "closed(" + ast_text::text(a.population) + ")";
        if constexpr (std::is_same_v<A, ast::Arrival::Batch>) return "batch(" + ast_text::text(a.size) + ")";
        return "none";
      },
      static_cast<const ast::Arrival::Base&>(w.arrival));
  out = "arrive=" + out;
  if (w.trace) out += base::fmt(" trace={}{}", *w.trace, w.trace_ordered ? " ordered" : "");
  if (!w.init.empty()) out += " init=" + ast_text::text(w.init);
  if (!w.turn.empty()) out += " turn=" + ast_text::text(w.turn);
  // The first name carries the heading and the later ones a comma, so `a` and `b` give `
  // hidden=a,b` and no names give nothing.
  for (std::size_t k = 0; k < w.hidden.size(); ++k) out += (k == 0 ? " hidden=" : ",") + w.hidden[k];
  return out;
}

std::string names(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& n : list) out += (out.empty() ? "" : " ") + n;
  return out;
}

// What one parse gives, as text to compare. A refused pair fills `workload` with its message and
// leaves the other three empty, so tests of accepted pairs and of refused ones read the same
// field.
struct Outcome {
  std::string workload;   // the workload's line, or the message
  std::string session;
  std::string server;
  std::string interface;  // params | sets | reads | replies
};

// Parses the two texts under the fixed names `dep.kl` and `work.kl`, which the expected messages
// repeat. Spans in the printed trees count lines through both texts, so a workload's first line
// after a four-line deployment is 5, while a rendered message gives the file's own line.
Outcome parsed(std::string deployment, std::string workload) {
  const paired::Paired files(std::move(deployment), std::move(workload), "dep.kl", "work.kl");
  parser::Parsed<ast::Program> p = syntax::parse_paired(files, {}, {});
  if (!p) return Outcome{files.sources().render(p.error()), "", "", ""};
  Outcome out{p->workload ? workload_text(*p->workload) : "none", ast_text::text(p->session),
              ast_text::text(p->server), ""};
  if (const std::optional<ast::Interface>& i = p->interface)
    out.interface = base::fmt("{} | {} | {} | {}", names(i->params), names(i->sets), names(i->reads),
                              names(i->replies));
  return out;
}

// The message of a failing pair.
std::string failure(std::string deployment, std::string workload) {
  // A pair that parses gives its workload line here instead of a message, so a case accepted by
  // mistake shows up as a mismatch.
  return parsed(std::move(deployment), std::move(workload)).workload;
}

// A message at `line`:`col` of one file.
std::string at(std::string_view file, std::string_view text, std::size_t line, std::size_t col,
               std::string_view message) {
  return base::fmt("{}: {}", file, diagnostic::Span{line, col, 1}.render(text, message));
}

// A deployment of four lines whose server, on line 3, is `server`.
std::string deployment(std::string_view server) {
  return base::fmt("fn main() {\n  stage cpu : delay;\n  {}\n}\n", server);
}
const std::string kServer = deployment("server { run cpu (1); }");
// The server's statements as the trees show them.
constexpr std::string_view kRun = "(run &cpu@3:16 1)";

// A server of `deployment` with a workload, refused at joined `line`:`col`
// (the deployment's four lines, then the workload's).
struct Refusal {
  std::string server;
  std::string workload;
  // Counted from 1 through both texts: 3 is the server's line and 5 the workload's first.
  std::size_t line, col;
  std::string message;
};

void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const std::string server = deployment(c.server);
    const bool in_workload = c.line > 4;
    EXPECT_EQ(failure(server, c.workload), at(in_workload ? "work.kl" : "dep.kl", in_workload ? c.workload : server,
                                              in_workload ? c.line - 4 : c.line, c.col, c.message))
        << c.server << " " << c.workload;
  }
}

TEST(Workload, Items) {
  const Outcome empty = parsed(kServer, "workload { }");
  EXPECT_EQ(empty.workload, "arrive=none");
  EXPECT_EQ(empty.session, "{turn (side open) server (side close) end}");
  EXPECT_EQ(empty.server, base::fmt("{{}}", kRun));
  // The lists are parameters, sets, reads and replies. The built-in attributes are there without
  // any statement naming them; `serial` is among the reads but not the sets.
  EXPECT_EQ(empty.interface, " | forced more new out think turn_no | forced more new out think turn_no serial | ");
  // A later `arrive`, `init` or `trace` replaces the earlier.
  EXPECT_EQ(parsed(kServer, "workload {\n  arrive poisson (1);\n  arrive closed (8);\n  init { set a = 1; }\n  init { "
                            "set b = 2; }\n  trace \"a.csv\" ordered;\n  trace \"b.csv\";\n  turn { set c = 3; }\n}")
                .workload,
            "arrive=closed(8) trace=b.csv init={(set b 2)} turn={(set c 3)}");
  // `ordered` belongs to the trace it is written with: above, the replacement drops it, and here
  // the replacement brings it. The draw's span starts at `exp`, column 67, after the `~`.
  EXPECT_EQ(parsed(kServer, "workload { trace \"a.csv\"; trace \"b.csv\" ordered; arrive renewal (~exp(2)); }").workload,
            "arrive=renewal((~exp 2)@5:67) trace=b.csv ordered");
  EXPECT_EQ(parsed(kServer, "workload { arrive batch (4); arrive none; }").workload, "arrive=none");
  EXPECT_EQ(parsed(kServer, "workload { arrive batch (4); }").workload, "arrive=batch(4)");
}

TEST(Workload, Refusals) {
  struct Case {
    std::string workload;
    std::size_t col;
    std::string message;
  };
  // Where one part of a statement is at fault, the column points at that part and not at the
  // statement's start: in `send (a, a)` the second `a` is at 21, while `send` is at 12.
  const std::vector<Case> cases = {
      {"workload { send (); }", 12, "`send ()` sends nothing: leave it out"},
      {"workload { send (a, a); }", 21, "`send` names `a` twice"},
      {"workload { send (a: a); }", 18, "`a: a` sends `a` as it is: write `send (a)`"},
      {"workload { send (a); send (b); }", 22, "duplicate `send` in workload"},
      {"workload { session { turn; } session { turn; } }", 30, "duplicate session in workload"},
      {"workload { observe x; }", 12, "unexpected `observe` in workload"},
      {"workload { 4; }", 12, "unexpected 4 in workload"},
      {"workload { arrive often; }", 19, "expected `none`, found `often`"},
      {"workload { trace \"t.csv\" sorted; }", 26, "expected Semi, found `sorted`"},
      {"workload { }\nworkload { }", 1,
       "error[E-one-workload]: duplicate workload\nhelp: a workload file has one `workload { … }`: its arrivals and "
       "sessions, one client"},
  };
  for (const Case& c : cases) {
    // A text of two lines is expected to fail on its second, which holds for the case with two
    // workloads; a new case with its error elsewhere needs a line of its own.
    const std::size_t line = c.workload.find('\n') == std::string::npos ? 1 : 2;
    EXPECT_EQ(failure(kServer, c.workload), at("work.kl", c.workload, line, c.col, c.message)) << c.workload;
  }
  // The `}` that closes `fn main` closes a workload left open, and `fn main`
  // is then left open.
  EXPECT_EQ(failure(kServer, "workload {"), at("dep.kl", kServer, 4, 1, "unclosed `fn main()`; expected `}`"));
}

TEST(Assembly, Sends) {
  // A bound parameter becomes a `set` at the end of the workload's turn; one
  // sent as it is must be set by the workload.
  const std::string two = deployment("server (a, c) { run cpu (a + c); }");
  // `a` is bound to an expression, so its `set` follows the turn's own statements and can read
  // what they set; `c` adds no statement because the turn sets it already.
  const Outcome sent = parsed(two, "workload { turn { set c = 2; } send (a: b + 1, c); }");
  EXPECT_EQ(sent.workload, "arrive=none turn={(set c 2) (set a (+ b@5:41 1))}");
  // A sent name is listed with the parameters and not with the sets, whichever way it is sent;
  // `c`, sent as it is, is also among the reads.
  EXPECT_EQ(sent.interface, "a c | forced more new out think turn_no | forced more new out think turn_no c serial | ");
  const std::vector<Refusal> cases = {
      {"server (n) { }", "workload { send (n); }", 5, 18, "`send (n)` sends the workload's `n`, which nothing sets"},
      {"server (n) { }", "workload { init { set n = 1; } send (n: 3); }", 5, 38,
       "the workload sets `n`, and `send` binds the parameter `n` to another value: one name, two values\nhelp: send "
       "it as it is (`send (n)`), or name the workload's attribute apart"},
      {"server (new) { }", "workload { send (new: 3); }", 5, 18,
       "the workload sets `new`, and `send` binds the parameter `new` to another value: one name, two values\nhelp: "
       "send it as it is (`send (new)`), or name the workload's attribute apart"},
      {"server { }", "workload { send (x: 1); }", 5, 18,
       "`send` binds `x`, which the server does not take; it takes nothing"},
      {"server (a, b) { }", "workload { send (a: 1, x: 1); }", 5, 24,
       "`send` binds `x`, which the server does not take; it takes `a`, `b`"},
      {"server (a, b) { }", "workload { send (a: 1); }", 3, 14,
       "the server takes `b`, and the workload does not send it\nhelp: `send (b: …);` in `workload`"},
      {"server (h) { }", "workload {\n  hidden a, b;\n  hidden c;\n  send (h: 1);\n}", 6, 3,
       "`hidden a, b, c;` in `workload`: the server hides a parameter in its signature\nhelp: `server (…, hidden a, "
       "b, c, …)`"},
  };
  expect_refusals(cases);
  // A built-in attribute counts as set; a hidden parameter joins the hidden
  // names.
  const Outcome builtin = parsed(deployment("server (new, hidden h) { }"), "workload { send (new, h: 2); }");
  EXPECT_EQ(builtin.workload, "arrive=none turn={(set h 2)} hidden=h");
  // `new` leaves the sets once it is a parameter and is listed among the reads after the other
  // built-ins, before `serial`.
  EXPECT_EQ(builtin.interface, "new h | forced more out think turn_no | forced more out think turn_no new serial | ");
}

TEST(Assembly, Replies) {
  const std::string replying = deployment("server reply (x) { set x = 1; }");
  const Outcome read = parsed(replying, "workload { session { turn; set y = reply.x; } }");
  EXPECT_EQ(read.session, "{turn (side open) server (side close) (set y reply.x@5:36) end}");
  EXPECT_EQ(read.interface, " | forced more new out think turn_no y | forced more new out think turn_no y serial | x");
  const std::vector<Refusal> cases = {
      {"server reply (x) { set x = 1; }", "workload { session { set y = reply.x; turn; } }", 5, 30,
       "`reply.x` is read in the workload's `session`, after `turn;`"},
      {"server reply (x) { set x = 1; }", "workload { turn { set y = reply.x; } }", 5, 27,
       "`reply.x` is read in the workload's `session`, after `turn;`"},
      {"server reply (y) { set y = 1; }", "workload { session { turn; set z = reply.x; } }", 5, 36,
       "`reply.x`: the server's reply carries `y`"},
      {"server { }", "workload { session { turn; set z = reply.x; } }", 5, 36,
       "`reply.x`: the server's reply carries nothing: declare it, `server (…) reply (x)`"},
      {"server { }", "workload { session { set z = reply.x; turn; } }", 5, 30,
       "`reply.x` is read in the workload's `session`, after `turn;`"},
      {"server reply (x) { set x = 1; }", "workload { session { turn; set x = 2; } }", 3, 17,
       "`x` is the server's reply and a workload attribute; the workload reads the reply as `reply.x`, so name its "
       "own apart"},
      // Every path that does not end sets the reply.
      {"server (n) reply (x) { if (n) { set x = 1; } }", "workload { send (n: 1); }", 3, 21,
       "the reply carries `x`, and the server can complete a request without setting it\nhelp: `set x = …;` on every "
       "path that does not `end;`"},
  };
  expect_refusals(cases);
  // The `else` arm finishes with `end;`, so it owes no reply, and the `set` in the other arm is
  // enough.
  EXPECT_EQ(parsed(deployment("server (n) reply (x) { if (n) { set x = 1; } else { end; } }"), "workload { send (n: 1); }")
                .interface,
            "n | forced more new out think turn_no | forced more new out think turn_no serial | x");
  EXPECT_EQ(parsed(deployment("server reply (x) { if (1) { set x = 1; } else { set x = 2; } }"), "workload { }").interface,
            " | forced more new out think turn_no | forced more new out think turn_no serial | x");
}

TEST(Assembly, Sessions) {
  // Each `turn;` keeps the server's place between side markers, nested
  // bodies included; a session that ends keeps its one `end`.
  const Outcome two = parsed(kServer, "workload { session { turn; if (1) { turn; } end; } }");
  const std::string place = "turn (side open) server (side close)";
  EXPECT_EQ(two.session, "{" + place + " (if 1 {" + place + "} {}) end}");
  EXPECT_EQ(two.server, base::fmt("{{}}", kRun));
  const std::string no_turn = "workload {\n  session { loop { } }\n}";
  EXPECT_EQ(failure(kServer, no_turn),
            at("work.kl", no_turn, 2, 3, "the workload's session has no `turn;`: each turn uses the server"));
  // This deployment has two lines, so the expected errors are written with `at` and not through
  // `expect_refusals`. The same workload now gets another message: the missing `server` is
  // reported before the missing `turn;`.
  const std::string serverless = "fn main() {\n}\n";
  EXPECT_EQ(failure(serverless, no_turn),
            at("work.kl", no_turn, 2, 3,
               "a `session` inside `workload` is written against a `server` block; add `server { … }`"));
  EXPECT_EQ(failure(serverless, "workload { }"),
            at("dep.kl", serverless, 2, 1, "a workload needs a `server` block to handle its turns"));
}

TEST(Assembly, WhatEntriesAndDottedNamesRead) {
  // A hidden parameter reaches the entries; any other attribute does not.
  const auto queued = [](std::string_view entry, std::string_view params) {
    return "fn main() {\n  queue q : agg { serve delay; decode (n) { " + std::string(entry) + " } }\n  server (" +
           std::string(params) + ") { q.decode (n); }\n}\n";
  };
  // The call is replaced by the entry's body: `y` becomes `q.y`, the queue's own, and `h` stays
  // the request's attribute.
  EXPECT_EQ(parsed(queued("set y = h;", "n, hidden h"), "workload { send (n: 1, h: 2); }").server, "{(set q.y h@2:53)}");
  const std::string unseen = queued("set y = h;", "n, h");
  EXPECT_EQ(failure(unseen, "workload { send (n: 1, h: 2); }"),
            at("dep.kl", unseen, 2, 32,
               "`q.decode` reads `h`, a session attribute set outside the queue: an entry sees its parameters, the "
               "queue's pools, the context and the request's `hidden` attributes; `decode`'s parameters are its role's: "
               "take `h` `hidden` in `server (…, hidden h)` or `mark` a moment for the caller to read"));
  const std::string serial = queued("set y = serial;", "n");
  EXPECT_EQ(failure(serial, "workload { send (n: 1); }"),
            at("dep.kl", serial, 2, 32,
               "`q.decode` reads `serial`, a session attribute set outside the queue: an entry sees its parameters, "
               "the queue's pools, the context and the request's `hidden` attributes; a `prefix` key reads `serial` as "
               "it is; anywhere else `decode` reads what it is passed"));
  // Dotted names: engine records, policies, Cost records, members.
  const auto server = [](std::string_view body) { return deployment("server { " + std::string(body) + " }"); };
  const std::string policy = server("set x = share.maxmin;");
  EXPECT_EQ(failure(policy, "workload { }"),
            at("dep.kl", policy, 3, 20,
               "`share.maxmin` is a sharing policy of std/share (`use \"std/share\";`), read only in `share = …`"));
  const std::string shared = "use \"std/share\";\n" + policy;
  EXPECT_EQ(failure(shared, "workload { }"),
            at("dep.kl", shared, 4, 20, "`share.maxmin` is a sharing policy of std/share, read only in `share = …`"));
  const std::string unknown = "use \"std/share\";\n" + server("set x = share.fast;");
  EXPECT_EQ(failure(unknown, "workload { }"),
            at("dep.kl", unknown, 4, 20,
               "`share.fast`: std/share has no policy `fast`, and its policies are read only in `share = …`"));
  const std::string cost = server("Cost c = { cpu: 1 }; set x = c.cpu + c.gpu;");
  EXPECT_EQ(failure(cost, "workload { }"),
            at("dep.kl", cost, 3, 49, "`c.gpu`: no entry of `c` marks or sets `gpu`, and `c` has no pool `gpu`"));
  // An engine's request records with a `request` clause, its connector's
  // with a connector.
  const auto engine = [](std::string_view read) {
    return "fn main() {\n  device gpu { kv cap 64; }\n  engine llm on gpu { tokens cap 64; scheduler { advance running; "
           "admit waiting taking kv (request.known); } worker { forward (1); } }\n  pool kv on llm.gpu { }\n  server "
           "(p) { llm (p, 8); set r = " +
           std::string(read) + "; }\n}\n";
  };
  // Comparing the first two characters is enough to show that both reads were accepted: a refused
  // pair has an empty interface.
  EXPECT_EQ(parsed(engine("llm.first + llm.admitted"), "workload { send (p: 1); }").interface.substr(0, 2), "p ");
  EXPECT_EQ(failure(engine("llm.saved"), "workload { send (p: 1); }"),
            at("dep.kl", engine("llm.saved"), 5, 36,
               "`llm.saved`: no entry of `llm` marks or sets `saved`, and `llm` has no pool `saved`"));
}

TEST(Assembly, CopiesAndDepth) {
  // Five thousand turns of a server of a thousand parts ask for five million
  // parts: refused at the session once the copies reach the parse's budget.
  std::string server = "server {";
  // 333 statements of about three parts each make the thousand. The budget of 2000000 is then used
  // up after some 2000 of the 5000 turns, so the parse stops well before all copies are made.
  for (int k = 0; k < 333; ++k) server += " run cpu (1);";
  server += " }";
  std::string turns = "workload {\n  session {";
  for (int k = 0; k < 5000; ++k) turns += " turn;";
  turns += " }\n}";
  const std::string budget =
      "the program grows past 2000000 parts as names and bodies are copied where they are used\nhelp: `set` a value "
      "that is read many times, and read the attribute";
  EXPECT_EQ(failure(deployment(server), turns), at("work.kl", turns, 2, 3, budget));
  // A server spliced inside loops lands deeper than it was read.
  std::string deep = "server {";
  for (int k = 0; k < 600; ++k) deep += " loop {";
  deep += std::string(600, '}') + " }";
  const auto looped = [](int loops) {
    std::string text = "workload {\n  session {";
    for (int k = 0; k < loops; ++k) text += " loop {";
    return text + " turn; " + std::string(static_cast<std::size_t>(loops), '}') + " }\n}";
  };
  // 399 loops around 600 fit, and one more does not, so the pair of checks pins the limit from
  // both sides. Neither text is too deep by itself; their sum is.
  EXPECT_EQ(parsed(deployment(deep), looped(399)).workload, "arrive=none");
  EXPECT_EQ(failure(deployment(deep), looped(400)),
            at("work.kl", looped(400), 2, 3,
               "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block"));
}

}  // namespace
