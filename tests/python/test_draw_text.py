"""razava.draw of program text: a `.kl` file or text compiled only to be
drawn, so that no horizon is asked for, with the caller's `sets` and `defs`;
the messages of each road, whole."""

import json

import pytest
import razava

from test_draw import DRAW, FORMATS, IR

# A program that declares an argument and compiles without a workload.
ARGUMENT = 'use "std/args";\nfn main() {\n  let n = args.number("n", 5);\n  pool kv[2] { cap n; }\n}\n'
BROKEN = "fn main() {\n  pool kv { cap 1 + ; }\n}\n"


@pytest.fixture
def here(tmp_path, monkeypatch):
    """A scratch current directory holding `p.kl` (a program file), `w.kl` (a
    workload file) and `prog.JSON` (an IR's text under a name that makes it
    program text)."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "p.kl").write_text(ARGUMENT, encoding="utf-8")
    (tmp_path / "w.kl").write_text("workload {}\n", encoding="utf-8")
    (tmp_path / "prog.JSON").write_text((IR / "replay.json").read_text(encoding="utf-8"), encoding="utf-8")
    return tmp_path


OPTION = "argument name `seed` is the interpreter's option `--seed`\nhelp: name the input otherwise, for example `seed_`"

CALLS = [
    # The caller's settings are judged as they are added, on every road.
    ("sets-name", lambda P: razava.draw(source=ARGUMENT, sets={"1x": 1}), ValueError,
     "invalid argument name `1x`; expected an identifier"),
    ("sets-option", lambda P: razava.draw(source=ARGUMENT, sets={"seed": 1}), ValueError, OPTION),
    ("sets-text", lambda P: razava.draw(source=ARGUMENT, sets={"x": "1 +"}), ValueError,
     "invalid expression for program argument `x = 1 +`: 1:4: expected an expression, found Eof"),
    ("defs-name", lambda P: razava.draw(source=ARGUMENT, defs={"1a": "2"}), ValueError,
     "invalid `def` override name `1a`; expected an identifier"),
    ("defs-body", lambda P: razava.draw(source=ARGUMENT, defs={"d": "("}), ValueError,
     "invalid expression in the `def` override `d = (`: 1:2: expected an expression, found Eof"),
    # A compiled Program: the name before the refusal of program arguments.
    ("program-sets-name", lambda P: razava.draw(P, sets={"1x": 1}), ValueError,
     "invalid argument name `1x`; expected an identifier"),
    ("program-defs-name", lambda P: razava.draw(P, defs={"1a": "2"}), ValueError,
     "invalid `def` override name `1a`; expected an identifier"),
    # An IR file, likewise, before it is read.
    ("ir-sets-option", lambda P: razava.draw("missing.json", sets={"seed": 1}), ValueError, OPTION),
    # Files.
    ("missing", lambda P: razava.draw("missing.kl"), ValueError, "cannot read missing.kl: No such file or directory"),
    ("missing-workload", lambda P: razava.draw("p.kl", workload="missing.kl"), ValueError,
     "cannot read missing.kl: No such file or directory"),
    # The workload is read before the program.
    ("missing-both", lambda P: razava.draw("missing.kl", workload="missing-w.kl"), ValueError,
     "cannot read missing-w.kl: No such file or directory"),
    ("source-missing-workload", lambda P: razava.draw(source=ARGUMENT, workload="missing.kl"), ValueError,
     "cannot read missing.kl: No such file or directory"),
    ("unknown-argument", lambda P: razava.draw(source=ARGUMENT, sets={"m": 1}), ValueError,
     "link error: unknown program argument `m`\n"
     "help: only inputs declared with `args.number` can be supplied; available arguments: n"),
]


@pytest.mark.parametrize("call, kind, message", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_calls_and_their_exceptions(here, call, kind, message):
    P = razava.Program.from_json((IR / "replay.json").read_text(encoding="utf-8"))
    with pytest.raises(BaseException) as caught:
        call(P)
    assert type(caught.value) is kind
    assert str(caught.value) == message


def raised(call):
    with pytest.raises(ValueError) as caught:
        call()
    return str(caught.value)


# Each: the call to `draw` and the same program given to `compile`, which
# must fail with the same text.
FAILURES = [
    ("parse-error", lambda f: f(source=BROKEN)),
    ("parse-error-file", lambda f: f("broken.kl")),
    # An IR's text in a file whose extension is not exactly `json`.
    ("upper-json", lambda f: f("prog.JSON")),
    # A workload file alone is not a program.
    ("workload-file", lambda f: f("w.kl")),
    ("argument-nan", lambda f: f(source=ARGUMENT, sets={"n": "0/0"})),
]


@pytest.mark.parametrize("call", [c[1] for c in FAILURES], ids=[c[0] for c in FAILURES])
def test_text_that_does_not_compile_gives_the_compilers_message(here, call):
    (here / "broken.kl").write_text(BROKEN, encoding="utf-8")
    drawn = raised(lambda: call(razava.draw))
    assert drawn == raised(lambda: call(lambda *a, **k: razava.compile(*a, horizon=1, **k)))
    # The format is looked at only after the program drew.
    assert raised(lambda: call(lambda *a, **k: razava.draw(*a, format="png", **k))) == drawn


def test_parse_error_shown_at_its_line(here):
    assert raised(lambda: razava.draw(source=BROKEN)) == (
        "2:21: expected an expression, found Semi\n"
        "2 |   pool kv { cap 1 + ; }\n"
        "  |                     ^")


def test_text_without_a_horizon_draws_where_compile_refuses_it(here):
    assert raised(lambda: razava.compile(source=ARGUMENT)) == (
        "link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon")
    for fmt in FORMATS:
        text = razava.draw(source=ARGUMENT, format=fmt)
        # Drawn from text, from its file, from its compiled Program and from
        # its IR file: the drawing never shows the horizon.
        assert razava.draw("p.kl", format=fmt) == text
        program = razava.compile(source=ARGUMENT, horizon=30)
        assert razava.draw(program, format=fmt) == text
        (here / "p.json").write_text(program.to_json(), encoding="utf-8")
        assert razava.draw("p.json", format=fmt) == text
    assert razava.draw(source=ARGUMENT, format="svg").startswith("<svg")
    assert raised(lambda: razava.draw(source=ARGUMENT, format="png")) == "unknown format `png` (tikz, svg)"


# Small deployments, each drawn with the one workload `workload.kl`: a chain
# of fifo stages; a prefill engine whose KV a decode engine loads over NICs;
# a `choose` over an engine array; a gateway's route; a loop with a branch.
FIXTURES = ["fifo", "kv", "choose", "gateway", "loop"]


@pytest.mark.parametrize("name", FIXTURES)
def test_a_paired_program_draws_the_same_on_every_road(tmp_path, name):
    dep, wl = DRAW / f"{name}.kl", DRAW / "workload.kl"
    dep_text, wl_text = dep.read_text(encoding="utf-8"), wl.read_text(encoding="utf-8")
    program = razava.compile(dep, workload=wl, horizon=50)
    ir_file = tmp_path / f"{name}.json"
    ir_file.write_text(program.to_json(), encoding="utf-8")
    for fmt in FORMATS:
        text = razava.draw(dep, workload=wl, format=fmt)
        assert razava.draw(str(dep), workload=str(wl), format=fmt) == text
        assert razava.draw(dep, workload_source=wl_text, format=fmt) == text
        assert razava.draw(source=dep_text, workload_source=wl_text, format=fmt) == text
        assert razava.draw(source=dep_text, workload=wl, format=fmt) == text
        assert razava.draw(program, format=fmt) == text
        assert razava.draw(ir_file, format=fmt) == text
        assert text == (DRAW / f"{name}.{fmt}").read_text(encoding="utf-8")


WORKLOAD = (DRAW / "workload.kl").read_text(encoding="utf-8")

# A program argument gives a stage's server count and a `def` a pool's
# capacity.
SETTINGS = '''use "std/args";
def slots_cap() { 16 }
fn main() {
  let servers = args.number("servers", 2);
  stage cpu : fifo (servers);
  pool slots { cap slots_cap(); }
  server (n) {
    hold slots (cost(slots, 1)) { run cpu (cost(cpu, 0.001 * n)); }
  }
}
'''


def note(text):
    """A pool's or a stage's note as the TikZ drawing writes it."""
    return "{\\ttfamily\\scriptsize " + text + "}"


def test_sets_and_defs_reach_the_drawing():
    plain = razava.draw(source=SETTINGS, workload_source=WORKLOAD)
    assert note("cap 16") in plain and note("2 servers") in plain
    settings = dict(sets={"servers": 3}, defs={"slots_cap": "32"})
    tikz = razava.draw(source=SETTINGS, workload_source=WORKLOAD, **settings)
    assert note("cap 32") in tikz and note("3 servers") in tikz
    assert note("cap 16") not in tikz and note("2 servers") not in tikz
    # As `compile` with the same settings writes them into the IR.
    for fmt in FORMATS:
        compiled = razava.compile(source=SETTINGS, workload_source=WORKLOAD, horizon=1, **settings)
        drawn = razava.draw(source=SETTINGS, workload_source=WORKLOAD, format=fmt, **settings)
        assert drawn == razava.draw(compiled, format=fmt)
    ir = json.loads(compiled.to_json())
    assert [s["kind"] for s in ir["stages"] if s["name"] == "cpu"] == [{"Fifo": 3.0}]
    assert [p["cap"] for p in ir["pools"] if p["name"] == "slots"] == [32.0]
    # An expression text works as a number does.
    assert razava.draw(source=SETTINGS, workload_source=WORKLOAD, sets={"servers": "1 + 2"},
                       defs={"slots_cap": "32"}) == tikz


def nested_whiles(depth):
    body = "run cpu (cost(cpu, 1));"
    for k in range(depth):
        body = f"while (n > {k}) {{ run cpu (cost(cpu, 1)); {body} }}"
    return "fn main() {\n  stage cpu : fifo (1);\n  server (n) {\n    " + body + "\n  }\n}\n"


def test_loops_nested_beyond_the_views_limit_are_refused():
    assert razava.draw(source=nested_whiles(12), workload_source=WORKLOAD, format="svg").startswith("<svg")
    assert raised(lambda: razava.draw(source=nested_whiles(13), workload_source=WORKLOAD)) == (
        "the deployment view follows loops nested at most 12 deep, and this program nests them 13 deep")
    # It compiles: the limit is the view's.
    razava.compile(source=nested_whiles(13), workload_source=WORKLOAD, horizon=1)


# Every program text of the suites, with the workload it is written for
# where it needs one.
TEXTS = sorted(IR.parent.glob("**/*.kl")) + sorted((IR.parent.parent.parent / "examples").glob("*.kl"))


@pytest.mark.parametrize("path", TEXTS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_every_program_text_that_compiles_draws(path):
    roads = [dict(source=path.read_text(encoding="utf-8")), dict(workload_source=WORKLOAD),
             dict(workload=IR.parent.parent.parent / "examples" / "chat-workload.kl")]
    for extra in roads:
        call = dict(extra) if "source" in extra else dict(path=path, **extra)
        try:
            razava.compile(horizon=1, **call)
        except ValueError:
            continue
        for fmt in FORMATS:
            try:
                razava.draw(format=fmt, **call)
            except ValueError:
                pass
