// `transfer` and `tool`: the stage that plays the role, the work, and what a
// transfer yields; the pull of an entry with a `from` over its queue's NIC.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using parser_fixture::statements;

using Prepare = std::function<void(Parser&)>;

std::string at(std::string_view text, std::size_t col, std::string_view message) {
  return diagnostic::Span{1, col, 1}.render(text, message);
}

Prepare stages(std::vector<std::string> names) {
  return [names](Parser& p) {
    p.stage_names = names;
    p.use_share = true;
  };
}

struct Case {
  std::string text;
  std::string want;
};

void check(const std::vector<Case>& cases, const Prepare& setup) {
  for (const Case& c : cases) EXPECT_EQ(statements(c.text, setup), c.want) << c.text;
}

TEST(ParserRole, Transfer) {
  check(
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
           "{(run &link@1:3 (cost &link@1:3 &w@1:13) latency=2) (load &B@1:39 (cost &B@1:39 1)) (release &A@1:34)}"},
          {"{ transfer on link, nic (4, share = share.maxmin) from A to B (1); }",
           "{(run &link@1:15 &nic@1:21 (cost &link@1:15 &nic@1:21 4) share=maxmin) (load &B@1:61 (cost &B@1:61 1)) "
           "(release &A@1:56)}"},
      },
      stages({"link", "nic"}));
}

TEST(ParserRole, TransferErrors) {
  const Prepare one = stages({"link", "nic"});
  const auto refused = [](std::string text, std::size_t col, std::string message) {
    return Case{text, at(text, col, message)};
  };
  check(
      {
          refused("{ transfer (4); }", 3,
                  "`transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P and enters the "
                  "hold on Q\nhelp: write `transfer (w) from P to Q (n);`, or `run link (cost(link, w));` for a link "
                  "that only takes time"),
          refused("{ transfer [1] (4); }", 3,
                  "`transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P and enters the "
                  "hold on Q\nhelp: write `transfer (w) from P to Q (n);`, or `run link[…] (cost(link, w));` for a "
                  "link that only takes time"),
          refused("{ transfer (4) growing G from A to B (1); }", 3,
                  "`transfer … from P to Q`: a transfer does not grow a pool"),
          refused("{ transfer (4) from A into B (1); }", 23, "expected `to`, found `into`"),
          refused("{ transfer on lnk (4) from A to B (1); }", 15,
                  "`transfer on lnk`: no stage `lnk` is declared above\nhelp: did you mean stage `link`?"),
          refused("{ transfer on wire (4) from A to B (1); }", 15,
                  "`transfer on wire`: no stage `wire` is declared above\nhelp: declare the stage above this "
                  "statement"),
          refused("{ transfer on link, nic (4) from A to B (1); }", 25,
                  "`transfer on link, nic` holds several stages at once: name how their flows divide them, `(w, share "
                  "= share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)"),
          refused("{ transfer (4, share = share.maxmin) from A to B (1); }", 12,
                  "`transfer` holds one stage: a `share` divides the stages a job holds at once, and a job on a shared "
                  "stage takes its fabric's"),
          refused("{ transfer (4) from A to q.kv (1); }", 26,
                  "`transfer … to q.kv`: `kv` is a pool of queue `q`, and only `q`'s entries hold it; call one "
                  "(`q.verb (…)`)"),
      },
      one);
  // The stage that plays the role: none, or several.
  const std::string text = "{ transfer (4) from A to B (1); }";
  EXPECT_EQ(statements(text, stages({"nic"})),
            at(text, 3,
               "no stage declared above plays `transfer`: name a stage `link` or `transfer`, or write `transfer on "
               "STAGE (...)`"));
  EXPECT_EQ(statements(text, stages({"transfer", "nic", "link"})),
            at(text, 3, "several stages play `transfer` (transfer, link): write `transfer on STAGE (...)`"));
  EXPECT_EQ(statements("{ transfer on link (4) from A to B (1); }", stages({"transfer", "link"})),
            "{(run &link@1:15 (cost &link@1:15 4)) (load &B@1:34 (cost &B@1:34 1)) (release &A@1:29)}");
}

