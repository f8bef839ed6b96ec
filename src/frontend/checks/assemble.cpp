// Workload and server assembly. A deployment describes the `server`, what
// handles one request; a workload describes sessions whose every `turn;`
// sends one. Once the whole text is read they meet here: the workload's
// `send` against the server's parameters, its `reply.x` reads against the
// server's replies, what queue entries and dotted names read against what
// provides it, the queue entry calls expanded, and the server spliced into
// the session after every `turn;`.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/lang/entry_reads.h"
#include "frontend/checks/checks.h"
#include "frontend/lang/reads.h"
#include "frontend/checks/closing.h"
#include "frontend/checker/entry_checks.h"
#include "frontend/checker/lookups.h"
#include "frontend/queue_expand.h"

namespace checks {

namespace {

constexpr std::string_view kWorkloadFileDeclaresWorkload = "a workload file declares `workload { … }`";
constexpr std::string_view kServerNeedsWorkloadRun =
    "the server needs a workload to run: give the workload's file, `--workload "
    "W.kl` (pykelv: `workload=`)";
constexpr std::string_view kWorkloadNeedsServerBlock = "a workload needs a `server` block to handle its turns";
constexpr std::string_view kSessionInsideWorkloadWritten =
    "a `session` inside `workload` is written against a `server` block; add `server { … }`";
constexpr std::string_view kWorkloadSessionHasTurn = "the workload's session has no `turn;`: each turn uses the server";
constexpr std::string_view kHiddenWorkloadServerHides =
    "`hidden {};` in `workload`: the server hides a parameter in its signature\nhelp: `server "
    "(…, hidden {0}, …)`";
constexpr std::string_view kSendBindsServerDoes = "`send` binds `{}`, which the server does not take; it takes {}";
// A plain `{}` takes the next argument and a numbered one picks an argument by its position from
// zero, so here the single parameter name fills both places. Reordering the arguments of a call
// changes both kinds.
constexpr std::string_view kServerTakesWorkloadDoes =
    "the server takes `{}`, and the workload does not send it\nhelp: `send ({0}: "
    "…);` in `workload`";
constexpr std::string_view kSendSendsWorkloadNothing = "`send ({})` sends the workload's `{0}`, which nothing sets";
constexpr std::string_view kWorkloadSetsSendBinds =
    "the workload sets `{}`, and `send` binds the parameter `{0}` to another "
    "value: one name, two values\nhelp: send it as it is (`send ({0})`), or name "
    "the workload's attribute apart";
constexpr std::string_view kServerReplyWorkloadAttribute =
    "`{}` is the server's reply and a workload attribute; the workload reads the "
    "reply as `reply.{0}`, so name its own apart";
constexpr std::string_view kReplyCarriesNothing =
    "`reply.{}`: the server's reply carries nothing: declare it, `server (…) reply "
    "({0})`";
constexpr std::string_view kReplyReadWorkloadSession = "`reply.{}` is read in the workload's `session`, after `turn;`";
constexpr std::string_view kReplyCarriesOthers = "`reply.{}`: the server's reply carries {}";
constexpr std::string_view kHeaderReadsEntryHeader =
    "`{}.{}`: the header reads `{}`; an entry's header sees its parameters and the "
    "queue's pools and stage. {}";
constexpr std::string_view kReadsSessionAttributeSet =
    "`{}.{}` reads `{}`, a session attribute set outside the queue: an entry sees its "
    "parameters, the queue's pools, the context and the request's `hidden` attributes; "
    "{}";
constexpr std::string_view kReadsNothingSetsUnknown =
    "`{}.{}` reads `{}`, which nothing sets: an unknown name\nhelp: {}";
constexpr std::string_view kReadsRequestAttributeMember =
    "`{}[…].{}` reads the request's attribute, which is no member's: write `{0}.{1}`";
constexpr std::string_view kReplyCarriesServerCan =
    "the reply carries `{}`, and the server can complete a request without "
    "setting it\nhelp: `set {0} = …;` on every path that does not `end;`";

// The first argument is the article, "A" or "a": the header message places the help after a full
// stop, the body message after a semicolon. The other help pairs below differ in the same way.
constexpr std::string_view kPrefixKeyHelp =
    "{} `prefix` key reads `{}` as it is; anywhere else `{}` reads what it is passed";
constexpr std::string_view kTakeHidden = "take `{}` `hidden` in `server (…, hidden {0})`";
constexpr std::string_view kRoleParametersHeader =
    "`{}`'s parameters are its role's: {} and set a local from it above the hold";
constexpr std::string_view kRoleParametersBody =
    "`{}`'s parameters are its role's: {} or `mark` a moment for the caller to read";
constexpr std::string_view kPassParameterHeader = "Pass `{}` as a parameter";
constexpr std::string_view kPassParameterBody =
    "pass `{}` as a parameter or `mark` a moment for the caller "
    "to read";
constexpr std::string_view kSharePolicy = "`{}` is a sharing policy of std/share, read only in `share = …`";
constexpr std::string_view kSharePolicyUnused =
    "`{}` is a sharing policy of std/share (`use \"std/share\";`), read only in `share = …`";
constexpr std::string_view kShareNoPolicy =
    "`{}`: std/share has no policy `{}`, and its policies are read only in `share = …`";
constexpr std::string_view kNoMarkNorPool = "`{}`: no entry of `{}` marks or sets `{}`, and `{1}` has no pool `{2}`";

}  // namespace

using namespace checker;

namespace {

using ast::Stmt;

// The built-in attributes a turn of the workload sets.
constexpr std::array<std::string_view, 6> kWorkloadSet = {"new", "out", "think", "more", "forced", "turn_no"};
// All nine built-in attributes.
constexpr std::array<std::string_view, 9> kBuiltins = {"new",    "out",    "think",  "more",    "forced",
                                                       "turn_no", "cached", "serial", "computed"};

// Members that `unprovided` accepts on an engine's name, these when the engine has a request and
// the connector's when it has a connector.
constexpr std::array<std::string_view, 4> kRequestMarks = {"first", "reused", "prefill", "admitted"};
constexpr std::array<std::string_view, 3> kConnectorMarks = {"saved", "loaded", "load_done"};

// "`a`, `b`", or `none` for no names.
template <class List, class Name>
std::string quoted(const List& list, Name name, std::string_view none) {
  // The separator is chosen before each name is appended, so the first gets none: names a and b
  // give "`a`, `b`". An empty result means the list was empty, and `none` stands in for it.
  std::string out;
  for (const auto& item : list) out += base::fmt("{}`{}`", out.empty() ? "" : ", ", name(item));
  return out.empty() ? std::string(none) : out;
}

// The names joined by ", ".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += base::fmt("{}{}", out.empty() ? "" : ", ", n);
  return out;
}

// The places of the server's statements in the session: each `turn;`'s
// placeholder marked off between side markers, where the linker lowers the
// server as if it stood there. Every place is charged to the parse's copy
// budget, as a copy would be, and must fit under the nesting limit.
class Splice {
 public:
  // The server is measured once, here, so its statements must already be expanded; a later change
  // to them would leave each place charged at the old size.
  Splice(Model& p, const std::vector<Stmt>& server, std::size_t at) : p_(p), size_(extent(server)), at_(at) {}

