// Queue entries: the role table, the walks of an entry body, and the entry
// reader with its checks, in whole programs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/checker/entry.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"
#include "frontend/program_fixture.h"

namespace {

using parser::Parser;

std::string joined(const std::vector<std::string>& names) { return program_fixture::joined(names, ","); }

// An entry as one line: verb, parameters, `from`, locals, reads, the header's
// read, whether it always leases, and the body.
std::string entry_text(const queue::Entry& e) {
  return base::fmt("{}({}){} locals({}) reads({}){}{} {}", e.verb, joined(e.params), e.from ? " from " + *e.from : "",
                   joined(e.locals), joined(e.reads), e.header_read ? " header(" + *e.header_read + ")" : "",
                   e.leases ? " leases" : "", ast_text::text(e.body));
}

// The programs of these tests: a `let` K, the source `p` (pools kv, aux; it
// leases kv in every entry), `s` (it leases kv on one path only), the L2
// cache queue `c` with its pool `store`, then on line 6 the queue `q` whose
// entry is read.
constexpr std::string_view kPrelude =
    "fn main() {\n"
    "let K = 4;\n"
    "queue p : prefill { pool kv { } pool aux { } serve delay; prefill (n) { hold kv (n) { } lease kv (1); } }\n"
    "queue s : prefill { pool kv { } serve delay; prefill (n) { if (n) { hold kv (n) { } lease kv (1); } } }\n"
    "queue c : l2 { pool store { } serve ps (1); }\n";
constexpr std::size_t kLine = 6;

// Queue `q`: its roles (by default the role whose entry is read), its
// members (a device `gpu`, pools kv and kw, a `serve`, a NIC) and entries
// read before the one the test reads.
struct Queue {
  std::optional<std::string> roles;
  std::string members = "device gpu { } pool kv { } pool kw { } serve delay; nic ps (1);";
  std::string earlier;

