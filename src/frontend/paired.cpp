#include "frontend/paired.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "base/format.h"

namespace paired {

namespace {

constexpr std::string_view kWorkloadFileNeedsWorkload = "a workload file declares `workload { … }`";
constexpr std::string_view kWorkloadFileHasNoMain =
    "a workload file has no `fn main()`: its constants, inputs, definitions and stages, and "
    "`workload { … }`, are the program's when the tool pairs it";
constexpr std::string_view kDeploymentFileNeedsMain =
    "a deployment file declares `fn main() { … }`: its engines, pools and `server`";

using lexer::Tok;
using lexer::Token;

constexpr std::array<std::string_view, 2> kLetDef = {"let", "def"};

// The deepest brace level at which each file declares its own names: the
// deployment's `let`s and `def`s stand outside or directly inside `fn main`.
constexpr std::size_t kDeploymentDepth = 1;
constexpr std::size_t kWorkloadDepth = 0;

std::size_t count_lines(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (text.empty() || text.back() != '\n' ? 1 : 0);
}

bool is_ident(const Token& t, std::string_view text) { return t.tok.kind == Tok::Ident && t.tok.name() == text; }

std::vector<std::string> just_names(std::vector<std::pair<std::size_t, std::string>> found) {
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [at, name] : found) out.push_back(std::move(name));
  return out;
}

// What a walk of a file's tokens finds at a brace depth of at most `depth`:
// its definitions (after `def`) and its stations (after `stage` or `pool`,
// when asked); when asked, the first `fn main ( ) {` (at its `fn`) with the
// `}` that closes its brace, or the last token (the `Eof`) when none does.
struct Declared {
  std::vector<std::string> defs;
  std::vector<std::string> stations;
  std::optional<std::size_t> main;
  std::size_t close = 0;
};

bool main_at(std::span<const Token> tokens, std::size_t k) {
  return k + 4 < tokens.size() && is_ident(tokens[k], "fn") && is_ident(tokens[k + 1], "main") &&
         tokens[k + 2].tok.kind == Tok::LParen && tokens[k + 3].tok.kind == Tok::RParen &&
         tokens[k + 4].tok.kind == Tok::LBrace;
}

// The walk that finds `Declared`, token by token: fed a growing list as it
// is lexed, it reads each token once, while the token is still in the cache.
class DeclaredWalk {
 public:
  DeclaredWalk(std::size_t depth, bool stations, bool main) : depth_(depth), stations_(stations), main_(main) {}

  // Walks the tokens not yet walked whose look-ahead (four tokens) the list
  // holds; with `last`, the list is whole and every token is walked.
  void over(std::span<const Token> tokens, bool last) {
    const std::size_t until = last ? tokens.size() : tokens.size() - std::min(tokens.size(), kAhead);
    for (; next_ < until; ++next_) at(tokens, next_);
    if (last && !closed_) out_.close = tokens.size() - 1;
  }

  Declared take() && { return std::move(out_); }

 private:
  static constexpr std::size_t kAhead = 4;

  void at(std::span<const Token> tokens, std::size_t k) {
    const Tok& tok = tokens[k].tok;
    if (main_ && !out_.main && main_at(tokens, k)) out_.main = k;
    if (out_.main && k == *out_.main + 4) outside_ = level_;
    if (tok.kind == Tok::LBrace) ++level_;
    if (tok.kind == Tok::RBrace && level_ > 0) --level_;
    if (out_.main && !closed_ && k > *out_.main + 4 && tok.kind == Tok::RBrace && level_ == outside_) {
      out_.close = k;
      closed_ = true;
    }
    if (tok.kind != Tok::Ident || level_ > depth_ || k + 1 >= tokens.size()) return;
    if (tokens[k + 1].tok.kind != Tok::Ident) return;
    const std::string_view name = tokens[k + 1].tok.name();
    if (tok.name() == "def") out_.defs.emplace_back(name);
    if (stations_ && (tok.name() == "stage" || tok.name() == "pool")) out_.stations.emplace_back(name);
  }

  std::size_t depth_;
  bool stations_, main_;
  Declared out_;
  std::size_t next_ = 0;  // the first token not yet walked
  bool closed_ = false;
  std::size_t level_ = 0, outside_ = 0;  // `outside_`: the level around main's brace
};

}  // namespace

Paired::Paired(std::string deployment, std::string workload, std::string deployment_name, std::string workload_name)
    : deployment_(std::move(deployment)),
      workload_(std::move(workload)),
      deployment_name_(std::move(deployment_name)),
      workload_name_(std::move(workload_name)),
      boundary_(count_lines(deployment_)) {}