  // Marks the places in `list`, whose statements stand `level` levels deep.
  Parsed<void> list(std::vector<Stmt>& list, std::size_t level) {
    // The first pass counts and charges the places of this list and rewrites the nested lists in
    // place; the second rebuilds this list only if it has places of its own. With `turn`,
    // placeholder, `end` the result is `turn`, Side{true}, placeholder, Side{false}, `end`: three
    // statements plus two for the one place.
    std::size_t places = 0;
    for (Stmt& s : list) {
      if (ast::holds<Stmt::Server>(s)) {
        // Charged before anything in this list is moved, so going over the budget or the nesting
        // limit stops with this list still whole.
        TRY(p_.copying(at_, level, size_));
        ++places;
      } else {
        TRY(bodies(s, level + 1));
      }
    }
    // Adds this list's own places only; nested lists have added theirs in their own calls, so
    // `count` ends as the total over all levels.
    count_ += places;
    if (places == 0) return {};
    std::vector<Stmt> out;
    out.reserve(list.size() + 2 * places);
    for (Stmt& s : list) {
      const bool place = ast::holds<Stmt::Server>(s);
      if (place) out.push_back(Stmt::Side{true});
      out.push_back(std::move(s));
      if (place) out.push_back(Stmt::Side{false});
    }
    // The old list holds only moved-from statements by now, so it has to be replaced as a whole.
    list = std::move(out);
    return {};
  }

  std::size_t count() const { return count_; }