TEST(ParserRole, Tool) {
  check({{"{ tool (w); }", "{(run &tool@1:3 (cost &tool@1:3 &w@1:9))}"},
         {"{ tool (w, latency = 1) growing G; }", "{(run &tool@1:3 (cost &tool@1:3 &w@1:9) latency=1 growing=&G@1:33)}"}},
        stages({"tool"}));
  const std::string text = "{ tool (w); }";
  const std::string none = at(text, 3, "no stage declared above plays `tool`: name a stage `tool`, or write `tool on "
                                       "STAGE (...)`");
  EXPECT_EQ(statements(text, stages({"link"})), none);
  // The session may run the tool before the deployment declares it: the
  // first such use is kept for a check after parsing.
  Parser p = parser_fixture::over("{ tool (1); tool (2); }");
  p.side = parser::Side::Session;
  p.label = "session";
  ASSERT_TRUE(p.block());
  EXPECT_EQ(p.tool_at, 1u);
  // Not in the workload's other blocks.
  for (const char* label : {"init", "turn"}) {
    const Prepare block = [label](Parser& q) {
      q.side = parser::Side::Session;
      q.label = label;
    };
    EXPECT_EQ(statements(text, block), none) << label;
  }
}

// Inside an entry of queue `d` with a NIC, whose entry takes the KV `from p`.
Prepare pulling(bool nic, bool from) {
  return [=](Parser& p) {
    p.side = parser::Side::Server;
    queue::QueueDecl d = parser_fixture::queue_named("d", {"kv"});
    d.has_nic = nic;
    p.queues.push_back(parser_fixture::queue_named("p", {"kv"}));
    p.queues.push_back(d);
    p.stage_names = {"link"};
    p.entry = parser::EntryContext{1, from ? std::optional<std::string>("p") : std::nullopt, false};
  };
}

TEST(ParserRole, Pull) {
  const std::string text = "{ transfer (n * 2) from p to kv (n); }";
  EXPECT_EQ(statements(text, pulling(true, true)),
            "{(run &@pull@1:3 (* n@1:13 2)) (load &kv@1:30 (cost &kv@1:30 &n@1:34)) (release &p@1:25)}");
  // Without a NIC or a `from`, the link plays the role.
  for (const Prepare& setup : {pulling(false, true), pulling(true, false)})
    EXPECT_EQ(statements(text, setup),
              "{(run &link@1:3 (cost &link@1:3 (* n@1:13 2))) (load &kv@1:30 (cost &kv@1:30 &n@1:34)) (release "
              "&p@1:25)}");
  // `on` names the stage itself.
  EXPECT_EQ(statements("{ transfer on link (1) from p to kv (1); }", pulling(true, true)),
            "{(run &link@1:15 (cost &link@1:15 1)) (load &kv@1:34 (cost &kv@1:34 1)) (release &p@1:29)}");
  for (const char* from : {"{ transfer (1) from kv to kv (1); }", "{ transfer (1) from p[0] to kv (1); }"}) {
    const std::string shown = std::string_view(from).substr(20, 2) == "kv" ? "kv" : "p";
    EXPECT_EQ(statements(from, pulling(true, true)),
              at(from, 21, base::fmt("`transfer … from {}`: a read takes from the entry's source, `from p`", shown)))
        << from;
  }
}

TEST(ParserRole, ServingLatency) {
  // A transfer over queues whose `serve` has a latency waits their sum,
  // unless it names its own, which may not meet one.
  const Prepare links = [](Parser& p) {
    p.use_share = true;
    p.stage_names = {"a", "b", "c"};
    queue::QueueDecl a = parser_fixture::queue_named("a");
    a.latency = ast::Expr::Var{"a.latency.time"};
    queue::QueueDecl c = parser_fixture::queue_named("c");
    c.latency = ast::Expr::Var{"c.latency.time"};
    p.queues = {a, parser_fixture::queue_named("b"), c};
  };
  EXPECT_EQ(statements("{ transfer on a, b, c (4, share = share.maxmin) from A to B (1); }", links),
            "{(run &a@1:15 &b@1:18 &c@1:21 (cost &a@1:15 &b@1:18 &c@1:21 4) share=maxmin latency=(+ a.latency.time "
            "c.latency.time)) (load &B@1:59 (cost &B@1:59 1)) (release &A@1:54)}");
  EXPECT_EQ(statements("{ transfer on b (4, latency = 3) from A to B (1); }", links),
            "{(run &b@1:15 (cost &b@1:15 4) latency=3) (load &B@1:44 (cost &B@1:44 1)) (release &A@1:39)}");
  const std::string text = "{ transfer on b, c (4, share = share.maxmin, latency = 3) from A to B (1); }";
  EXPECT_EQ(statements(text, links),
            at(text, 3,
               "`transfer on b, c` names a `latency` and `c`'s `serve` has one: the wait is written once, on the link "
               "or on the transfer"));
}

}  // namespace
