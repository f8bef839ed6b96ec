#include "frontend/paired.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string_view>

#include "base/format.h"
#include "frontend/lang/supplied.h"
#include "frontend/lang/words.h"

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

// Built-in attributes and the library modules, which both files share.
constexpr std::array<std::string_view, 12> kShared = {"cached", "serial", "forced", "computed", "turn_no", "kvt",
                                                      "new",    "out",    "args",   "more",     "share",   "think"};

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

// Whether token k is an identifier the joining may prefix: none that leads
// a statement (a word followed by a name or a number) or follows a `.` (a
// member or a field).
bool renamable(std::span<const Token> tokens, std::size_t k) {
  if (tokens[k].tok.kind != Tok::Ident) return false;
  const Tok::Kind before = k > 0 ? tokens[k - 1].tok.kind : Tok::Semi;
  const bool leading = (k == 0 || before == Tok::Semi || before == Tok::LBrace) && k + 1 < tokens.size() &&
                       (tokens[k + 1].tok.kind == Tok::Ident || tokens[k + 1].tok.kind == Tok::Num);
  return !leading && before != Tok::Dot;
}

// An identifier the joining may prefix, by its index, name and the name's
// hash, whose name the file had not declared when it was met: whether it
// names one of the file's own is known once the whole file is walked. Kept
// small.
struct Candidate {
  Candidate(std::size_t k, std::string_view name, std::size_t hash)
      : data(name.data()), size(static_cast<std::uint32_t>(name.size())), at(static_cast<std::uint32_t>(k)), hash(hash) {}
  std::string_view name() const { return {data, size}; }

  const char* data;
  std::uint32_t size;
  std::uint32_t at;
  std::size_t hash;
};

// A file's own names by their unprefixed form: an open-addressed table in
// one array, as a large file lists thousands and a table of a node per name
// is made and freed by every join.
class OwnNames {
 public:
  // Names listed with `prefix` in front.
  explicit OwnNames(std::size_t prefix) : prefix_(prefix), slots_(8) {}

  // Adds a listed name, held where it stays while the table lives; the first
  // of a name wins.
  void add(std::string_view listed) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::string_view name = listed.substr(prefix_);
    std::string_view& slot = slots_[slot_of(name, hash(name))];
    if (!slot.empty()) return;
    slot = listed;
    ++count_;
  }

  static std::size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  bool empty() const { return count_ == 0; }

  // The listed name of `name` unprefixed (whose hash is given), or an empty
  // view.
  std::string_view find(std::string_view name, std::size_t hash) const { return slots_[slot_of(name, hash)]; }

 private:
  // The slot that holds `name`, or the empty one where it would go (listed
  // names are never empty, and the table is never full).
  std::size_t slot_of(std::string_view name, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t k = hash & mask;
    while (!slots_[k].empty() && slots_[k].substr(prefix_) != name) k = (k + 1) & mask;
    return k;
  }

  void grow() {
    std::vector<std::string_view> listed(2 * slots_.size());
    listed.swap(slots_);
    for (const std::string_view n : listed)
      if (!n.empty()) slots_[slot_of(n.substr(prefix_), hash(n.substr(prefix_)))] = n;
  }

  std::size_t prefix_;
  std::size_t count_ = 0;
  std::vector<std::string_view> slots_;
};

// What a walk of a file's tokens finds at a brace depth of at most `depth`:
// its own names (after `let` or `def`, less the words, each with `prefix`),
// its definitions (after `def`) and its stations (after `stage` or `pool`,
// when asked); when asked, the first `fn main ( ) {` (at its `fn`) with the
// `}` that closes its brace, or the last token (the `Eof`) when none does.
struct Declared {
  std::deque<std::string> names;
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

// The walk that finds `Declared` and prefixes the file's own names, token by
// token: fed a growing list as it is lexed, it reads each token once, and
// renames it, while the token is still in the cache (a large program's list
// is read from memory once per pass over it, and written back once more per
// pass that changes it). An identifier is renamed when it is walked if the
// file has declared its name by then, which it mostly has; the others wait
// for the end of the file.
class DeclaredWalk {
 public:
  DeclaredWalk(std::size_t depth, std::string_view prefix, bool stations, bool main)
      : depth_(depth), prefix_(prefix), stations_(stations), main_(main), own_(prefix.size()) {}