 private:
  // Each kind of statement with a nested list needs a case here. One left out would keep its
  // placeholders unmarked, uncharged and missing from `count`, and a session whose only turn stood
  // inside it would be refused as having none.
  Parsed<void> bodies(Stmt& s, std::size_t inside) {
    if (auto* hold = ast::get_if<Stmt::Hold>(&s)) return list(hold->body, inside);
    if (auto* branch = ast::get_if<Stmt::If>(&s)) {
      // Both branches stand at the same depth, and a failure in the first leaves the second
      // unvisited.
      TRY(list(branch->then, inside));
      return list(branch->otherwise, inside);
    }
    if (auto* loop = ast::get_if<Stmt::Loop>(&s)) return list(loop->body, inside);
    if (auto* loop = ast::get_if<Stmt::While>(&s)) return list(loop->body, inside);
    if (auto* fork = ast::get_if<Stmt::Fork>(&s)) return list(fork->body, inside);
    return {};
  }

  Model& p_;
  Extent size_;
  std::size_t at_;
  std::size_t count_ = 0;
};

// The help sentence of a refused read `name` of entry `e` of a queue playing
// `roles`: how to hand the entry the value, in its header (`header`) or its
// body.
std::string pass_help(std::span<const std::string> roles, const queue::Entry& e, std::string_view name, bool header) {
  // Tested before the role, so `serial` gets the advice about a `prefix` key even for a verb that
  // belongs to a role.
  if (name == "serial")
    return base::fmt(kPrefixKeyHelp, header ? "A" : "a", name, e.verb);
  // The verb alone does not settle the role: whether the entry has a `from` part is passed too,
  // and the role counts only if this queue plays it. Such an entry cannot be told to take another
  // parameter, because its parameters are fixed by the role, so the advice is to take the value
  // `hidden` in the server's signature.
  const queue::RoleSig* role = queue::role_of_verb(e.verb, e.from.has_value());
  if (role && in_list(roles, role->role)) {
    const std::string hide = base::fmt(kTakeHidden, name);
    return base::fmt(header ? kRoleParametersHeader : kRoleParametersBody, e.verb, hide);
  }
  return base::fmt(header ? kPassParameterHeader : kPassParameterBody, name);
}

}  // namespace


// Runs once over the finished text, and the order of its steps matters: the server's signature is
// met first, then reads are checked, entry calls expanded, the interface recorded and the server's
// places marked. The bodies are moved into `program` last, since the earlier steps still read them
// from the model.
Parsed<void> Checks::assemble() {
  if (paired && !program.workload) return err_at(end(), std::string(kWorkloadFileDeclaresWorkload));
  // Without a `session`, each session is one turn.
  const bool default_session = server_body && !session_body;
  if (default_session) {
    if (!program.workload)
      return err_at(server_body->at, std::string(kServerNeedsWorkloadRun));
    // Gives the default session the same shape as a written one, a turn followed by the server's
    // placeholder, so the steps below need no separate case. `default_session` was computed before
    // this assignment and still tells the two apart when an error needs a position.
    session_body = Block{end(), {Stmt::Turn{}, Stmt::Server{}}};
  }
  // Must come before `check_entry_sources`: this call adds the server's hidden parameters to the
  // workload, and that check accepts an entry's read only if the name is in that list.
  if (signature && program.workload)
    TRY(meet_server(*program.workload));
  TRY(check_entry_sources());
  TRY(check_dotted_reads());

  // The passes after this one see no entry call: each is expanded here.
  for (std::optional<Block>* body : {&session_body, &server_body}) {
    // A program may have only one of the two bodies at this point; the mismatch is reported
    // further down, after the errors inside the body that is there.
    if (!*body) continue;
    if (queue::Expanding<void> done = queue::expand((*body)->stmts, queues, copied); !done) {
      // Shown as the parser's failures are, one character marked.
      ParseError e = std::move(done).take_error();
      e.span->len = 1;
      return e;
    }
  }
  // Has to stand after the expansion, so that a reply set by an entry's statements is seen as set,
  // and before the bodies are taken out below. With `server_body` already empty the reply check
  // would be skipped, and the session's names would be missing from the interface.
  TRY(interface());

  // Taking the bodies out leaves both members empty, so nothing called after this point can read
  // them from the model.
  std::optional<Block> session = std::exchange(session_body, std::nullopt);
  std::optional<Block> server = std::exchange(server_body, std::nullopt);
  // A text with neither body nor workload passes here with `program.session` and `program.server`
  // untouched.
  if (!session && !server) {
    if (program.workload) return err_at(end(), std::string(kWorkloadNeedsServerBlock));
    return {};
  }
  if (!server)
    return err_at(session->at, std::string(kSessionInsideWorkloadWritten));
  // The copies fail where the session was written, or at the server whose
  // turn the default session is.
  Splice splice(*this, server->stmts, default_session ? server->at : session->at);
  // The session's own statements count as level 1, and each enclosing body adds one, so a turn
  // inside a `hold` inside an `if` is charged at level 3.
  TRY(splice.list(session->stmts, 1));
  // Only a written session can fail here, since the default one is built with a placeholder.
  if (splice.count() == 0) return err_at(session->at, std::string(kWorkloadSessionHasTurn));
  // Looks only at the last top-level statement: a session that closes with an `if` whose branches
  // both end still gets a final `end`.
  if (session->stmts.empty() || !ast::holds<Stmt::End>(session->stmts.back()))
    session->stmts.push_back(Stmt::End{});
  program.session = std::move(session->stmts);
  program.server = std::move(server->stmts);
  return {};
}

