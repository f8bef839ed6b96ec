// How deep the walk of a program would go. The walk follows nested blocks on
// the call stack and walks each loop body up to three times, so a program
// read from a file could overflow the stack or take 3^depth passes. This
// measures the paths the walk takes with a work list, before any walking.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "ir/types.h"
#include "view/deployment_project.h"

namespace deployment {

namespace {

constexpr std::size_t kMaxBlocks = 256;
constexpr std::size_t kMaxLoops = 12;
constexpr std::string_view kTooDeep =
    "the deployment view follows blocks nested at most 256 deep, and this program nests them {} "
    "deep";
constexpr std::string_view kTooManyLoops =
    "the deployment view follows loops nested at most 12 deep, and this program nests them {} "
    "deep";

// A block the walk enters from the one above it: a statement's body, or an
// engine's connector routine entered from a request.
struct Next {
  std::size_t block = 0;
  bool loop = false;                  // the body of a loop or a while
  std::optional<std::size_t> engine;  // the engine whose routine it is
};

struct Frame {
  std::vector<Next> next;
  std::size_t taken = 0;
  bool loop = false;
  std::optional<std::size_t> engine;
};

const ir::CConnector* connector_of(const ir::Program& p, std::size_t stage) {
  if (stage >= p.stages.size()) return nullptr;
  const auto* engine = std::get_if<ir::CStageKind::Step>(&p.stages[stage].kind);
  return engine && engine->connector ? &*engine->connector : nullptr;
}

void routines(const ir::CConnector& c, std::size_t engine, std::vector<Next>& out) {
  if (c.load) out.push_back(Next{c.load->block, false, engine});
  if (c.save) out.push_back(Next{c.save->block, false, engine});
}

class Measure {
 public:
  explicit Measure(const ir::Program& p) : p_(p), walking_(p.stages.size(), 0) {}

  void from(Next root) {
    push(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.taken == top.next.size()) {
        pop();
        continue;
      }
      Next n = top.next[top.taken++];
      push(n);
    }
  }

  std::size_t blocks = 0;
  std::size_t loops = 0;

 private:
  void push(const Next& n) {
    Frame f{{}, 0, n.loop, n.engine};
    if (n.engine) ++walking_[*n.engine];
    if (n.loop) ++loops_here_;
    if (n.block < p_.blocks.size())
      for (const ir::CStmt& s : p_.blocks[n.block]) {
        bool repeats = std::holds_alternative<ir::CStmt::Loop>(s) ||
                       std::holds_alternative<ir::CStmt::While>(s);
        for (std::size_t child : types::children(s)) f.next.push_back(Next{child, repeats, {}});
        // A request walks its engine's routines, unless they are already
        // being walked further up.
        if (const auto* r = std::get_if<ir::CStmt::Request>(&s))
          if (const ir::CConnector* c = connector_of(p_, r->stage.base);
              c && walking_[r->stage.base] == 0)
            routines(*c, r->stage.base, f.next);
      }
    stack_.push_back(std::move(f));
    blocks = std::max(blocks, stack_.size());
    loops = std::max(loops, loops_here_);
  }

  void pop() {
    const Frame& f = stack_.back();
    if (f.engine) --walking_[*f.engine];
    if (f.loop) --loops_here_;
    stack_.pop_back();
  }

  const ir::Program& p_;
  std::vector<Frame> stack_;
  std::vector<std::size_t> walking_;  // per stage: its routines on the path
  std::size_t loops_here_ = 0;
};

}  // namespace

base::Status drawable(const ir::Program& program) {
  Measure m(program);
  m.from(Next{program.session, false, std::nullopt});
  for (std::size_t stage = 0; stage < program.stages.size(); ++stage)
    if (const ir::CConnector* c = connector_of(program, stage)) {
      std::vector<Next> roots;
      routines(*c, stage, roots);
      for (const Next& root : roots) m.from(root);
    }
  if (m.blocks > kMaxBlocks) return base::fail(base::fmt(kTooDeep, m.blocks));
  if (m.loops > kMaxLoops) return base::fail(base::fmt(kTooManyLoops, m.loops));
  return {};
}

}  // namespace deployment
