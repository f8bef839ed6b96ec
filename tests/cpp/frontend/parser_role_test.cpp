// `transfer` and `tool`: the stage that plays the role, the work, and what a
// transfer yields; the pull of an entry with a `from` over its queue's NIC.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/parser.h"
#include "frontend/parser_fixture.h"
#include "frontend/program_fixture.h"

namespace {

using parser::Parser;
using parser_fixture::statements;

using Prepare = std::function<parser_fixture::Kept(Parser&)>;

// A program whose line 3 declares `decls` and whose server's body, on line
// 4, is `body` (a block in braces).
std::string program(std::string_view decls, std::string_view body) {
  return base::fmt("use \"std/share\";\nfn main() {\n{}\nserver {}\n}", decls, body);
}

constexpr std::size_t kServer = 4;      // the server's line
constexpr std::size_t kBodyAt = 7;      // the characters before its body

// The server's body as read, positions as in `body` alone, or the error
// rendered.
std::string server_of(std::string_view decls, std::string_view body) {
  const std::string text = program(decls, body);
  program_fixture::Read r = program_fixture::read(text);
  if (!r.parser) return r.error;
  return program_fixture::relative(ast_text::text(r.parser->program.server), kServer, kBodyAt);
}

// The error at column `col` of the body.
std::string at(std::string_view decls, std::string_view body, std::size_t col, std::string_view message) {
  return diagnostic::Span{kServer, kBodyAt + col, 1}.render(program(decls, body), message);
}

struct Case {
  std::string text;
  std::string want;  // the statements, or the error at `col`
  std::size_t col = 0;
};

void check(std::string_view decls, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string want = c.col == 0 ? c.want : at(decls, c.text, c.col, c.want);
    EXPECT_EQ(server_of(decls, c.text), want) << program(decls, c.text);
  }
}

constexpr std::string_view kLink = "stage link : delay; stage nic : delay;";

TEST(ParserRole, Transfer) {
  check(kLink,
        {
            {"{ transfer (4) from A to B (1); }",
             "{(run &link@1:3 (cost &link@1:3 4)) (load &B@1:26 (cost &B@1:26 1)) (release &A@1:21)}"},
            {"{ transfer [2] (4) from A to B[i] (n); }",
             "{(run &link[2]@1:3 (cost &link@1:3 4)) (load &B[i@1:32]@1:30 (cost &B@1:30 &n@1:36)) (release &A@1:25)}"},
            // A plain name as the work is the cost's amount as a reference.
            {"{ transfer (w) from A to B (1); }",
             "{(run &link@1:3 (cost &link@1:3 &w@1:13)) (load &B@1:26 (cost &B@1:26 1)) (release &A@1:21)}"},
            // Work clauses only with a comma at the first level.
            {"{ transfer (max(a, b)) from A to B (1); }",
             "{(run &link@1:3 (cost &link@1:3 (max &a@1:17 &b@1:20)@1:13)) (load &B@1:34 (cost &B@1:34 1)) (release "
             "&A@1:29)}"},
            {"{ transfer (w, latency = 2) from A to B (1); }",
             "{(run &link@1:3 (cost &link@1:3 &w@1:13) latency=2) (load &B@1:39 (cost &B@1:39 1)) (release "
             "&A@1:34)}"},
            {"{ transfer on link, nic (4, share = share.maxmin) from A to B (1); }",
             "{(run &link@1:15 &nic@1:21 (cost &link@1:15 &nic@1:21 4) share=maxmin) (load &B@1:61 (cost &B@1:61 "
             "1)) (release &A@1:56)}"},
        });
}