// Matches the workload to the server's parameters, and changes the workload as it goes: values
// bound by `send` become statements of the turn, and hidden parameters join its hidden list. It
// needs `signature` to be set.
Parsed<void> Checks::meet_server(ast::Workload& workload) {
  // This test must precede the parameter loop, which adds the server's hidden parameters to the
  // same list that the message prints.
  if (hidden_at)
    return err_at(*hidden_at, base::fmt(kHiddenWorkloadServerHides, listed(workload.hidden)));
  // Collected before the loop below adds its own assignments to `workload.turn`. With `send (n:
  // 5)` the turn later sets `n`, yet `n` stays out of `set`, so the workload is not taken to have
  // set it itself.
  std::vector<std::string> set;
  lang::assigned_in(workload.init, set);
  lang::assigned_in(workload.turn, set);
  if (session_body) lang::assigned_in(session_body->stmts, set);
  std::vector<ExprAt> items;
  // Without a `send` the items stay empty, which suits a server without parameters; otherwise its
  // first parameter is reported as not sent.
  if (std::optional<Sends> taken = std::exchange(sends, std::nullopt)) items = std::move(taken->items);
  const std::string takes = quoted(signature->params, [](const Param& p) { return p.name; }, "nothing");
  // Names the server does not take are reported before parameters left unsent, so a misspelt item
  // is marked at the item itself and not at the parameter it was meant for.
  for (const ExprAt& item : items)
    if (!holds(signature->params, item.name))
      return err_at(item.at, base::fmt(kSendBindsServerDoes, item.name, takes));
  for (const Param& param : signature->params) {
    const bool is_set = in_list(set, param.name) || in_list(kWorkloadSet, param.name);
    const auto item = std::find_if(items.begin(), items.end(), [&](const ExprAt& i) { return i.name == param.name; });
    if (item == items.end())
      return err_at(param.at, base::fmt(kServerTakesWorkloadDoes, param.name));
    // Take a parameter `n`. `send (n)` needs the workload to set `n` and records it in `passed`;
    // `send (n: 5)` needs the workload not to set it and becomes an assignment. Setting `n` to 3
    // and also sending `n: 5` is refused, because both would write one attribute.
    if (lang::is_variable(item->expr, param.name)) {
      if (!is_set)
        return err_at(item->at, base::fmt(kSendSendsWorkloadNothing, param.name));
      passed.push_back(param.name);
    } else if (is_set) {
      return err_at(item->at, base::fmt(kWorkloadSetsSendBinds, param.name));
    } else {
      // Assignments are appended in the order of the server's parameters, not in the order written
      // in `send`. The expression is moved out, so this item must not be read again.
      workload.turn.push_back(Stmt::Set{param.name, std::move(item->expr)});
    }
    if (param.hidden) workload.hidden.push_back(param.name);
  }
  TRY(check_reply_reads());
  // A reply may not share a name with an attribute in `set`. Values bound by `send` are not in
  // that set, so they do not trigger this error.
  for (const NameAt& reply : signature->replies)
    if (in_list(set, reply.name))
      return err_at(reply.at, base::fmt(kServerReplyWorkloadAttribute, reply.name));
  return {};
}

