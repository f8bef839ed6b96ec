// The request an engine's admissions take from its pools: said once, by the
// `taking` of its `admit waiting` statements, each of which must say the same,
// over pools that are the engine's capacities, each named once.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kEveryAdmitWaitingEngine =
    "every `admit waiting` of engine `{}` admits its requests: write the same "
    "`taking` on each";
constexpr std::string_view kEngineTakingNamesCapacity =
    "engine `{}`'s `taking` names `{}`, which is no capacity of the engine or its "
    "device: it takes {}";
constexpr std::string_view kTakingNamesTwice = "`taking` names `{}` twice";

// Compares only `tok` and leaves positions out, so the same `taking` written on two lines counts
// as equal. The four-iterator `std::equal` also compares lengths, so a list that is a prefix of
// the other differs.
bool same_tokens(const std::vector<lexer::Token>& a, const std::vector<lexer::Token>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const lexer::Token& x, const lexer::Token& y) { return x.tok == y.tok; });
}

std::string joined(std::span<const std::string> names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

Parsed<ast::RequestSpec> Model::engine_request(std::string_view name, std::span<const std::string> capacities) {
  // Kept alive for the whole method: `first` and `request` point into it, and the return copies
  // the request out.
  const std::vector<device::Admission> taken = reading.take_admissions();
  const auto first = std::find_if(taken.begin(), taken.end(), [](const device::Admission& a) { return a.taking; });
  if (first == taken.end()) return ast::RequestSpec{};
  // Starts from the beginning, not after `first`, so that a statement without `taking` is refused
  // even when it precedes the one that has it.
  for (const device::Admission& a : taken)
    if (!a.taking || !same_tokens(a.taking->tokens, first->taking->tokens))
      return err_at(a.at, base::fmt(kEveryAdmitWaitingEngine, name));
  const ast::RequestSpec& request = first->taking->request;
  // Walked by iterator because the duplicate test looks back over the pools before `item`: in `a,
  // b, a` the third finds the first. The capacity test runs first, so an unknown name written
  // twice is reported as unknown.
  for (auto item = request.pools.begin(); item != request.pools.end(); ++item) {
    const std::string& pool = item->pool.name;
    if (!in_list(capacities, pool))
      return err_at(first->at, base::fmt(kEngineTakingNamesCapacity, name, pool, joined(capacities)));
    if (std::any_of(request.pools.begin(), item, [&](const ast::Taking& t) { return t.pool.name == pool; }))
      return err_at(first->at, base::fmt(kTakingNamesTwice, pool));
  }
  return request;
}

}  // namespace checker
