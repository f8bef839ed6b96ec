/*
 * Takes program text through parsing, linking and validation, and returns at the first step that
 * fails. The two entry points differ in how they build the sources and parse; both then pass the
 * tree to `finish`. The sources are made before parsing, so that even a parse error can be
 * rendered over them.
 */
#include "lib/compile.h"

#include <span>
#include <utility>

#include "frontend/link/driver.h"
#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/checker/lists.h"
#include "lib/place.h"

namespace kelv {

std::vector<std::string> overridden(const lang::Overrides& overrides) {
  return checker::names_of(std::span<const ast::NamedExpr>(overrides.sets));
}

base::Result<ir::Program> compile_source(std::string_view text, const lang::Overrides& overrides) {
  const diagnostic::Sources sources(text);
  auto tree = syntax::parse_with(text, overrides.defs, overridden(overrides));
  if (!tree) return base::fail(sources.render(tree.error()));
  return finish(*tree, sources, overrides);
}

base::Result<ir::Program> compile_paired(std::string_view deployment, std::string_view workload,
                                         const DisplayNames& names, const lang::Overrides& overrides) {
  const paired::Paired files(std::string(deployment), std::string(workload), names.deployment, names.workload);
  const diagnostic::Sources sources = files.sources();
  auto tree = syntax::parse_paired(files, overrides.defs, overridden(overrides));
  if (!tree) return base::fail(sources.render(tree.error()));
  return finish(*tree, sources, overrides);
}

base::Result<ir::Program> finish(const ast::Program& tree, const diagnostic::Sources& sources,
                                 const lang::Overrides& overrides) {
  auto linked = linker::link_located(tree, overrides);
  if (!linked) return base::fail(sources.render(linked.error()));
  ir::Program& program = linked->program;
  auto valid = program.validate_located();
  // The validator knows only the linked program, so the tree and the linker's positions are needed
  // to find the text its failure is about.
  if (!valid) return base::fail(sources.render(place(valid.error(), program, tree, linker::positions(*linked))));
  // `program` is a reference into `linked`, so without the move the return would copy it.
  return std::move(program);
}

}  // namespace kelv