// Dereferences `signature` without a test, so it may be called only where one is known to exist,
// as in `meet_server`.
Parsed<void> Checks::check_reply_reads() const {
  const std::vector<NameAt>& replies = signature->replies;
  for (const ReplyRead& read : reply_reads) {
    // A read counts as placed only if it is in the session and follows a turn. A misplaced read is
    // reported for its place even when the server replies nothing; only a placed one gets the
    // advice to declare the reply.
    const bool placed = read.side == Side::Session && read.after_turn;
    if (replies.empty() && placed)
      return err_at(read.at, base::fmt(kReplyCarriesNothing, read.name));
    if (!placed)
      return err_at(read.at, base::fmt(kReplyReadWorkloadSession, read.name));
    // Both earlier tests have passed, so `replies` has at least one name here and the empty
    // fallback text is not used.
    if (!holds(replies, read.name))
      return err_at(read.at, base::fmt(kReplyCarriesOthers, read.name,
                                       quoted(replies, [](const NameAt& r) { return r.name; }, "")));
  }
  return {};
}

Parsed<void> Checks::check_entry_sources() const {
  // A named empty list gives the reference below something that outlives the loop when there is no
  // workload; then no name counts as hidden.
  const std::vector<std::string> none;
  const std::vector<std::string>& hidden = program.workload ? program.workload->hidden : none;
  for (const queue::QueueDecl& q : queues)
    for (const queue::Entry& e : q.entries)
      TRY(check_entry_source(q, e, hidden));
  return {};
}

Parsed<void> Checks::check_entry_source(const queue::QueueDecl& q, const queue::Entry& e,
                                        std::span<const std::string> hidden) const {
  // A set `header_read` is already an error, since each path in this branch returns one; the tests
  // only choose the most specific message. A refusal tied to the place comes first, then a
  // device's name, then the general advice.
  if (e.header_read) {
    const std::string& name = *e.header_read;
    if (std::optional<std::string> refused = place_refusal(q, e.verb, name)) return err_at(e.at, *refused);
    if (names_device(q.name, name)) return err_at(e.at, a_device(q.name, e.verb, name));
    return err_at(e.at, base::fmt(kHeaderReadsEntryHeader, q.name, e.verb, name, pass_help(q.roles, e, name, true)));
  }
  // The request's hidden attributes are the only names of `reads` accepted here. The first other
  // name is reported and the rest wait until it is gone: with hidden `a` and reads `a`, `b`, `c`,
  // the message is about `b`.
  const auto unseen =
      std::find_if(e.reads.begin(), e.reads.end(), [&](const std::string& n) { return !in_list(hidden, n); });
  if (unseen == e.reads.end()) return {};
  const std::string& name = *unseen;
  if (std::optional<std::string> refused = place_refusal(q, e.verb, name)) return err_at(e.at, *refused);
  // Separates a name that exists outside the queue from one that nothing sets. It is tested before
  // the device's name, so a name that is both is explained as an attribute.
  const bool attribute = holds(sites, name) || (signature && holds(signature->params, name)) ||
                         in_list(kBuiltins, name) || holds(body_bindings, name);
  if (attribute)
    return err_at(e.at, base::fmt(kReadsSessionAttributeSet, q.name, e.verb, name, pass_help(q.roles, e, name, false)));
  if (names_device(q.name, name)) return err_at(e.at, a_device(q.name, e.verb, name));
  // Suggestions come from `sites` alone, so a near miss of a built-in or a server parameter gets
  // the general help unless that name is also a site.
  std::vector<std::string> candidates;
  for (const ast::Definition& d : sites) candidates.push_back(d.name);
  const std::optional<std::string> near = diagnostic::suggestion(name, candidates);
  return err_at(e.at, base::fmt(kReadsNothingSetsUnknown, q.name, e.verb,
                                name, near ? did_you_mean(*near) : std::string(kDeclareHelp)));
}

Parsed<void> Checks::check_dotted_reads() const {
  for (const NameAt& ref : indexed_refs) {
    // For `disk.free` the owner is `disk` and the member `free`. Without a dot, `npos` makes the
    // first `substr` take the whole text, and the member is empty.
    const std::size_t dot = ref.name.find('.');
    const std::string_view queue_name = std::string_view(ref.name).substr(0, dot);
    const std::string_view member = dot == std::string::npos ? "" : std::string_view(ref.name).substr(dot + 1);
    const auto q = std::find_if(queues.begin(), queues.end(), [&](const auto& d) { return d.name == queue_name; });
    // Only a known queue's member outside its pools is refused here; an owner that names no queue
    // passes this loop without an error.
    if (q != queues.end() && !in_list(q->pools, member))
      return err_at(ref.at, base::fmt(kReadsRequestAttributeMember, queue_name, member));
  }
  for (const DottedRead& read : dotted_reads)
    if (std::optional<std::string> refused = unprovided(read)) return err_at(read.at, *refused);
  return {};
}

