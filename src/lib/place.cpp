/*
 * Carries a validation failure of linked IR back to source positions, first in the message's
 * mentions, then for the failure as a whole. Statements are looked up by block and statement
 * number, declarations by name. A lookup that finds nothing is no error: it leaves the mention as
 * it was, or lets `place` go on to its next choice.
 */
#include "lib/place.h"

#include <algorithm>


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
  if (!failure.decl) return std::nullopt;
  // The index counts the program's pools, not the tree's, so the name links the two tables.
  if (const auto* pool = std::get_if<ir::Decl::Pool>(&*failure.decl))
    return pool->index < program.pools.size() ? declared(tree.pools, program.pools[pool->index].name) : std::nullopt;
  const std::size_t stage = std::get<ir::Decl::Stage>(*failure.decl).index;
  return stage < program.stages.size() ? declared(tree.stages, program.stages[stage].name) : std::nullopt;
}

const linker::StmtSpan* statement(Positions positions, std::size_t block, std::size_t stmt) {
  if (block >= positions.size() || stmt >= positions[block].size()) return nullptr;
  return &positions[block][stmt];
}

}  // namespace

diagnostic::Diagnostic place(ir::Invalid failure, const ir::Program& program, const ast::Program& tree,
                             Positions positions) {
  // Assigning `m.at` destroys the Statement that `named` points to, so the lookup has to come
  // first.
  for (diagnostic::Mention& m : failure.message.mentions)
    if (const auto* named = std::get_if<diagnostic::Statement>(&m.at))
      if (const linker::StmtSpan* s = statement(positions, named->first, named->second); s && s->span)
        m.at = *s->span;
  failure.span = declaration(failure, program, tree);
  // A declaration wins over the statement; with neither found, the failure keeps an empty span.
  if (!failure.span && failure.at)
    if (const linker::StmtSpan* s = statement(positions, failure.at->first, failure.at->second))
      failure.span = s->of(failure.subject);
  return failure;
}

}  // namespace kelv
