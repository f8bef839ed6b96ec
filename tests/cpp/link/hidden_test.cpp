// The hidden-attribute flow check: what an expression certainly reads, how
// two paths merge, and whole programs linked with a workload whose server
// hides parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
