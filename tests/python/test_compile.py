"""razava.compile: its arguments and their conversion, the roads a program
takes (program text, IR files), the base directory a relative trace is read
against, and the messages, each whole with its exception type."""

import inspect
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
import razava

from test_draw import ARGUMENT_REFUSAL, DEF_REFUSAL, PAIRED_IR

TESTS = pathlib.Path(__file__).resolve().parent.parent
IR = TESTS / "data" / "ir"
TRACE = TESTS / "data" / "trace" / "sessions.csv"

NOT_ONE = "compile takes exactly one of a path and a source"
BOTH_WORKLOADS = "give the workload as a path or as a source (`workload_source`), not both"
NO_HORIZON = "link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon"

# A program without a workload: it runs nothing, and compiles.
EMPTY = "fn main() {}\n"


@pytest.fixture
def here(tmp_path, monkeypatch):
    """A scratch current directory holding `w.kl` (a workload file), `p.kl`
    (a program file) and `p.json` (an IR file)."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "w.kl").write_text("workload {}\n", encoding="utf-8")
    (tmp_path / "p.kl").write_text(EMPTY, encoding="utf-8")
    shutil.copy(IR / "replay.json", tmp_path / "p.json")
    return tmp_path


CALLS = [
    # Exactly one of `path` and `source`.
    ("nothing", lambda: razava.compile(), ValueError, NOT_ONE),
    ("all-none", lambda: razava.compile(None, source=None, workload=None, workload_source=None), ValueError,
     NOT_ONE),
    ("both", lambda: razava.compile("p.kl", source=EMPTY), ValueError, NOT_ONE),
    ("workload-alone", lambda: razava.compile(workload="w.kl"), ValueError, NOT_ONE),
    # Both workload forms, before any file is read.
    ("workloads", lambda: razava.compile("nope.kl", workload="nope-w.kl", workload_source="workload {}"),
     ValueError, BOTH_WORKLOADS),
    # Kinds, in the order of the signature.
    ("sets-none", lambda: razava.compile("p.kl", sets=None), TypeError,
     "argument 'sets': 'NoneType' object cannot be converted to 'dict'"),
    ("defs-none", lambda: razava.compile("p.kl", defs=None), TypeError,
     "argument 'defs': 'NoneType' object cannot be converted to 'dict'"),
    ("sets-list", lambda: razava.compile("p.kl", sets=[("n", 1)]), TypeError,
     "argument 'sets': 'list' object cannot be converted to 'dict'"),
    ("sets-value", lambda: razava.compile("p.kl", sets={"n": [1]}), TypeError,
     "argument 'sets': 'list' object cannot be converted to 'SetValue' (Num: a number, Expr: a str)"),
    ("sets-key", lambda: razava.compile("p.kl", sets={1: 1}), TypeError,
     "argument 'sets': 'int' object cannot be converted to 'str'"),
    ("defs-body", lambda: razava.compile("p.kl", defs={"d": 2}), TypeError,
     "argument 'defs': 'int' object cannot be converted to 'str'"),
    ("seed-negative", lambda: razava.compile("p.kl", seed=-1), OverflowError,
     "argument 'seed': can't convert negative int to unsigned"),
    ("seed-huge", lambda: razava.compile("p.kl", seed=2**64), OverflowError,
     "argument 'seed': int too big to convert"),
    ("seed-float", lambda: razava.compile("p.kl", seed=1.5), TypeError,
     "argument 'seed': 'float' object cannot be interpreted as an integer"),
    ("arrivals-negative", lambda: razava.compile("p.kl", arrivals=-1), OverflowError,
     "argument 'arrivals': can't convert negative int to unsigned"),
    ("horizon-str", lambda: razava.compile("p.kl", horizon="10"), TypeError,
     "argument 'horizon': must be real number, not str"),
    ("trace-int", lambda: razava.compile("p.kl", trace=1), TypeError,
     "argument 'trace': expected str, bytes or os.PathLike object, not int"),
    ("path-int", lambda: razava.compile(1), TypeError,
     "argument 'path': expected str, bytes or os.PathLike object, not int"),
    ("source-int", lambda: razava.compile(source=1), TypeError,
     "argument 'source': 'int' object cannot be converted to 'str'"),
    ("order-path-before-sets", lambda: razava.compile(1, sets=None), TypeError,
     "argument 'path': expected str, bytes or os.PathLike object, not int"),
    ("order-sets-before-seed", lambda: razava.compile("p.kl", sets=None, seed=-1), TypeError,
     "argument 'sets': 'NoneType' object cannot be converted to 'dict'"),
    ("order-kinds-before-files", lambda: razava.compile("nope.kl", trace=1), TypeError,
     "argument 'trace': expected str, bytes or os.PathLike object, not int"),
    # Binding.
    ("positional", lambda: razava.compile("p.kl", EMPTY), TypeError,
     "compile() takes from 0 to 1 positional arguments but 2 were given"),
    ("unknown-keyword", lambda: razava.compile("p.kl", format="svg"), TypeError,
     "compile() got an unexpected keyword argument 'format'"),
    # Program arguments and definitions are judged as they are added, before
    # anything is read.
    ("sets-option", lambda: razava.compile("nope.kl", sets={"seed": 1}), ValueError,
     "argument name `seed` is the interpreter's option `--seed`\nhelp: name the input otherwise, for example `seed_`"),
    ("sets-name", lambda: razava.compile("nope.kl", sets={"1x": 1}), ValueError,
     "invalid argument name `1x`; expected an identifier"),
    ("sets-text", lambda: razava.compile("nope.kl", sets={"x": "1 +"}), ValueError,
     "invalid expression for program argument `x = 1 +`: 1:4: expected an expression, found Eof"),
    ("defs-name", lambda: razava.compile("nope.kl", defs={"1a": "2"}), ValueError,
     "invalid `def` override name `1a`; expected an identifier"),
    ("defs-body-text", lambda: razava.compile("nope.kl", defs={"d": "("}), ValueError,
     "invalid expression in the `def` override `d = (`: 1:2: expected an expression, found Eof"),
    # Files.
    ("missing", lambda: razava.compile("nope.kl"), ValueError, "cannot read nope.kl: No such file or directory"),
    ("missing-workload", lambda: razava.compile("p.kl", workload="nope.kl"), ValueError,
     "cannot read nope.kl: No such file or directory"),
    ("missing-ir", lambda: razava.compile("nope.json"), ValueError, "cannot read nope.json: No such file or directory"),
    # An IR file: the workload is read first, then the pairing refused
    # without reading the IR.
    ("ir-missing-workload", lambda: razava.compile("p.json", workload="nope.kl"), ValueError,
     "cannot read nope.kl: No such file or directory"),
    ("ir-workload", lambda: razava.compile("p.json", workload="w.kl"), ValueError, PAIRED_IR),
    ("missing-ir-workload", lambda: razava.compile("nope.json", workload="w.kl"), ValueError, PAIRED_IR),
    ("ir-workload-source", lambda: razava.compile("p.json", workload_source="workload {}"), ValueError, PAIRED_IR),
    ("ir-sets", lambda: razava.compile("p.json", sets={"n": 1}, defs={"d": "2"}), ValueError, ARGUMENT_REFUSAL),
    ("ir-defs", lambda: razava.compile("p.json", defs={"d": "2"}), ValueError, DEF_REFUSAL),
    ("ir-missing-sets", lambda: razava.compile("nope.json", sets={"n": 1}), ValueError,
     "cannot read nope.json: No such file or directory"),
    # Program text.
    ("no-horizon", lambda: razava.compile(source=EMPTY), ValueError, NO_HORIZON),
    ("no-horizon-file", lambda: razava.compile("p.kl"), ValueError, NO_HORIZON),
    ("upper-json", lambda: razava.compile("P.JSON"), ValueError, "cannot read P.JSON: No such file or directory"),
    ("unknown-argument", lambda: razava.compile(source=EMPTY, horizon=1, sets={"n": 1}), ValueError,
     "link error: unknown program argument `n`\nhelp: only inputs declared with `args.number` can be supplied; "
     "available arguments: (none)"),
]


@pytest.mark.parametrize("call, kind, message", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_calls_and_their_exceptions(here, call, kind, message):
    with pytest.raises(BaseException) as caught:
        call()
    assert type(caught.value) is kind
    assert str(caught.value) == message


def test_signature_and_documentation():
    assert razava.compile.__text_signature__ == (
        "(path=None, *, source=None, workload=None, workload_source=None, sets=..., defs=..., seed=None, "
        "horizon=None, warmup=None, arrivals=None, trace=None)"
    )
    assert str(inspect.signature(razava.compile)) == (
        "(path=None, *, source=None, workload=None, workload_source=None, sets=Ellipsis, defs=Ellipsis, "
        "seed=None, horizon=None, warmup=None, arrivals=None, trace=None)"
    )
    assert razava.compile.__doc__ == (
        "`compile(path=None, *, source=None, workload=None, workload_source=None,\n"
        "sets={}, defs={}, seed=None, horizon=None, warmup=None, arrivals=None,\n"
        "trace=None)`: a program file or program text to its IR. The deployment\n"
        "runs the workload file `workload`, or the workload text\n"
        "`workload_source`, as `kelv run FILE --workload W`\n"
        "(`docs/design/paired-workload.md`). Source models require `horizon`; settings are supplied\n"
        "here, separately from the model, with the options of `kelv run` (`sets` supply\n"
        "inputs declared with `args.number`, `defs` the bodies of expression definitions, by name)."
    )


def refused_at_once(path):
    """What compiling `path` raises, in a process of its own that must end
    within a few seconds: a file read whole must not be waited on."""
    code = ("import razava, sys\n"
            "try:\n    razava.compile(sys.argv[1])\nexcept ValueError as e:\n    print(e, end='')\n")
    done = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_only_regular_utf8_files_are_read(here):
    os.mkfifo("pipe.kl")
    os.mkfifo("pipe.json")
    os.mkdir("dir.kl")
    for path in ["pipe.kl", "pipe.json", "dir.kl", "/dev/zero"]:
        assert refused_at_once(path) == f"cannot read {path}: not a regular file"
    (here / "latin1.kl").write_bytes(b"// caf\xe9\nfn main() {}\n")
    with pytest.raises(ValueError) as caught:
        razava.compile("latin1.kl", horizon=1)
    assert str(caught.value) == "cannot read latin1.kl: the file is not UTF-8 text"
    # A workload is read the same way.
    with pytest.raises(ValueError) as caught:
        razava.compile("p.kl", workload="pipe.kl")
    assert str(caught.value) == "cannot read pipe.kl: not a regular file"


def test_an_ir_file_compiles_as_from_json_reads_it_with_the_scalar_settings(here):
    text = (IR / "replay.json").read_text(encoding="utf-8")
    assert razava.compile("p.json").to_json() == text
    assert razava.compile(pathlib.Path("p.json")).to_json() == text
    got = json.loads(razava.compile("p.json", seed=7, horizon=50, warmup=5, trace="t.csv").to_json())
    want = json.loads(text)
    want.update(seed=7, horizon=50.0, warmup=5.0, trace="t.csv")
    assert got == want
    counted = json.loads(razava.compile(IR / "deployment.json", arrivals=3).to_json())
    assert counted["arrivals"] == 3 and counted["horizon"] == json.loads((IR / "deployment.json").read_text())["horizon"]
    # Validated after the settings are written.
    with pytest.raises(ValueError) as caught:
        razava.compile("p.json", warmup=600)
    assert str(caught.value) == "run: need 0 <= warmup < horizon"
    # None is the same as omitted.
    assert razava.compile("p.json", seed=None, horizon=None, warmup=None, arrivals=None, trace=None).to_json() == text


def test_program_text_compiles_and_reads_back(here):
    program = razava.compile(source=EMPTY, horizon=10)
    assert type(program) is razava.Program
    text = program.to_json()
    assert razava.Program.from_json(text).to_json() == text
    assert razava.compile("p.kl", horizon=10).to_json() == text
    # A `.JSON` file is program text.
    (here / "p.JSON").write_text(EMPTY, encoding="utf-8")
    assert razava.compile("p.JSON", horizon=10).to_json() == text
    assert json.loads(text)["horizon"] == 10.0 and json.loads(text)["seed"] == 1


def base_directory_of(program, here):
    """Where a run of `program` reads its relative trace `traces/chat.csv`:
    "sub" (beside the program or workload file), "cwd", or None when the trace
    is in neither."""
    found = []
    for place, root in [("sub", here / "sub"), ("cwd", here)]:
        (root / "traces").mkdir(exist_ok=True)
        shutil.copy(TRACE, root / "traces" / "chat.csv")
        try:
            razava.run(program)
            found.append(place)
        except ValueError:
            pass
        shutil.rmtree(root / "traces")
    assert len(found) <= 1
    # The trace in both places: the run reads one of them.
    return found[0] if found else None


def test_the_base_directory_of_an_ir_file(here):
    (here / "sub").mkdir()
    shutil.copy(IR / "replay.json", here / "sub" / "replay.json")
    # The program file's directory.
    assert base_directory_of(razava.compile("sub/replay.json"), here) == "sub"
    assert base_directory_of(razava.compile(here / "sub" / "replay.json"), here) == "sub"
    # None when the trace is given, even the same one.
    assert base_directory_of(razava.compile("sub/replay.json", trace="traces/chat.csv"), here) == "cwd"
    # A bare file name: the current directory.
    os.chdir(here / "sub")
    assert base_directory_of(razava.compile("replay.json"), here) == "sub"
    os.chdir(here)
    shutil.copy(IR / "replay.json", here / "replay.json")
    assert base_directory_of(razava.compile("replay.json"), here) == "cwd"


ARGUMENT = 'use "std/args";\nfn main() {\n  let n = args.number("n", 5);\n  pool kv[2] { cap n; }\n}\n'


@pytest.mark.parametrize("value, cap", [(None, 5.0), (True, 1.0), (False, 0.0), (3, 3.0), (2.5, 2.5),
                                        ("2 * 4", 8.0), ("inf", "inf")])
def test_program_arguments_reach_the_program(value, cap):
    sets = {} if value is None else {"n": value}
    program = json.loads(razava.compile(source=ARGUMENT, horizon=1, sets=sets).to_json())
    assert [p["cap"] for p in program["pools"]] == [cap, cap]


def test_program_argument_failures_are_the_linkers():
    with pytest.raises(ValueError) as caught:
        razava.compile(source=ARGUMENT, horizon=1, sets={"n": "0/0"})
    assert str(caught.value) == (
        "link error: the program argument `n`: the value is NaN\n"
        "help: a constant is a number or `inf`; `0/0` and `inf - inf` are not")
    with pytest.raises(ValueError) as caught:
        razava.compile(source=ARGUMENT, horizon=1, sets={"m": 1})
    assert str(caught.value) == (
        "link error: unknown program argument `m`\n"
        "help: only inputs declared with `args.number` can be supplied; available arguments: n")


def test_a_parse_error_shows_its_line():
    with pytest.raises(ValueError) as caught:
        razava.compile(source="fn main() {\n  pool kv { cap 1 + ; }\n}\n", horizon=1)
    assert str(caught.value) == (
        "2:21: expected an expression, found Semi\n"
        "2 |   pool kv { cap 1 + ; }\n"
        "  |                     ^")


DEPLOYMENT = "fn main() {\n  stage cpu : delay;\n  server (n) { run cpu (1); }\n}\n"
WORKLOAD = "workload { arrive poisson (1); send (n: 4); }\n"


def test_user_text_that_looks_like_a_position_is_shown_as_written():
    with pytest.raises(ValueError) as caught:
        razava.compile(source=DEPLOYMENT, workload_source='use "lib at 3:1";' + WORKLOAD, horizon=1)
    assert str(caught.value) == (
        'workload: 1:1: `use "lib at 3:1"`: `use` reads only `std/args`, `std/kvt` and `std/share`; '
        "a file imports no other, so write its definitions in it\n"
        '1 | use "lib at 3:1";' + WORKLOAD.rstrip("\n") + "\n"
        "  | ^")