TEST(ParserRole, TransferErrors) {
  check(kLink,
        {
            {"{ transfer (4); }",
             "`transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P and enters the hold "
             "on Q\nhelp: write `transfer (w) from P to Q (n);`, or `run link (cost(link, w));` for a link that only "
             "takes time",
             3},
            {"{ transfer [1] (4); }",
             "`transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P and enters the hold "
             "on Q\nhelp: write `transfer (w) from P to Q (n);`, or `run link[…] (cost(link, w));` for a link that "
             "only takes time",
             3},
            {"{ transfer (4) growing G from A to B (1); }", "`transfer … from P to Q`: a transfer does not grow a pool",
             3},
            {"{ transfer (4) from A into B (1); }", "expected `to`, found `into`", 23},
            {"{ transfer on lnk (4) from A to B (1); }",
             "`transfer on lnk`: no stage `lnk` is declared above\nhelp: did you mean stage `link`?", 15},
            {"{ transfer on wire (4) from A to B (1); }",
             "`transfer on wire`: no stage `wire` is declared above\nhelp: declare the stage above this statement", 15},
            {"{ transfer on link, nic (4) from A to B (1); }",
             "`transfer on link, nic` holds several stages at once: name how their flows divide them, `(w, share = "
             "share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)",
             25},
            {"{ transfer (4, share = share.maxmin) from A to B (1); }",
             "`transfer` holds one stage: a `share` divides the stages a job holds at once, and a job on a shared "
             "stage takes its fabric's",
             12},
            {"{ transfer (4) from A to q.kv (1); }",
             "`transfer … to q.kv`: `kv` is a pool of queue `q`, and only `q`'s entries hold it; call one (`q.verb "
             "(…)`)",
             26},
        });
  // The stage that plays the role: none, or several.
  check("stage nic : delay;", {{"{ transfer (4) from A to B (1); }",
                                "no stage declared above plays `transfer`: name a stage `link` or `transfer`, or "
                                "write `transfer on STAGE (...)`",
                                3}});
  check("stage transfer : delay; stage nic : delay; stage link : delay;",
        {{"{ transfer (4) from A to B (1); }",
          "several stages play `transfer` (transfer, link): write `transfer on STAGE (...)`", 3},
         {"{ transfer on link (4) from A to B (1); }",
          "{(run &link@1:15 (cost &link@1:15 4)) (load &B@1:34 (cost &B@1:34 1)) (release &A@1:29)}"}});
  // Only the stages declared above.
  EXPECT_EQ(server_of("", "{ transfer (4) from A to B (1); }"),
            at("", "{ transfer (4) from A to B (1); }", 3,
               "no stage declared above plays `transfer`: name a stage `link` or `transfer`, or write `transfer on "
               "STAGE (...)`"));
}

TEST(ParserRole, Tool) {
  check("stage tool : delay;", {{"{ tool (w); }", "{(run &tool@1:3 (cost &tool@1:3 &w@1:9))}"},
                                {"{ tool (w, latency = 1) growing G; }",
                                 "{(run &tool@1:3 (cost &tool@1:3 &w@1:9) latency=1 growing=&G@1:33)}"}});
  check(kLink, {{"{ tool (w); }",
                 "no stage declared above plays `tool`: name a stage `tool`, or write `tool on STAGE (...)`", 3}});
  // The session may run the tool before the deployment declares it: the
  // first such use is kept for a check after parsing.
  const std::string text = "{ tool (w); }";
  const std::string none =
      diagnostic::Span{1, 3, 1}.render(text, "no stage declared above plays `tool`: name a stage `tool`, or write "
                                             "`tool on STAGE (...)`");
  Parser p = parser_fixture::over("{ tool (1); tool (2); }");
  const auto session = p.model.reading.session();
  const auto in = p.model.reading.workload_block("session");
  ASSERT_TRUE(p.block());
  EXPECT_EQ(p.model.tool_at, 1u);
  // Not in the workload's other blocks.
  for (const char* label : {"init", "turn"}) {
    const Prepare block = [label](Parser& q) {
      return parser_fixture::Kept{parser_fixture::keep(q.model.reading.session()),
                                  parser_fixture::keep(q.model.reading.workload_block(label))};
    };
    EXPECT_EQ(statements(text, block), none) << label;
  }
}

// An entry of queue `d` (pool kv, a `serve`, a NIC when `nic`) whose body
// is `body`, taking the KV `from p` when `from`; `p` leases its pool kv.
struct Reader {
  bool nic = true;
  bool from = true;

