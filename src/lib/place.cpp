#include "lib/place.h"

#include <algorithm>

#include "base/format.h"

namespace kelv {

namespace {

// The span of the first declaration named `name`, when it has one.
template <class Decl>
std::optional<diagnostic::Span> declared(const std::vector<Decl>& decls, const std::string& name) {
  auto it = std::find_if(decls.begin(), decls.end(), [&](const Decl& d) { return d.name == name; });
  return it != decls.end() ? it->span : std::nullopt;
}

// The declaration span a failure points at, if any.
std::optional<diagnostic::Span> declaration(const ir::Invalid& failure, const ir::Program& program,
                                            const ast::Program& tree) {
  std::optional<diagnostic::Span> span;
  if (failure.decl) {
    if (const auto* pool = std::get_if<ir::Decl::Pool>(&*failure.decl)) {
      if (pool->index < program.pools.size()) span = declared(tree.pools, program.pools[pool->index].name);
    } else {
      const std::size_t stage = std::get<ir::Decl::Stage>(*failure.decl).index;
      if (stage < program.stages.size()) span = declared(tree.stages, program.stages[stage].name);
    }
  }
  if (span) return span;
  // An unreached stage is found after every other check and names no
  // declaration: it is known by its message.
  std::optional<std::size_t> unreached = program.unreached_stage();
  if (unreached && *unreached < program.stages.size() &&
      program.unreached_message(*unreached) == failure.message)
    return declared(tree.stages, program.stages[*unreached].name);
  return std::nullopt;
}

const linker::StmtSpan* statement(Positions positions, std::size_t block, std::size_t stmt) {
  if (block >= positions.size() || stmt >= positions[block].size()) return nullptr;
  return &positions[block][stmt];
}

}  // namespace

Placed place(const ir::Invalid& failure, const ir::Program& program, const ast::Program& tree,
             Positions positions) {
  Placed out;
  out.text = failure.placed([&](std::size_t block, std::size_t stmt) -> std::optional<std::string> {
    const linker::StmtSpan* s = statement(positions, block, stmt);
    if (!s || !s->span) return std::nullopt;
    return base::fmt("{}:{}", s->span->line, s->span->col);
  });
  out.span = declaration(failure, program, tree);
  if (!out.span && failure.at)
    if (const linker::StmtSpan* s = statement(positions, failure.at->first, failure.at->second))
      out.span = s->of(out.text);
  return out;
}

}  // namespace kelv
