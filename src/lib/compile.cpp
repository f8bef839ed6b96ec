#include "lib/compile.h"

#include <span>
#include <utility>

#include "base/format.h"
#include "frontend/link/driver.h"
#include "frontend/paired.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/parser/lists.h"
#include "lib/place.h"

namespace kelv {

namespace {

std::string link_error_text(const lang::LinkError& e) {
  return e.code ? diagnostic::message(*e.code, e.message) : base::fmt("link error: {}", e.message);
}

}  // namespace

std::vector<std::string> overridden(const lang::Overrides& overrides) {
  return parser::names_of(std::span<const ast::NamedExpr>(overrides.sets));
}

base::Result<ir::Program> compile_source(std::string_view text, const lang::Overrides& overrides) {
  auto tree = syntax::parse_with(text, overrides.defs, overridden(overrides));
  if (!tree) {
    const parser::ParseError& e = tree.error();
    if (e.line == 0) return base::fail(e.message);
    return base::fail(diagnostic::Span{e.line, e.col, 1}.render(text, e.message));
  }
  const Renderer render = [text](const std::optional<diagnostic::Span>& span, std::string_view message) {
    return span ? span->render(text, message) : std::string(message);
  };
  return finish(*tree, render, overrides);
}

base::Result<ir::Program> compile_paired(std::string_view deployment, std::string_view workload,
                                         const DisplayNames& names, const lang::Overrides& overrides) {
  const paired::Paired files(std::string(deployment), std::string(workload), names.deployment, names.workload);
  auto tree = syntax::parse_paired(files, overrides.defs, overridden(overrides));
  if (!tree) return base::fail(tree.error());
  const Renderer render = [&files](const std::optional<diagnostic::Span>& span, std::string_view message) {
    return files.render(span, message);
  };
  return finish(*tree, render, overrides);
}

base::Result<ir::Program> finish(const ast::Program& tree, const Renderer& render,
                                 const lang::Overrides& overrides) {
  auto linked = linker::link_located(tree, overrides);
  if (!linked) return base::fail(render(linked.error().span, link_error_text(linked.error())));
  ir::Program& program = linked->program;
  auto valid = program.validate_located();
  if (!valid) {
    Placed placed = place(valid.error(), program, tree, linker::positions(*linked));
    return base::fail(render(placed.span, placed.text));
  }
  return std::move(program);
}

}  // namespace kelv