// Returns nothing as soon as one provider has the member, and otherwise the text of the refusal.
// An owner found without the member does not end the search, because the same name may also belong
// to an engine or a queue.
std::optional<std::string> Checks::unprovided(const DottedRead& read) const {
  const std::size_t dot = read.text.find('.');
  const std::string owner = read.text.substr(0, dot);
  const std::string member = dot == std::string::npos ? "" : read.text.substr(dot + 1);
  // Costs of a scoped read are filed under the scope and owner together: with scope `a`, the text
  // `b.c` looks up `a.b` and then asks for the member `c`.
  const auto cost = costs.find(read.scope ? base::fmt("{}.{}", *read.scope, owner) : owner);
  if (cost != costs.end() && in_list(cost->second, member)) return std::nullopt;
  const std::optional<checker::EngineId> engine = engine_named(owner);
  if (engine && in_list(kRequestMarks, member) && engines[*engine].has_request) return std::nullopt;
  if (engine && in_list(kConnectorMarks, member) && engines[*engine].has_connector) return std::nullopt;
  // Besides its marks and pools, a queue provides the locals of its entries, and one entry having
  // the local is enough.
  for (const queue::QueueDecl& q : queues) {
    if (q.name != owner) continue;
    if (in_list(q.marks, member) || in_list(q.pools, member)) return std::nullopt;
    if (std::any_of(q.entries.begin(), q.entries.end(), [&](const queue::Entry& e) { return in_list(e.locals, member); }))
      return std::nullopt;
  }
  // Reached only when nothing provides the member, so this just picks the wording. A policy gets a
  // hint to use the library if it is not in use, unless a queue is itself named `share`; that
  // case, and an unknown member without the library, fall through to the general message.
  if (owner == "share") {
    const bool policy = member == "maxmin" || member == "bottleneck";
    if (policy && use_share)
      return base::fmt(kSharePolicy, read.text);
    if (policy && !holds(queues, "share"))
      return base::fmt(kSharePolicyUnused, read.text);
    if (!policy && use_share)
      return base::fmt(kShareNoPolicy, read.text, member);
  }
  return base::fmt(kNoMarkNorPool, read.text, owner, member);
}

// Records the names through which workload and server meet. Without a signature or a workload it
// succeeds and leaves `program.interface` unset.
Parsed<void> Checks::interface() {
  if (!signature || !program.workload) return {};
  if (server_body)
    for (const NameAt& reply : signature->replies)
      if (!sets_always(server_body->stmts, reply.name))
        return err_at(reply.at, base::fmt(kReplyCarriesServerCan, reply.name));
  ast::Interface made;
  for (const Param& p : signature->params) made.params.push_back(p.name);
  const ast::Workload& workload = *program.workload;
  lang::assigned_in(workload.init, made.sets);
  lang::assigned_in(workload.turn, made.sets);
  if (session_body) lang::assigned_in(session_body->stmts, made.sets);
  made.sets.insert(made.sets.end(), kWorkloadSet.begin(), kWorkloadSet.end());
  // Parameters have to be removed because `meet_server` has put assignments to them in the turn,
  // which would make them look like the workload's own attributes. `serial` is taken out here and
  // added back to the reads alone, so it can be read but does not count as set.
  std::erase_if(made.sets, [&](const std::string& n) { return n == "serial" || in_list(made.params, n); });
  // `unique` drops only neighbouring duplicates, so the sort must come first; a name set in both
  // the init and the turn then appears once.
  std::sort(made.sets.begin(), made.sets.end());
  made.sets.erase(std::unique(made.sets.begin(), made.sets.end()), made.sets.end());
  // Copied after the clean-up, then widened. With parameters `n` and `m`, a workload setting `k`
  // and `n`, and `send (n, m: 5)`, the sets gain `k` beside the built-ins, and the reads also get
  // `n` and `serial`. `m` is in neither, being a value made only for the server.
  made.reads = made.sets;
  made.reads.insert(made.reads.end(), passed.begin(), passed.end());
  made.reads.push_back("serial");
  for (const NameAt& r : signature->replies) made.replies.push_back(r.name);
  program.interface = std::move(made);
  return {};
}

}  // namespace checks
