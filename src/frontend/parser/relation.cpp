// A copy relation `kvt.nixl_pull (SOURCE, READER, …)` or `kvt.nixl_push
// (…)`: the reader's entries take their request's KV `from` the source, and
// each copy runs over both queues' NICs. Checked against the queues declared
// above and recorded in the reader.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

namespace {

// Whether an entry of `q` takes the KV `from` the queue `source`.
bool reads_from(const queue::QueueDecl& q, std::string_view source) {
  return std::any_of(q.entries.begin(), q.entries.end(), [&](const queue::Entry& e) { return e.from == source; });
}

std::string coded(diagnostic::Code code, std::string text, std::string_view help) {
  return base::fmt("{}\nhelp: {}", diagnostic::message(code, text), help);
}

}  // namespace

Parsed<void> Parser::copy_relation(Relation relation) {
  const std::string_view verb = relation.push ? "push" : "pull";
  const std::string& source = relation.source.name;
  const std::string& reader = relation.reader.name;
  const std::string written = base::fmt("`kvt.nixl_{} ({}, {})`", verb, source, reader);
  const auto find_queue = [&](std::string_view name) -> queue::QueueDecl* {
    const std::optional<std::size_t> k = queue_index(name);
    return k ? &queues[*k] : nullptr;
  };

  // Both queues are declared above and copy over a NIC.
  for (const NameAt* side : {&relation.source, &relation.reader}) {
    const queue::QueueDecl* q = find_queue(side->name);
    if (!q)
      return err_at(side->at, coded(diagnostic::Code::CopyNoQueue,
                                    base::fmt("{}: no queue `{}` is declared above", written, side->name),
                                    base::fmt("declare `queue {}` above the relation, or name a queue that is",
                                              side->name)));
    if (!q->has_nic)
      return err_at(side->at, coded(diagnostic::Code::CopyNoNic,
                                    base::fmt("{}: queue `{}` has no `nic`; a copy runs over the source's NIC and the "
                                              "reader's",
                                              written, side->name),
                                    base::fmt("give `{}` a NIC, `nic ps(…);` above its entries", side->name)));
  }
  if (reader == source)
    return err_at(relation.reader.at,
                  coded(diagnostic::Code::CopySameQueue, base::fmt("{}: a queue copies the KV to another", written),
                        "a relation names the source, then another queue that reads its KV"));

  const queue::QueueDecl& from = *find_queue(source);
  const queue::QueueDecl& to = *find_queue(reader);
  for (const queue::Entry& e : to.entries)
    if (e.from && *e.from != source)
      return err_at(relation.source.at,
                    coded(diagnostic::Code::ReaderTwoSources,
                          base::fmt("{}, and `{}.{} (…)` takes the KV `from {}`", written, reader, e.verb, *e.from),
                          base::fmt("a reader takes its KV from one source: the relation from `{}`, or the entry's "
                                    "`from {}`",
                                    source, *e.from)));
  if (reads_from(to, source)) {
    if (to.takes)
      return err_at(relation.at,
                    coded(diagnostic::Code::ReaderTwoSources,
                          base::fmt("`{}` takes the KV from `{}` already: one relation per reader", reader,
                                    to.takes->source),
                          "a reader takes its KV from one source: remove one of the two relations"));
  } else if (reads_from(from, reader) && !from.takes) {
    return err_at(relation.at,
                  coded(diagnostic::Code::CopySwapped,
                        base::fmt("{}: `{}` has no entry `… from {}`, and `{2}` has one `… from {1}`: the source comes "
                                  "first, then the reader",
                                  written, reader, source),
                        base::fmt("fix-it: swap the two: `kvt.nixl_{} ({}, {}, …)`, the source first, then the reader",
                                  verb, reader, source)));
  } else {
    return err_at(relation.at,
                  coded(diagnostic::Code::CopyNoEntry,
                        base::fmt("{}: `{}` has no entry `… from {}`, so nothing reads what this copies", written,
                                  reader, source),
                        base::fmt("give `{}` an entry for a request whose KV comes from `{}`: `VERB (…) from {1} { … "
                                  "}`",
                                  reader, source)));
  }

  std::optional<ast::Expr> latency;
  if (relation.latency) {
    // The side that posts each copy waits: the reader for a pull, the
    // source for a push.
    const std::string& poster = relation.push ? source : reader;
    base::Result<std::optional<double>, lang::LinkError> value = const_or_clash(folded, *relation.latency);
    if (!value) return err_at(relation.latency_at, value.error().message);
    if (!*value)
      return err_at(relation.latency_at,
                    diagnostic::message(diagnostic::Code::CopyLatency,
                                        "`latency` is a number or a constant over `let`s: the fixed wait of the side "
                                        "that posts each copy"));
    if (std::find(posters.begin(), posters.end(), poster) != posters.end())
      return err_at(relation.latency_at,
                    diagnostic::message(diagnostic::Code::CopyLatency,
                                        base::fmt("{}: `{}` waits before the copies of another relation already: one "
                                                  "`latency` per poster",
                                                  written, poster)));
    posters.push_back(poster);
    std::string constant = base::fmt("{}.{}.time", poster, verb);
    folded.add(LetValue{constant, **value});
    program.lets.push_back(ast::NamedExpr{constant, std::move(*relation.latency)});
    latency = ast::Expr::Var{std::move(constant)};
  }
  find_queue(reader)->takes = queue::Takes{source, std::move(latency), relation.at, relation.push, relation.share};
  return {};
}

}  // namespace parser