  // Walks the tokens not yet walked whose look-ahead (four tokens) the list
  // holds; with `last`, the list is whole and every token is walked.
  void over(std::span<Token> tokens, bool last) {
    const std::size_t until = last ? tokens.size() : tokens.size() - std::min(tokens.size(), kAhead);
    for (; next_ < until; ++next_) {
      at(tokens, next_);
      if (renamable(tokens, next_)) rename(tokens, next_);
    }
    if (!last) return;
    if (!closed_) out_.close = tokens.size() - 1;
    if (own_.empty()) return;
    for (std::size_t n = 0; n < waiting_.size(); ++n) {
      const Candidate& c = waiting_[n];
      const std::size_t hash = n < unhashed_ ? OwnNames::hash(c.name()) : c.hash;
      if (const std::string_view found = own_.find(c.name(), hash); !found.empty()) tokens[c.at].tok.set_name(found);
    }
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
    const bool def = tok.name() == "def";
    if ((def || tok.name() == "let") && !word(name)) own_.add(out_.names.emplace_back(std::string(prefix_).append(name)));
    if (def) out_.defs.emplace_back(name);
    if (stations_ && (tok.name() == "stage" || tok.name() == "pool")) out_.stations.emplace_back(name);
  }

  // Token k, which the joining may prefix, renamed now or once the file is
  // walked. Before the file's first name nothing is looked up (a file may
  // declare none).
  void rename(std::span<Token> tokens, std::size_t k) {
    Tok& tok = tokens[k].tok;
    if (own_.empty()) {
      waiting_.emplace_back(k, tok.name(), 0);
      ++unhashed_;
      return;
    }
    const std::size_t hash = OwnNames::hash(tok.name());
    if (const std::string_view found = own_.find(tok.name(), hash); !found.empty())
      tok.set_name(found);
    else
      waiting_.emplace_back(k, tok.name(), hash);
  }

  std::size_t depth_;
  std::string_view prefix_;
  bool stations_, main_;
  Declared out_;
  // The names of `out_.names`, which a deque never moves.
  OwnNames own_;
  std::vector<Candidate> waiting_;
  std::size_t unhashed_ = 0;  // the first candidates, met before any name: their hash is not known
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
  DeclaredWalk deployment_walk(kDeploymentDepth, kDeployment, false, true);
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
  DeclaredWalk workload_walk(kWorkloadDepth, kWorkload, true, false);
  workload_walk.over(main, true);
  Declared workload_declared = std::move(workload_walk).take();
  Joined joined;
  joined.boundary = boundary_;
  joined.workload_names = std::move(workload_declared.names);
  joined.deployment_names = std::move(deployment_declared.names);
  joined.deployment_defs = std::move(deployment_declared.defs);
  joined.workload_defs = std::move(workload_declared.defs);
  joined.workload_stations = std::move(workload_declared.stations);
  rename(uses, joined.workload_names, kWorkload);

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

void rename_override(const std::deque<std::string>& deployment_names, const std::deque<std::string>& workload_names,
                     std::string_view name, std::vector<Token>& tokens) {
  if (name.starts_with(kDeployment)) rename(tokens, deployment_names, kDeployment);
  if (name.starts_with(kWorkload)) rename(tokens, workload_names, kWorkload);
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

void rename(std::span<Token> tokens, const std::deque<std::string>& listed, std::string_view prefix) {
  if (listed.empty()) return;
  OwnNames named(prefix.size());
  for (const std::string& n : listed) named.add(n);
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (!renamable(tokens, k)) continue;
    Tok& tok = tokens[k].tok;
    if (const std::string_view found = named.find(tok.name(), OwnNames::hash(tok.name())); !found.empty())
      tok.set_name(found);
  }
}

bool word(std::string_view name) {
  return std::find(kShared.begin(), kShared.end(), name) != kShared.end() || lang::is_reserved(name) ||
         lang::retired(name) || lang::takes_supplied(name, "a definition");
}

}  // namespace paired
