// What a queue entry's body reads, against what its queue gives it: the
// refusals of what it may not read, and the names it expects from outside.
#include "frontend/checker/entry_checks.h"

#include <span>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/entry_reads.h"
#include "frontend/lang/supplied.h"

namespace checker {

namespace {

constexpr std::string_view kNotItsOwn =
    "`{}.{}` reads `{}`, which is not a pool or stage of `{0}`: a queue sees its own; the deployment "
    "reads across queues";
constexpr std::string_view kPoolAsNumber =
    "`{}.{}` reads `{}` as a number, but a pool is none: read `queued({})` or `holders({3})`";
constexpr std::string_view kOwnPoolDotted = "`{}.{}` reads `{}`, its own pool: inside the queue write `{}`";
constexpr std::string_view kADevice =
    "`{}.{}` reads `{}`, a device, which holds no value: an entry reads its queue's pools "
    "(`queued(p)`, `holders(p)`)";
constexpr std::string_view kHoldsPoolEntryAllocates =
    "`{}.{}` holds `{}`, which is not a pool of `{0}`: an entry allocates its queue's "
    "own pools{}";
constexpr std::string_view kReadsNumberEntryFrom =
    "`{}.{}` reads `{}` as a number{}: in an entry `from {2}`, `{2}` is the KV the "
    "request leased there (`transfer … from {2} to …`)";
constexpr std::string_view kAdmissionHeaderReadsLocal =
    "`{}.{}`: the admission header reads local `{}`, which the entry does not set above "
    "this hold; a header sees the parameters, the queue's resources and the locals set "
    "before its hold, not a value its own body or a later statement calculates\nhelp: "
    "set `{2}` before the hold, in both arms of an `if` and not in a loop or `fork` that "
    "ends before it, or write its value in the header";
constexpr std::string_view kReadsAnotherQueueEntry =
    "`{}.{}` reads `{}`, another queue's: an entry sees its own; the gateway reads "
    "across queues and passes what an entry needs";
constexpr std::string_view kLeaseOfFrom = " and `{}`, the lease its `from` takes";
constexpr std::string_view kAnIndex = " (an index)";

using ast::Expr;

// What one expression, or the `Unread` arguments together, read, with what
// is known of where: in a hold's header, in a member index, with which
// locals set.
struct Group {
  std::vector<std::string> names;
  std::vector<std::string> in_index;
  std::vector<ast::Ref> refs;
  // A view of locals owned elsewhere, by `reads.header` or by the entry, which must both outlive
  // the group.
  std::span<const std::string> set;
  bool header = false;
  bool index = false;
};

// One name `name` that entry `e` of queue `q` reads, with the locals `set`
// where it is read, in a hold's header or in a member index: refused, or
// recorded among what the entry expects from outside.
Parsed<void> entry_read(const Model& model, const queue::QueueDecl& q, queue::Entry& e,
                        std::span<const std::string> set, bool header, bool index, const std::string& name) {
  // Comes before the accepted names, so a parameter or local that shares the source queue's name
  // does not hide the refusal.
  if (e.from && name == *e.from)
    return model.err_at(e.at, base::fmt(kReadsNumberEntryFrom, q.name, e.verb, name, index ? kAnIndex : ""));
  if (name == "self" || in_list(e.params, name) || in_list(set, name) || name == "inf" || model.folded.holds(name, model.source_at(e.at)) ||
      name == "now" || lang::supplied(name) || name == "computed" || name == "cached")
    return {};
  // The part of a dotted name after the queue's own name, or nothing when the name does not go
  // through this queue.
  const std::optional<std::string_view> rest = lang::through_queue(q.name, name);
  // Matched by name: the queue's engine bears the queue's name. The first four values need an
  // engine with a request and the other three one with a connector. When that is lacking, or in a
  // header, the name goes on to the refusals of dotted names below.
  if (!header && rest)
    if (const std::optional<EngineId> engine = model.engine_named(q.name)) {
      // What the queue's own engine reports of the request.
      const device::EngineDecl& d = model.engines[*engine];
      const bool requested = *rest == "first" || *rest == "reused" || *rest == "prefill" || *rest == "admitted";
      const bool connected = *rest == "saved" || *rest == "loaded" || *rest == "load_done";
      if ((requested && d.has_request) || (connected && d.has_connector)) return {};
    }
  // The locals set before the hold were accepted above through `set`, so a local that gets here is
  // set later or not on every path. If `x` is set only after the hold, `set` lacks it while
  // `e.locals` has it, and it is refused rather than taken for an outside value.
  if (header && in_list(e.locals, name))
    return model.err_at(e.at, base::fmt(kAdmissionHeaderReadsLocal, q.name, e.verb, name));
  // From the most telling refusal to the least: the queue's own pool, its own device, then
  // anything else dotted. No dotted name gets past this block, so those recorded below are plain.
  if (name.find('.') != std::string::npos) {
    if (rest && in_list(q.pools, *rest)) return model.err_at(e.at, pool_as_number(q.name, e.verb, name, *rest));
    if (rest && model.device_named(name)) return model.err_at(e.at, a_device(q.name, e.verb, name));
    return model.err_at(e.at, base::fmt(kReadsAnotherQueueEntry, q.name, e.verb, name));
  }
  // A value the entry expects from outside.
  if (header) {
    // Only the first name a header expects is kept, while `reads` below gathers each body name
    // once.
    if (!e.header_read) e.header_read = name;
  } else {
    add_once(e.reads, name);
  }
  return {};
}

}  // namespace

std::string not_its_own(std::string_view queue, std::string_view verb, std::string_view name) {
  return base::fmt(kNotItsOwn, queue, verb, name);
}

std::string pool_as_number(std::string_view queue, std::string_view verb, std::string_view name,
                           std::string_view pool) {
  return base::fmt(kPoolAsNumber, queue, verb, name, pool);
}

std::string own_pool_dotted(std::string_view queue, std::string_view verb, std::string_view name,
                            std::string_view pool) {
  return base::fmt(kOwnPoolDotted, queue, verb, name, pool);
}

std::string a_device(std::string_view queue, std::string_view verb, std::string_view name) {
  return base::fmt(kADevice, queue, verb, name);
}

// Checks the pools the body holds, then sorts what it reads into groups and judges each name by
// where it stands. It also writes to `e`: names that nothing here explains go to `reads` or
// `header_read`. Needs `e.locals` complete, so `add_entry` calls it after `collect_entry`.
Parsed<void> Model::entry_reads(const queue::QueueDecl& q, queue::Entry& e) const {
  std::vector<std::string> set;
  lang::EntryReads reads;
  lang::split_reads(e.body, set, reads);
  std::vector<ast::Ref> pools;
  lang::pools_named(e.body, pools);
  // Pools are checked before the reads, so a foreign hold is reported ahead of a bad name. The
  // message mentions the source's lease only when the entry has a `from`.
  if (std::optional<ast::Ref> foreign = foreign_pool(q, e.from, pools))
    return err_at(e.at, base::fmt(kHoldsPoolEntryAllocates, q.name, e.verb, foreign->name,
                                  e.from ? base::fmt(kLeaseOfFrom, *e.from) : ""));

  std::vector<Group> groups;
  groups.reserve(reads.header.size() + reads.body.size() + reads.index.size() + 1);
  const auto add = [&](const Expr& expr, std::span<const std::string> where, bool header, bool index) {
    Group& g = groups.emplace_back();
    g.set = where;
    g.header = header;
    g.index = index;
    lang::names_in(expr, g.names, g.in_index, g.refs);
  };
  // A header sees just the locals set before its hold, `h.set`. The body, index and `Unread`
  // groups below get the entry's whole list, so for them the order of assignments is not checked
  // here.
  for (const lang::HeaderRead& h : reads.header) add(*h.expr, h.set, true, false);
  for (const Expr* b : reads.body) add(*b, e.locals, false, false);
  for (const Expr* i : reads.index) add(*i, e.locals, false, true);
  // Arguments that a definition's body never used have no place of their own in the entry, so they
  // are judged together as ordinary body reads.
  if (!reads.unread.empty()) {
    Group& g = groups.emplace_back();
    g.set = e.locals;
    for (const ast::Arg* a : reads.unread) lang::arg_names(*a, g.names, g.in_index, g.refs);
  }

  // A name a reference may stand for in an entry.
  const auto its_own = [&](std::string_view name) {
    return in_list(q.pools, name) || name == q.name || (e.from && name == *e.from) || in_list(e.params, name) ||
           cache_of(name).has_value();
  };
  for (Group& g : groups) {
    std::vector<ast::Ref> refs;
    for (ast::Ref& r : g.refs) {
      // A plain reference without an index may be a local, a constant or an outside value, so it
      // is judged as a name: `x` set by the entry passes in `entry_read`, where the loop over
      // references would refuse it. Dotted and indexed ones stay references. The name may be moved
      // out because `g.refs` is not read again.
      if (!r.index && !its_own(r.name) && r.name.find('.') == std::string::npos)
        g.names.push_back(std::move(r.name));
      else
        refs.push_back(std::move(r));
    }
    for (const std::string& name : g.names)
      TRY(entry_read(*this, q, e, g.set, g.header, g.index, name));
    // The index flag is forced on even for a group that is not an index itself; it only adds `(an
    // index)` to the refusal of a `from` queue read as a number.
    for (const std::string& name : g.in_index)
      TRY(entry_read(*this, q, e, g.set, g.header, true, name));
    for (const ast::Ref& r : refs) {
      if (its_own(r.name)) continue;
      // What is left is dotted or indexed and not the entry's own, so each way out of here is a
      // refusal. The own pool written `Q.p` and the device come first because their messages say
      // what to write or read instead.
      const std::optional<std::string_view> rest = lang::through_queue(q.name, r.name);
      if (rest && in_list(q.pools, *rest)) return err_at(e.at, own_pool_dotted(q.name, e.verb, r.name, *rest));
      if (rest && device_named(r.name)) return err_at(e.at, a_device(q.name, e.verb, r.name));
      return err_at(e.at, not_its_own(q.name, e.verb, r.name));
    }
  }
  return {};
}

}  // namespace checker
