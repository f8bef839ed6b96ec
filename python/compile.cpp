// razava.compile: a program file or program text, alone or paired with a
// workload, or an IR file, with the caller's settings, to a Program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "arguments.h"
#include "classes.h"
#include "functions.h"
#include "lib/files.h"
#include "lib/kelv.h"

namespace py {

extern const char compile_doc[] =
    "compile(path=None, *, source=None, workload=None, workload_source=None, sets=..., defs=..., "
    "seed=None, horizon=None, warmup=None, arrivals=None, trace=None)\n--\n\n"
    "`compile(path=None, *, source=None, workload=None, workload_source=None,\n"
    "sets={}, defs={}, seed=None, horizon=None, warmup=None, arrivals=None,\n"
    "trace=None)`: a program file or program text to its IR. The deployment\n"
    "runs the workload file `workload`, or the workload text\n"
    "`workload_source`, as `kelv run FILE --workload W`\n"
    "(`docs/design/paired-workload.md`). Source models require `horizon`; settings are supplied\n"
    "here, separately from the model, with the options of `kelv run` (`sets` supply\n"
    "inputs declared with `args.number`, `defs` the bodies of expression definitions, by name).";

PyObject* compile(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // The place of a name in this list is the index of its slot in `a`: `horizon` is the eighth
    // name, so it is read as a[7] below. Moving a name means moving the indices with it, and
    // to_inputs is handed the same vector.
    static const Signature sig{"compile",
                               {"path", "source", "workload", "workload_source", "sets", "defs", "seed",
                                "horizon", "warmup", "arrivals", "trace"},
                               1,
                               0};
    std::vector<PyObject*> a;
    if (!bind(sig, args, kwargs, a)) return nullptr;
    // Converted in the order of the signature; the first fault raises.
    std::optional<std::filesystem::path> path, trace;
    Inputs in;
    // The || stops at the first conversion that fails, and nullptr then passes on the exception
    // already raised. Nothing is compiled before every argument has been converted.
    if (!optional_arg(a[0], "path", to_path, path) || !to_inputs(a, in)) return nullptr;
    lang::Overrides scalars;
    // Read apart from `scalars` because the argument is converted as a 64-bit integer while the
    // override is a size_t. It is copied over below when it was given, and otherwise the override
    // keeps its default.
    std::optional<std::uint64_t> arrivals;
    if (!optional_arg(a[6], "seed", to_u64, scalars.seed) || !optional_arg(a[7], "horizon", to_f64, scalars.horizon) ||
        !optional_arg(a[8], "warmup", to_f64, scalars.warmup) || !optional_arg(a[9], "arrivals", to_u64, arrivals) ||
        !optional_arg(a[10], "trace", to_path, trace))
      return nullptr;
    if (arrivals) scalars.arrivals = static_cast<std::size_t>(*arrivals);
    // The override takes the trace as text. The path itself stays in `trace`, whose presence
    // base_directory asks about further down.
    if (trace) scalars.trace = kelv::show_path(*trace);

    // `scalars` is moved away here, so each scalar setting must be in place before this line.
    auto overrides = overriding(std::move(scalars), in.sets, in.defs);
    if (!overrides) return raise_value(overrides.error());
    auto work = workload(in.workload, in.workload_source);
    if (!work) return raise_value(work.error());
    auto target = deployment("compile", path, in.source);
    if (!target) return raise_value(target.error());
    // Has to come before the compile call, which moves *target away. It also needs to know whether
    // the trace came from the caller, not from the program.
    auto dir = base_directory(*target, *work, trace.has_value());
    auto program = kelv::compile(inputs(std::move(*target), *work, std::move(*overrides), kelv::Purpose::Run));
    if (!program) return raise_value(program.error());
    return new_program(std::move(*program), std::move(dir));
  });
}

}  // namespace py
