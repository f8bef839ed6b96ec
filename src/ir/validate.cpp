// Validation's entry points: the steps in their fixed order, the marker
// replacement that turns a failure into text, and the last step, the stage
// that nothing reaches.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/format.h"
#include "diagnostic/diagnostic.h"
#include "ir/program.h"
#include "ir/validator.h"

namespace ir {

namespace {

constexpr std::string_view kOpen = "\u27e8";
constexpr std::string_view kClose = "\u27e9";

// A decimal number that fits 64 bits: digits only after at most one "+",
// at least one digit.
std::optional<std::uint64_t> marker_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The message with every well-formed marker replaced by what `locate` gives,
// or by "block {}, statement {}"; a marker that does not parse stays.
std::string replace_markers(std::string_view message, const Locator* locate) {
  std::string out;
  out.reserve(message.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = message.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    out.append(message, pos, open - pos);
    const std::size_t inner = open + kOpen.size();
    const std::size_t close = message.find(kClose, inner);
    if (close == std::string_view::npos) {
      pos = open;
      break;
    }
    pos = close + kClose.size();
    const std::string_view body = message.substr(inner, close - inner);
    const std::size_t dot = body.find('.');
    std::optional<std::uint64_t> block, stmt;
    if (dot != std::string_view::npos) {
      block = marker_number(body.substr(0, dot));
      stmt = marker_number(body.substr(dot + 1));
    }
    if (!block || !stmt) {
      out.append(message, open, pos - open);
      continue;
    }
    std::optional<std::string> text;
    if (locate && *locate) text = (*locate)(*block, *stmt);
    out += text ? *text : base::fmt("block {}, statement {}", *block, *stmt);
  }
  out.append(message, pos);
  return out;
}

}  // namespace

std::string Invalid::placed(const Locator& locate) const {
  return replace_markers(message, &locate);
}

Program::Check Program::validate_located() const {
  TRY(validate_statements());
  TRY(stage_shares());
  if (auto s = validate_declarations(); !s) return Invalid{s.error(), std::nullopt, std::nullopt};
  TRY(validate_types());
  TRY(validate_whole());
  if (auto stage = unreached_stage())
    return Invalid{unreached_message(*stage), std::nullopt, std::nullopt};
  return {};
}

base::Status Program::validate() const {
  if (auto c = validate_located(); !c)
    return base::fail(replace_markers(c.error().message, nullptr));
  return {};
}

std::optional<std::size_t> Program::unreached_stage() const {
  std::vector<bool> reached(stages.size(), false);
  // The `count` members from `base` on, those in the table.
  auto mark = [&](const CRef& r) {
    const auto [first, end] = clip(r.base, r.count, stages.size());
    std::fill(reached.begin() + first, reached.begin() + end, true);
  };
  for (const CPool& pool : pools)
    if (pool.spill && pool.spill->via < stages.size()) reached[pool.spill->via] = true;
  for (const auto& block : blocks)
    for (const CStmt& s : block) {
      if (const auto* run = std::get_if<CStmt::Run>(&s)) {
        mark(run->stage);
        for (const CRef& also : run->also) mark(also);
      } else if (const auto* req = std::get_if<CStmt::Request>(&s)) {
        mark(req->stage);
      }
    }
  for (std::size_t i = 0; i < reached.size(); ++i)
    if (!reached[i]) return i;
  return std::nullopt;
}

std::string Program::unreached_message(std::size_t stage) const {
  const std::string_view name = name_at(stages, stage);
  constexpr std::string_view kNic = ".nic";
  if (name.ends_with(kNic)) {
    const std::string first = diagnostic::message(
        diagnostic::Code::NicUnused,
        base::fmt("the NIC `{}` carries no copy: no relation or `transfer` runs on it, so no "
                  "request reaches it and the deployment view would leave it out",
                  name));
    return base::fmt(
        "{}\nhelp: remove the `nic` of `{}` (and what reads `{}`), or copy the KV over it: "
        "`kvt.nixl_pull` or `kvt.nixl_push` between `{1}` and another queue with a `nic`",
        first, name.substr(0, name.size() - kNic.size()), name);
  }
  const bool engine = stage < stages.size() && std::holds_alternative<CStep>(stages[stage].kind);
  return base::fmt(
      "{} `{}` is run by no statement: no request reaches it, so the deployment view would leave "
      "it out\nhelp: run it, or call an entry of its queue, from the server or a gateway's "
      "`route`; or remove it",
      engine ? "engine" : "stage", name);
}

}  // namespace ir
