// razava.draw: the deployment view of a program as TikZ or SVG text, from a
// compiled Program, an IR file or program text.
#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "classes.h"
#include "functions.h"
#include "lib/kelv.h"
#include "view/deployment_layout.h"
#include "view/view.h"

namespace py {

namespace {

constexpr std::string_view kHoldsItsWorkload = "a compiled Program holds its workload already";

// The `path` argument: a Program, tried first, or a path.
struct Drawn {
  std::shared_ptr<const ProgramRecord> program;
  std::optional<std::filesystem::path> path;
};

// A Program, else a str or an os.PathLike; TypeError for any other kind.
std::optional<Drawn> to_drawn(PyObject* obj, const char* param) {
  if (auto program = as_program(obj)) return Drawn{std::move(program), std::nullopt};
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  if (!PyUnicode_Check(obj) && !PyObject_HasAttrString(type, "__fspath__")) {
    raise_type("argument '" + std::string(param) + "': expected a str, an os.PathLike or a Program, not " +
               type_name(Py_TYPE(obj), "?"));
    return std::nullopt;
  }
  auto path = to_path(obj, param);
  if (!path) return std::nullopt;
  return Drawn{nullptr, std::move(*path)};
}

}  // namespace

extern const char draw_doc[] =
    "draw(path=None, *, source=None, workload=None, workload_source=None, sets=..., defs=..., "
    "format=\"tikz\")\n--\n\n"
    "`draw(path=None, *, source=None, workload=None, workload_source=None,\n"
    "sets={}, defs={}, format=\"tikz\")`: the\n"
    "deployment view, as `kelv draw` prints it: what one request runs\n"
    "(`kelv::view::deployment::request`). `path` may be a compiled\n"
    "`Program`, drawn from its IR as a `.json` file is.";

PyObject* draw(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const Signature sig{
        "draw", {"path", "source", "workload", "workload_source", "sets", "defs", "format"}, 1, 0};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    std::optional<Drawn> drawn;
    Inputs in;
    if (!optional_arg(a[0], "path", to_drawn, drawn) || !to_inputs(a, in)) return nullptr;
    // `format` refuses None.
    auto format = a[6] ? to_str(a[6], "format") : std::string("tikz");
    if (!format) return nullptr;

    auto overrides = overriding({}, in.sets, in.defs);
    if (!overrides) return raise_value(overrides.error());
    auto work = workload(in.workload, in.workload_source);
    if (!work) return raise_value(work.error());

    std::optional<ir::Program> owned;
    const ir::Program* program = nullptr;
    if (drawn && drawn->program) {
      // A Program stands for the path, so a source is one too many.
      if (in.source) return raise_value(not_one_deployment("draw"));
      if (*work) return raise_value(std::string(kHoldsItsWorkload));
      if (auto refused = kelv::refuse_text_overrides(*overrides); !refused)
        return raise_value(refused.error());
      // Drawn from its IR alone, as its `.json` file is.
      program = &drawn->program->ir();
    } else {
      auto target = deployment("draw", drawn ? drawn->path : std::nullopt, in.source);
      if (!target) return raise_value(target.error());
      auto loaded = kelv::compile(inputs(std::move(*target), *work, std::move(*overrides), kelv::Purpose::Draw));
      if (!loaded) return raise_value(loaded.error());
      owned = std::move(*loaded);
      program = &*owned;
    }

    auto figure = deployment::figure(*program);
    if (!figure) return raise_value(figure.error());
    auto text = view::render(*figure, *format);
    if (!text) return raise_value(text.error());
    return new_str(*text);
  });
}

}  // namespace py