  // The text of queue `q` up to the entry read.
  std::string head(std::string_view entry) const {
    std::string played = roles.value_or("");
    if (!roles) {
      const std::string_view header = entry.substr(0, entry.find('{'));
      const std::string_view verb = entry.substr(0, entry.find_first_of(" ({"));
      if (const queue::RoleSig* role = queue::role_of_verb(verb, header.find(" from ") != std::string_view::npos))
        played = role->role;
    }
    return base::fmt("queue q{}{} { {} {}", played.empty() ? "" : " : ", played, members,
                     earlier.empty() ? "" : earlier + " ");
  }
  std::string program(std::string_view entry) const {
    return base::fmt("{}{}{} }\n}", kPrelude, head(entry), entry);
  }
};

// The program with `entry` read: the last entry of `q` as a line (with the
// queue's lease and marks), or the error rendered.
std::string read(std::string_view entry, const Queue& q = {}) {
  const std::string text = q.program(entry);
  program_fixture::Read r = program_fixture::read(text);
  if (!r.parser) return r.error;
  const queue::QueueDecl& read_q = r.parser->model.queues.back();
  std::string out = program_fixture::relative(entry_text(read_q.entries.back()), kLine, q.head(entry).size());
  if (read_q.lease) out += " lease=" + *read_q.lease;
  if (!read_q.marks.empty()) out += " marks=" + joined(read_q.marks);
  return out;
}

// The error at column `col` of the entry's text.
std::string at(std::string_view entry, std::size_t col, std::string_view message, const Queue& q = {}) {
  return diagnostic::Span{kLine, q.head(entry).size() + col, 1}.render(q.program(entry), message);
}

struct Case {
  std::string text;
  std::string want;
};

void check(const std::vector<Case>& cases, const Queue& q = {}) {
  for (const Case& c : cases) EXPECT_EQ(read(c.text, q), c.want) << q.program(c.text);
}

TEST(QueueRoles, Table) {
  std::string rows;
  for (const queue::RoleSig& r : queue::roles())
    rows += base::fmt("{}:{}:{}:{}:{}:{} ", r.role, r.verb, r.params, r.from ? "from" : "-", r.to ? "to" : "-", r.entry());
  EXPECT_EQ(rows,
            "gateway:route:0:-:-:`route` prefill:prefill:1:-:-:`prefill (…)` agg:decode:1:-:-:`decode (…)` "
            "decode:decode:1:from:-:`decode (…) from Q` link:transfer:1:-:to:`transfer (…)` l2::0:-:-: ");
  EXPECT_EQ(queue::RoleSig::named("agg"), &queue::roles()[2]);
  EXPECT_EQ(queue::RoleSig::named("Agg"), nullptr);
  EXPECT_EQ(queue::RoleSig::named("cache"), nullptr);
  struct Verb {
    std::string verb;
    bool from;
    std::string role;  // empty for none
  };
  for (const Verb& v : std::vector<Verb>{{"route", false, "gateway"},
                                         {"route", true, ""},
                                         {"prefill", false, "prefill"},
                                         {"prefill", true, ""},
                                         {"decode", false, "agg"},
                                         {"decode", true, "decode"},
                                         {"transfer", false, "link"},
                                         {"transfer", true, ""},
                                         {"", false, ""},
                                         {"store", false, ""}}) {
    const queue::RoleSig* role = queue::role_of_verb(v.verb, v.from);
    EXPECT_EQ(role ? std::string(role->role) : "", v.role) << v.verb << " " << v.from;
  }
}

TEST(QueueRoles, EntryByVerbAndFrom) {
  queue::QueueDecl q;
  q.entries.push_back(queue::Entry{"decode", {}, {}, {}, {}, std::nullopt, std::nullopt, 1, false});
  q.entries.push_back(queue::Entry{"decode", {}, {}, {}, {}, "p", std::nullopt, 2, false});
  q.entries.push_back(queue::Entry{"decode", {}, {}, {}, {}, "r", std::nullopt, 3, false});
  EXPECT_EQ(q.entry("decode", false)->at, 1u);
  EXPECT_EQ(q.entry("decode", true)->at, 2u);
  EXPECT_EQ(q.entry("prefill", false), nullptr);
}

// The walks over bodies read from text.
std::vector<ast::Stmt> body(std::string_view text) {
  Parser p = parser_fixture::over(text);
  // Marks are an entry's; `end` is refused there.
  parser_fixture::Kept in_entry;
  if (text.find("mark") != std::string_view::npos) {
    p.model.queues.push_back(parser_fixture::queue_named("q", {"kv"}));
    in_entry.push_back(parser_fixture::keep(p.model.reading.entry_body(checker::EntryContext{checker::QueueId(0), std::nullopt, false})));
  }
  parser::Parsed<std::vector<ast::Stmt>> list = p.block();
  EXPECT_TRUE(list) << text;
  return list ? *list : std::vector<ast::Stmt>{};
}

TEST(QueueEntryWalks, Collect) {
  std::vector<std::string> locals, marks, leases;
  checker::collect_entry(body("{ set a = 1; mark t; hold kv (1) { choose b in 2 by (1); set a = 2; mark t; } lease kv "
                             "(5); if (a) { loop { set c = 1; } } else { while (a) { mark u; } } fork { hold kw "
                             "(1) { } lease kw (1); } }"),
                        locals, marks, leases);
  EXPECT_EQ(joined(locals), "a,b,c");
  EXPECT_EQ(joined(marks), "t,u");
  EXPECT_EQ(joined(leases), "kv,kw");
}

TEST(QueueEntryWalks, AlwaysLeases) {
  struct Lease {
    std::string text;
    bool always;
  };
  for (const Lease& c : std::vector<Lease>{
           {"{ }", false},
           {"{ hold kv (1) { } lease kv (1); }", true},
           {"{ set a = 1; hold kv (1) { } lease kv (1); }", true},
           // A hold without a lease leases when its body always does.
           {"{ hold kv (1) { hold kv (1) { } lease kv (1); } }", true},
           {"{ hold kv (1) { } }", false},
           // Both arms, or the scan goes on.
           {"{ if (a) { hold kv (1) { } lease kv (1); } else { hold kv (2) { } lease kv (1); } }", true},
           {"{ if (a) { hold kv (1) { } lease kv (1); } }", false},
           {"{ if (a) { hold kv (1) { } lease kv (1); } hold kv (1) { } lease kv (1); }", true},
           // A loop, `while` or `fork` may not run its body.
           {"{ loop { hold kv (1) { } lease kv (1); } }", false},
           {"{ while (a) { hold kv (1) { } lease kv (1); } }", false},
           {"{ fork { hold kv (1) { } lease kv (1); } }", false},
           // `end` before any lease.
           {"{ end; hold kv (1) { } lease kv (1); }", false},
       })
    EXPECT_EQ(checker::always_leases(body(c.text)), c.always) << c.text;
}

TEST(QueueEntry, Header) {
  check({
      {"decode (n) { run (n); }", "decode(n) locals() reads() {(run &q@1:18 n@1:19)}"},
      // `route` takes no parentheses, or empty ones.
      {"route { }", "route() locals() reads() {}"},
      {"route () { }", "route() locals() reads() {}"},
      {"decode (n) from p { }", "decode(n) from p locals() reads() {}"},
  });
}

TEST(QueueEntry, HeaderErrors) {
  const std::string same = "error[E-copy-same-queue]: `q.decode (…) from q`: a queue takes the KV from another";
  check({
      {"decode (n, n) { }", at("decode (n, n) { }", 13, "parameter `n` twice")},
      {"decode (now) { }",
       at("decode (now) { }", 9,
          "`now` is a name the language supplies, read in every expression; a parameter named `now` would make the "
          "one word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language "
          "supplies)")},
      {"decode (n,) { }", at("decode (n,) { }", 11, "expected identifier, found RParen")},
      {"decode (n) from q { }", at("decode (n) from q { }", 17, same)},
      {"decode (n) from r { }",
       at("decode (n) from r { }", 17,
          "error[E-copy-no-queue]: `q.decode (…) from r`: no queue `r` is declared above; `from` names the queue "
          "whose entry leased the KV")},
      {"decode (n) from c { }",
       at("decode (n) from c { }", 17,
          "`q.decode (…) from c`: no entry of `c` leases a pool, so it has nothing to take")},
      {"decode (n) from s { }",
       at("decode (n) from s { }", 17,
          "`q.decode (…) from s`: `s.prefill` leases nothing, so a request that went through it would have no KV to "
          "take; a `from` needs every entry of `s` to lease `kv`")},
      {"prefill { }",
       at("prefill { }", 1, "`q.prefill` takes 1 parameter(s), as the role says (`prefill (…)`); it declares 0")},
      {"route (a) { }",
       at("route (a) { }", 1, "`q.route` takes 0 parameter(s), as the role says (`route`); it declares 1")},
      {"decode (a, b) from p { }",
       at("decode (a, b) from p { }", 1,
          "`q.decode` takes 1 parameter(s), as the role says (`decode (…)`); it declares 2")},
  });
}

TEST(QueueEntry, Repeated) {
  // One queue may have `decode` with and without `from`, not two of either.
  Queue q;
  q.roles = "agg, decode, prefill";
  q.earlier = "decode (n) { } decode (n) from p { }";
  EXPECT_EQ(read("decode (m) from p { }", q), at("decode (m) from p { }", 1, "queue `q` has `decode` twice", q));
  EXPECT_EQ(read("decode (m) { }", q), at("decode (m) { }", 1, "queue `q` has `decode` twice", q));
  EXPECT_EQ(read("prefill (m) { }", q), "prefill(m) locals() reads() {}");
}

TEST(QueueEntry, Locals) {
  check({
      {"decode (n) { set a = n; choose b in 2 by (a); set a = b; mark t; mark t; }",
       "decode(n) locals(a,b) reads() {(set a n@1:22) (choose b 2 (a@1:43)) (set a b@1:55) (mark t) (mark t)} "
       "marks=t"},
      {"decode (n) { set n = 1; }", at("decode (n) { set n = 1; }", 1, "`q.decode` sets its parameter `n`")},
      {"decode (n) { set K = 1; }",
       at("decode (n) { set K = 1; }", 1,
          "`q.decode` sets `K`, a `let` constant: the header would read the constant and the body the "
          "attribute\nhelp: name the attribute otherwise")},
  });
  // A name the language supplies, as a local.
  EXPECT_EQ(read("decode (n) { set waited = 1; }"),
            at("decode (n) { set waited = 1; }", 1,
               "`waited` is a name the language supplies, read in a pool's queue keys, read before selecting a waiting "
               "session; "
               "`q.decode`'s local named `waited` would make the one word mean two things\nhelp: name it otherwise "
               "(docs/api/context.md lists the names the language supplies)"));
}

TEST(QueueEntry, Leases) {
  check({
      {"decode (n) { hold kv (n) { } lease kv (5); }",
       "decode(n) locals() reads() leases {(hold (&kv@1:19 n@1:23) {} lease(&kv@1:36 5))} lease=kv"},
      {"decode (n) { if (n) { hold kv (n) { } lease kv (5); } }",
       "decode(n) locals() reads() {(if n@1:18 {(hold (&kv@1:28 n@1:32) {} lease(&kv@1:45 5))} {})} lease=kv"},
      {"decode (n) { hold p.kv (n) { } lease p.kv (5); }",
       at("decode (n) { hold p.kv (n) { } lease p.kv (5); }", 19,
          "`hold p.kv`: `kv` is a pool of queue `p`, and only `p`'s entries hold it; call one (`p.verb (…)`)")},
      {"decode (n) { hold c (n) { } lease c (5); }",
       at("decode (n) { hold c (n) { } lease c (5); }", 1, "`q.decode` leases `c`, which is not a pool of `q`")},
      // Two pools leased, in one entry or in two.
      {"decode (n) { hold kv (n) { } lease kv (5); hold kw (n) { } lease kw (5); }",
       at("decode (n) { hold kv (n) { } lease kv (5); hold kw (n) { } lease kw (5); }", 1,
          "`q` leases `kv` and `kw`: a `from q` needs one pool to take")},
  });
  Queue leasing;
  leasing.roles = "agg, decode";
  leasing.earlier = "decode (n) from p { hold kv (n) { } lease kv (5); }";
  EXPECT_EQ(read("decode (n) { hold kw (n) { } lease kw (5); }", leasing),
            at("decode (n) { hold kw (n) { } lease kw (5); }", 1,
               "`q` leases `kv` and `kw`: a `from q` needs one pool to take", leasing));
}

TEST(QueueEntry, ContextRestored) {
  // However the body ends, the statement mode is restored.
  Parser p = parser_fixture::over("decode (n) { end; }");
  p.model.queues.push_back(parser_fixture::queue_named("q"));
  const auto session = p.model.reading.on_side(checker::Side::Session);
  EXPECT_FALSE(p.queue_entry(checker::QueueId(0), "decode"));
  EXPECT_EQ(p.model.reading.side(), checker::Side::Session);
  EXPECT_FALSE(p.model.reading.entry().has_value());
  EXPECT_TRUE(p.model.queues[checker::QueueId(0)].entries.empty());
}

TEST(QueueEntryReads, Headers) {
  const std::string header = "`q.decode`: the admission header reads local `x`, which the entry does not set above "
                             "this hold; a header sees the parameters, the queue's resources and the locals set "
                             "before its hold, not a value its own body or a later statement calculates\nhelp: set "
                             "`x` before the hold, in both arms of an `if` and not in a loop or `fork` that ends "
                             "before it, or write its value in the header";
  const std::vector<std::string> refused = {
      "decode (n) { hold kv (x) { } set x = 1; }",
      "decode (n) { hold kv (x) { set x = 1; } }",
      "decode (n) { loop { set x = 1; } hold kv (x) { } }",
      "decode (n) { fork { set x = 1; } hold kv (x) { } }",
      "decode (n) { if (n) { set x = 1; } hold kv (x) { } }",
      "decode (n) { hold kv (1) reuse (x) { set x = 2; } }",
      "decode (n) { hold kv (1) prefix (x: 4) { set x = 2; } }",
  };
  for (const std::string& text : refused) EXPECT_EQ(read(text), at(text, 1, header)) << text;
  check({
      {"decode (n) { if (n) { set x = 1; } else { set x = 2; } hold kv (x) { } }",
       "decode(n) locals(x) reads() {(if n@1:18 {(set x 1)} {(set x 2)}) (hold (&kv@1:61 x@1:65) {})}"},
      // A local set in a hold's body counts after the hold.
      {"decode (n) { hold kv (1) { set x = 1; } hold kv (x) { } }",
       "decode(n) locals(x) reads() {(hold (&kv@1:19 1) {(set x 1)}) (hold (&kv@1:46 x@1:50) {})}"},
      // The body sees every local; a prefix key sees `serial`.
      {"decode (n) { set y = x; set x = 1; hold kv (1) prefix (serial: n) { } }",
       "decode(n) locals(y,x) reads() {(set y x@1:22) (set x 1) (hold (&kv@1:41 1) prefix(serial@1:56:n@1:64) {})}"},
  });
  // A name from outside, which assembly refuses once the program is read:
  // the header's first.
  const std::string outside = "decode (n) { set y = b + a + b; hold kv (h + g) { } }";
  EXPECT_EQ(read(outside), at(outside, 1,
                              "`q.decode`: the header reads `h`; an entry's header sees its parameters and the queue's "
                              "pools and stage. `decode`'s parameters are its role's: take `h` `hidden` in `server (…, "
                              "hidden h)` and set a local from it above the hold"));
}

TEST(QueueEntryReads, Names) {
  const auto refused = [](std::string text, std::string message) { return Case{text, at(text, 1, message)}; };
  check({
      // What an entry may read without more.
      {"decode (n) { set y = self + n + inf + K + now + waited + computed + cached + y; }",
       "decode(n) locals(y) reads() {(set y (+ (+ (+ (+ (+ (+ (+ (+ self@1:22 n@1:29) inf@1:33) K@1:39) now@1:43) "
       "waited@1:49) computed@1:58) cached@1:69) y@1:78))}"},
      {"decode (n) { set y = queued(kv) + holders(kw); }",
       "decode(n) locals(y) reads() {(set y (+ (queued &kv@1:29)@1:22 (holders &kw@1:43)@1:35))}"},
      // The L2 cache queue and its pool.
      {"decode (n) { set y = queued(c.store) + queued(c); }",
       "decode(n) locals(y) reads() {(set y (+ (queued &c.store@1:29)@1:22 (queued &c@1:47)@1:40))}"},
      // `cost(P, Q, e)` reads only its amount, which nothing sets.
      refused("decode (n) { run (cost(q, kv, w)); }",
              "`q.decode` reads `w`, which nothing sets: an unknown name\nhelp: did you mean `K`?"),
      refused("decode (n) { run (cost(q, kv, width)); }",
              "`q.decode` reads `width`, which nothing sets: an unknown name\nhelp: declare it, then pass it as a "
              "parameter or mark it `hidden`"),
      // An aggregate's index is no read.
      {"decode (n) { set y = sum i in 4 (queued(kv) + i); }",
       "decode(n) locals(y) reads() {(set y (sum i 4 (+ (queued &kv@1:41)@1:34 i@1:47))@1:22)}"},
      // A plain name is a value from outside, settled once the program is
      // read: one of the queue's pools is none.
      refused("decode (n) { set y = kv + z; }",
              "`q.decode` reads `kv` as a number, but a pool is none: read `queued(kv)` or `holders(kv)`"),
      refused("decode (n) { set y = q.kv; }",
              "`q.decode` reads `q.kv` as a number, but a pool is none: read `queued(kv)` or `holders(kv)`"),
      refused("decode (n) { set y = queued(q.kv); }", "`q.decode` reads `q.kv`, its own pool: inside the queue "
                                                      "write `kv`"),
      refused("decode (n) { set y = queued(p.kv); }",
              "`q.decode` reads `p.kv`, which is not a pool or stage of `q`: a queue sees its own; the deployment "
              "reads across queues"),
      refused("decode (n) { set y = p.kv; }",
              "`q.decode` reads `p.kv`, another queue's: an entry sees its own; the gateway reads across queues and "
              "passes what an entry needs"),
      refused("decode (n) { set y = q.gpu; }",
              "`q.decode` reads `q.gpu`, a device, which holds no value: an entry reads its queue's pools "
              "(`queued(p)`, `holders(p)`)"),
      refused("decode (n) { set y = queued(q.gpu); }",
              "`q.decode` reads `q.gpu`, a device, which holds no value: an entry reads its queue's pools "
              "(`queued(p)`, `holders(p)`)"),
      refused("decode (n) { grow r (1); }",
              "`q.decode` holds `r`, which is not a pool of `q`: an entry allocates its queue's own pools"),
  });
}

TEST(QueueEntryReads, FromSource) {
  const auto refused = [](std::string text, std::string message) { return Case{text, at(text, 1, message)}; };
  check({
      // The source is the pool the request leased there: held, released.
      {"decode (n) from p { hold kv (n) { } release p; }",
       "decode(n) from p locals() reads() {(hold (&kv@1:26 n@1:30) {}) (release &p@1:45)}"},
      refused("decode (n) from p { grow r (1); }",
              "`q.decode` holds `r`, which is not a pool of `q`: an entry allocates its queue's own pools and `p`, "
              "the lease its `from` takes"),
      refused("decode (n) from p { set y = p; }",
              "`q.decode` reads `p` as a number: in an entry `from p`, `p` is the KV the request leased there "
              "(`transfer … from p to …`)"),
      refused("decode (n) from p { grow kv[p] (1); }",
              "`q.decode` reads `p` as a number (an index): in an entry `from p`, `p` is the KV the request leased "
              "there (`transfer … from p to …`)"),
  });
}

TEST(QueueEntryReads, EngineValues) {
  // The queue's own engine reports what it did with the request, read outside
  // an admission header.
  const auto engine = [](bool request, bool connector) {
    Queue q;
    q.members = base::fmt("device gpu { kv cap 8; } pool kw { } engine on gpu { tokens cap 8; scheduler { advance running; admit "
                          "waiting{}; } worker { forward (1); }{} } pool kv on gpu { }",
                          request ? " taking kv (1)" : "",
                          connector ? " connector c { per_token (1); load (1); }" : "");
    return q;
  };
  const std::string text = "decode (n) { set y = q.first + q.saved; }";
  const std::string another = "`q.decode` reads `{}`, another queue's: an entry sees its own; the gateway reads "
                              "across queues and passes what an entry needs";
  EXPECT_EQ(read(text, engine(true, true)), "decode(n) locals(y) reads() {(set y (+ q.first@1:22 q.saved@1:32))}");
  EXPECT_EQ(read(text, engine(true, false)), at(text, 1, base::fmt(another, "q.saved"), engine(true, false)));
  // An engine with a connector reports what it did with a request too.
  EXPECT_EQ(read(text, engine(false, true)), "decode(n) locals(y) reads() {(set y (+ q.first@1:22 q.saved@1:32))}");
  EXPECT_EQ(read(text, engine(false, false)), at(text, 1, base::fmt(another, "q.saved"), engine(false, false)));
  // A queue without an engine reports nothing.
  EXPECT_EQ(read(text), at(text, 1, base::fmt(another, "q.first")));
  const std::string header = "decode (n) { hold kv (q.first) { } }";
  EXPECT_EQ(read(header, engine(true, true)), at(header, 1, base::fmt(another, "q.first"), engine(true, true)));
}

TEST(QueueEntryReads, Route) {
  // A gateway's route reads across queues and passes what entries need.
  EXPECT_EQ(read("route { set y = p.kv + z; q.decode (y); }"),
            "route() locals() reads() {(set y (+ p.kv@1:17 z@1:24)) (call &q@1:27 decode (y@1:37))}");
}

}  // namespace