  std::string head() const {
    return base::fmt("queue d : {} { pool kv { } serve delay; {}decode (n) {}", from ? "decode" : "agg",
                     nic ? "nic ps (1); " : "", from ? "from p " : "");
  }
  std::string program(std::string_view body) const {
    return base::fmt("fn main() {\nqueue p : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) { } lease "
                     "kv (1); } }\nstage link : delay;\n{}{} }\n}",
                     head(), body);
  }
  // The entry's body as read, positions as in `body` alone, or the error
  // rendered.
  std::string entry(std::string_view body) const {
    const std::string text = program(body);
    program_fixture::Read r = program_fixture::read(text);
    if (!r.parser) return r.error;
    return program_fixture::relative(ast_text::text(r.parser->model.queues.back().entries.back().body), 4, head().size());
  }
  std::string at(std::string_view body, std::size_t col, std::string_view message) const {
    return diagnostic::Span{4, head().size() + col, 1}.render(program(body), message);
  }
};

TEST(ParserRole, Pull) {
  const std::string text = "{ transfer (n * 2) from p to kv (n); }";
  EXPECT_EQ(Reader{}.entry(text),
            "{(run &@pull@1:3 (* n@1:13 2)) (load &kv@1:30 (cost &kv@1:30 &n@1:34)) (release &p@1:25)}");
  // Without a NIC or a `from`, the link plays the role.
  EXPECT_EQ((Reader{false, true}.entry(text)),
            "{(run &link@1:3 (cost &link@1:3 (* n@1:13 2))) (load &kv@1:30 (cost &kv@1:30 &n@1:34)) (release "
            "&p@1:25)}");
  EXPECT_EQ((Reader{true, false}.entry("{ transfer (n * 2) from kv to kv (n); }")),
            "{(run &link@1:3 (cost &link@1:3 (* n@1:13 2))) (load &kv@1:31 (cost &kv@1:31 &n@1:35)) (release "
            "&kv@1:25)}");
  // `on` names the stage itself.
  EXPECT_EQ(Reader{}.entry("{ transfer on link (1) from p to kv (1); }"),
            "{(run &link@1:15 (cost &link@1:15 1)) (load &kv@1:34 (cost &kv@1:34 1)) (release &p@1:29)}");
  for (const char* from : {"{ transfer (1) from kv to kv (1); }", "{ transfer (1) from p[0] to kv (1); }"}) {
    const std::string shown = std::string_view(from).substr(20, 2) == "kv" ? "kv" : "p";
    EXPECT_EQ(Reader{}.entry(from),
              Reader{}.at(from, 21, base::fmt("`transfer … from {}`: a read takes from the entry's source, `from p`",
                                              shown)))
        << from;
  }
}

TEST(ParserRole, ServingLatency) {
  // A transfer over queues whose `serve` has a latency waits their sum,
  // unless it names its own, which may not meet one.
  const std::string links = "queue a : link { serve ps (1) latency 2; } queue b : link { serve ps (1); } queue c : link "
                            "{ serve ps (1) latency 3; }";
  check(links,
        {
            {"{ transfer on a, b, c (4, share = share.maxmin) from A to B (1); }",
             "{(run &a@1:15 &b@1:18 &c@1:21 (cost &a@1:15 &b@1:18 &c@1:21 4) share=maxmin latency=(+ a.latency.time "
             "c.latency.time)) (load &B@1:59 (cost &B@1:59 1)) (release &A@1:54)}"},
            {"{ transfer on b (4, latency = 3) from A to B (1); }",
             "{(run &b@1:15 (cost &b@1:15 4) latency=3) (load &B@1:44 (cost &B@1:44 1)) (release &A@1:39)}"},
            {"{ transfer on b, c (4, share = share.maxmin, latency = 3) from A to B (1); }",
             "`transfer on b, c` names a `latency` and `c`'s `serve` has one: the wait is written once, on the link or "
             "on the transfer",
             3},
        });
}

}  // namespace