base::Result<Joined, diagnostic::Diagnostic> Paired::tokens() const {
  DeclaredWalk deployment_walk(kDeploymentDepth, false, true);
  auto deployment =
      lexer::lex(deployment_, [&](std::span<Token> tokens, bool last) { deployment_walk.over(tokens, last); });
  if (!deployment) return std::move(deployment).take_error();
  // Each text lexed holds at most `lexer::kMaxText` bytes, so that the
  // boundary, and a joined line below it, fit a token's line.
  const auto boundary = static_cast<std::uint32_t>(boundary_);
  // The `Eof` stands after the last line feed, still the deployment's: only
  // it can stand below the last line.
  Token& eof = deployment->back();
  eof.line = std::min(eof.line, boundary);
  auto workload = lexer::lex(workload_);
  if (!workload) {
    diagnostic::Diagnostic e = std::move(workload).take_error();
    e.span->line += boundary_;
    return e;
  }
  workload->pop_back();  // the `Eof`

  // The workload's `use` lines open the joined stream; the rest joins the
  // end of `fn main`.
  std::vector<Token> uses, main;
  bool uses_any = false;
  const Token* fn = nullptr;  // the first `fn`, while no `use` line is met
  for (Token& t : *workload) {
    t.line += boundary;
    uses_any = uses_any || is_ident(t, "use");
    if (!fn && is_ident(t, "fn")) fn = &t;
  }
  // Most workloads use nothing: their list is main as it stands.
  if (!uses_any) main = std::move(*workload);
  for (std::size_t k = 0; uses_any && k < workload->size();) {
    if (!is_ident((*workload)[k], "use")) {
      main.push_back(std::move((*workload)[k++]));
      continue;
    }
    for (bool semi = false; k < workload->size() && !semi; ++k) {
      semi = (*workload)[k].tok.kind == Tok::Semi;
      uses.push_back(std::move((*workload)[k]));
    }
  }
  if (uses_any) {
    const auto first = std::find_if(main.begin(), main.end(), [](const Token& t) { return is_ident(t, "fn"); });
    fn = first == main.end() ? nullptr : &*first;
  }

  if (std::none_of(main.begin(), main.end(), [](const Token& t) { return is_ident(t, "workload"); }))
    return diagnostic::parse_error(kWorkloadFileNeedsWorkload, boundary_ + 1, 1);
  if (fn) return diagnostic::parse_error(kWorkloadFileHasNoMain, fn->line, fn->col);
  Declared deployment_declared = std::move(deployment_walk).take();
  if (!deployment_declared.main)
    return diagnostic::parse_error(kDeploymentFileNeedsMain, 1, 1);
  DeclaredWalk workload_walk(kWorkloadDepth, true, false);
  workload_walk.over(main, true);
  Declared workload_declared = std::move(workload_walk).take();
  Joined joined;
  joined.boundary = boundary_;
  joined.deployment_defs = std::move(deployment_declared.defs);
  joined.workload_defs = std::move(workload_declared.defs);
  joined.workload_stations = std::move(workload_declared.stations);

  // The `use` lines, usually none, then the deployment with the workload
  // before main's closing brace (in a program that parses, only that brace
  // and the `Eof` follow). The lexer sized each list for its text, so the
  // joined list is made in the deployment's buffer, else in the workload's,
  // when it has the room: a large program is not copied into new memory.
  const std::size_t close = deployment_declared.close;
  const auto at = [](std::vector<Token>& list, std::size_t k) { return list.begin() + static_cast<std::ptrdiff_t>(k); };
  const auto moved = [](auto from) { return std::make_move_iterator(from); };
  std::vector<Token>& out = joined.tokens;
  const std::size_t size = uses.size() + deployment->size() + main.size();
  if (uses.empty() && deployment->capacity() >= size) {
    out = std::move(*deployment);
    out.insert(at(out, close), moved(main.begin()), moved(main.end()));
  } else if (uses.empty() && main.capacity() >= size) {
    out = std::move(main);
    out.insert(out.begin(), moved(deployment->begin()), moved(at(*deployment, close)));
    out.insert(out.end(), moved(at(*deployment, close)), moved(deployment->end()));
  } else {
    out.reserve(size);
    out.insert(out.end(), moved(uses.begin()), moved(uses.end()));
    out.insert(out.end(), moved(deployment->begin()), moved(at(*deployment, close)));
    out.insert(out.end(), moved(main.begin()), moved(main.end()));
    out.insert(out.end(), moved(at(*deployment, close)), moved(deployment->end()));
  }
  return joined;
}

diagnostic::Sources Paired::sources() const {
  const auto declares = [this](std::size_t file, std::string_view name) {
    auto tokens = lexer::lex(file == 1 ? workload_ : deployment_);
    if (!tokens) return false;
    const std::vector<std::string> declared =
        just_names(names(*tokens, kLetDef, file == 1 ? kWorkloadDepth : kDeploymentDepth));
    return std::find(declared.begin(), declared.end(), name) != declared.end();
  };
  return diagnostic::Sources({deployment_name_, deployment_}, {workload_name_, workload_}, boundary_, declares);
}

std::vector<std::pair<std::size_t, std::string>> names(std::span<const Token> tokens,
                                                       std::span<const std::string_view> keywords,
                                                       std::size_t depth) {
  std::vector<std::pair<std::size_t, std::string>> found;
  std::size_t level = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Tok& tok = tokens[k].tok;
    if (tok.kind == Tok::LBrace) ++level;
    if (tok.kind == Tok::RBrace && level > 0) --level;
    if (tok.kind != Tok::Ident || level > depth || k + 1 >= tokens.size()) continue;
    if (tokens[k + 1].tok.kind != Tok::Ident) continue;
    if (std::find(keywords.begin(), keywords.end(), tok.name()) != keywords.end())
      found.emplace_back(k + 1, tokens[k + 1].tok.name());
  }
  return found;
}

}  // namespace paired
