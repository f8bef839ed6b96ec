"""razava.draw of compiled programs and IR files (program text has a suite
of its own): its arguments, refusals and messages, and its drawings as text,
as SVG documents and as pictures."""

import inspect
import json
import pathlib
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest
import razava

from test_program import ARRIVALS, with_arrival

TESTS = pathlib.Path(__file__).resolve().parent.parent
IR = TESTS / "data" / "ir"
GOLDEN = TESTS / "data" / "view"
EXAMPLES = TESTS.parent / "examples"
BUNDLED = sorted(IR.glob("*.json")) + sorted(EXAMPLES.glob("*.json"))
DRAW = TESTS / "data" / "draw"
# The examples' deployments with the workloads written for them, and the
# drawing fixtures with theirs.
DEPLOYMENTS = [(EXAMPLES / f"{name}.kl", EXAMPLES / "chat-workload.kl") for name in ("aggregated", "disaggregated", "replicas")]
DEPLOYMENTS += [(EXAMPLES / "service.kl", EXAMPLES / "service-workload.kl")]
DEPLOYMENTS += [(p, DRAW / "workload.kl") for p in sorted(DRAW.glob("*.kl")) if p.stem != "workload"]
FORMATS = ["tikz", "svg"]
SVG_NS = "http://www.w3.org/2000/svg"

ARGUMENT_REFUSAL = (
    "a program argument applies to program text, not to IR (an IR's constants are already folded)\n"
    "help: override the program text (.kl) this IR was compiled from"
)
DEF_REFUSAL = (
    "a `def` override applies to program text, not to IR (an IR's definitions are already expanded)\n"
    "help: override the program text (.kl) this IR was compiled from"
)
PAIRED_IR = "--workload pairs a .kl deployment with a workload file; an IR is a whole program already"
NOT_ONE = "draw takes exactly one of a path and a source"


@pytest.fixture
def here(tmp_path, monkeypatch):
    """A scratch current directory holding the workload file `w.kl`."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "w.kl").write_text("workload {}\n", encoding="utf-8")
    return tmp_path


# P: a compiled Program; J: the path of its IR file; W: an existing workload file.
CALLS = [
    ("sets", lambda P, J, W: razava.draw(P, sets={"x": 1}), ValueError, ARGUMENT_REFUSAL),
    ("sets-and-defs", lambda P, J, W: razava.draw(P, sets={"x": 1}, defs={"d": "2"}), ValueError, ARGUMENT_REFUSAL),
    ("sets-text", lambda P, J, W: razava.draw(P, sets={"x": "a + 1"}), ValueError, ARGUMENT_REFUSAL),
    ("sets-bool", lambda P, J, W: razava.draw(P, sets={"x": True}), ValueError, ARGUMENT_REFUSAL),
    ("defs", lambda P, J, W: razava.draw(P, defs={"d": "2"}), ValueError, DEF_REFUSAL),
    ("workload-source", lambda P, J, W: razava.draw(P, workload_source="w"), ValueError,
     "a compiled Program holds its workload already"),
    ("workload", lambda P, J, W: razava.draw(P, workload=W), ValueError,
     "a compiled Program holds its workload already"),
    # The workload is read first, before the program is looked at.
    ("workload-missing", lambda P, J, W: razava.draw(P, workload="missing.kl"), ValueError,
     "cannot read missing.kl: No such file or directory"),
    ("workload-missing-ir", lambda P, J, W: razava.draw(J, workload="missing.kl", sets={"x": 1}), ValueError,
     "cannot read missing.kl: No such file or directory"),
    ("workload-both", lambda P, J, W: razava.draw(P, workload=W, workload_source="w"), ValueError,
     "give the workload as a path or as a source (`workload_source`), not both"),
    ("program-and-source", lambda P, J, W: razava.draw(P, source="x"), ValueError, NOT_ONE),
    ("program-source-workload", lambda P, J, W: razava.draw(P, source="x", workload=W), ValueError, NOT_ONE),
    ("nothing", lambda P, J, W: razava.draw(), ValueError, NOT_ONE),
    ("all-none", lambda P, J, W: razava.draw(None, source=None, workload=None, workload_source=None), ValueError,
     NOT_ONE),
    ("path-and-source", lambda P, J, W: razava.draw(J, source="x"), ValueError, NOT_ONE),
    ("workload-alone", lambda P, J, W: razava.draw(workload=W), ValueError, NOT_ONE),
    ("int", lambda P, J, W: razava.draw(5), TypeError,
     "argument 'path': expected a str, an os.PathLike or a Program, not int"),
    ("bytes", lambda P, J, W: razava.draw(J.encode()), TypeError,
     "argument 'path': expected a str, an os.PathLike or a Program, not bytes"),
    ("format-none", lambda P, J, W: razava.draw(P, format=None), TypeError,
     "argument 'format': 'NoneType' object cannot be converted to 'str'"),
    ("sets-none", lambda P, J, W: razava.draw(P, sets=None), TypeError,
     "argument 'sets': 'NoneType' object cannot be converted to 'dict'"),
    ("defs-none", lambda P, J, W: razava.draw(P, defs=None), TypeError,
     "argument 'defs': 'NoneType' object cannot be converted to 'dict'"),
    ("sets-list", lambda P, J, W: razava.draw(P, sets=[("x", 1)]), TypeError,
     "argument 'sets': 'list' object cannot be converted to 'dict'"),
    ("sets-key", lambda P, J, W: razava.draw(P, sets={1: 1}), TypeError,
     "argument 'sets': 'int' object cannot be converted to 'str'"),
    ("sets-value", lambda P, J, W: razava.draw(P, sets={"x": None}), TypeError,
     "argument 'sets': 'NoneType' object cannot be converted to 'SetValue' (Num: a number, Expr: a str)"),
    ("sets-huge", lambda P, J, W: razava.draw(P, sets={"x": 10**400}), OverflowError,
     "argument 'sets': int too large to convert to float"),
    ("defs-value", lambda P, J, W: razava.draw(P, defs={"d": 2}), TypeError,
     "argument 'defs': 'int' object cannot be converted to 'str'"),
    ("source-kind", lambda P, J, W: razava.draw(source=1), TypeError,
     "argument 'source': 'int' object cannot be converted to 'str'"),
    ("workload-kind", lambda P, J, W: razava.draw(P, workload=1), TypeError,
     "argument 'workload': expected str, bytes or os.PathLike object, not int"),
    # Every argument is converted, in signature order, before anything is read.
    ("order-path-first", lambda P, J, W: razava.draw(5, format=None), TypeError,
     "argument 'path': expected a str, an os.PathLike or a Program, not int"),
    ("order-sets-before-format", lambda P, J, W: razava.draw(P, sets=None, format=None), TypeError,
     "argument 'sets': 'NoneType' object cannot be converted to 'dict'"),
    ("order-format-before-read", lambda P, J, W: razava.draw(P, workload="missing.kl", format=None), TypeError,
     "argument 'format': 'NoneType' object cannot be converted to 'str'"),
    # The format is checked once the program is drawn.
    ("format-case", lambda P, J, W: razava.draw(P, format="SVG"), ValueError, "unknown format `SVG` (tikz, svg)"),
    ("format-png", lambda P, J, W: razava.draw(J, format="png"), ValueError, "unknown format `png` (tikz, svg)"),
    ("format-after-read", lambda P, J, W: razava.draw("missing.json", format="png"), ValueError,
     "cannot read missing.json: No such file or directory"),
    # An IR file is read before its overrides are refused.
    ("ir-missing", lambda P, J, W: razava.draw("missing.json", sets={"x": 1}), ValueError,
     "cannot read missing.json: No such file or directory"),
    ("ir-sets", lambda P, J, W: razava.draw(J, sets={"x": 1}, defs={"d": "2"}), ValueError, ARGUMENT_REFUSAL),
    ("ir-defs", lambda P, J, W: razava.draw(J, defs={"d": "2"}), ValueError, DEF_REFUSAL),
    ("ir-workload-source", lambda P, J, W: razava.draw(J, workload_source="w"), ValueError, PAIRED_IR),
    ("ir-workload", lambda P, J, W: razava.draw(J, workload=W), ValueError, PAIRED_IR),
    ("ir-workload-missing-ir", lambda P, J, W: razava.draw("missing.json", workload=W), ValueError, PAIRED_IR),
    # Binding.
    ("positional", lambda P, J, W: razava.draw(P, "tikz"), TypeError,
     "draw() takes from 0 to 1 positional arguments but 2 were given"),
    ("unknown-keyword", lambda P, J, W: razava.draw(P, seed=1), TypeError,
     "draw() got an unexpected keyword argument 'seed'"),
]


@pytest.mark.parametrize("call, kind, message", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_calls_and_their_exceptions(here, call, kind, message):
    J = str(IR / "replay.json")
    P = razava.Program.from_json((IR / "replay.json").read_text(encoding="utf-8"))
    with pytest.raises(BaseException) as caught:
        call(P, J, str(here / "w.kl"))
    assert type(caught.value) is kind
    assert str(caught.value) == message


def test_signature_and_documentation():
    assert razava.draw.__text_signature__ == (
        '(path=None, *, source=None, workload=None, workload_source=None, sets=..., defs=..., format="tikz")'
    )
    assert str(inspect.signature(razava.draw)) == (
        "(path=None, *, source=None, workload=None, workload_source=None, sets=Ellipsis, defs=Ellipsis, "
        "format='tikz')"
    )
    assert razava.draw.__doc__ == (
        "`draw(path=None, *, source=None, workload=None, workload_source=None,\n"
        'sets={}, defs={}, format="tikz")`: the\n'
        "deployment view, as `kelv draw` prints it: what one request runs\n"
        "(`kelv::view::deployment::request`). `path` may be a compiled\n"
        "`Program`, drawn from its IR as a `.json` file is."
    )


def test_draw_follows_read_trace():
    names = [n for n in vars(razava) if not n.startswith("__") and callable(getattr(razava, n))]
    functions = [n for n in names if not isinstance(getattr(razava, n), type)]
    assert functions == ["compile", "run", "read_trace", "draw"]


@pytest.mark.parametrize("path", BUNDLED, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_bundled_programs_draw_their_goldens(path):
    program = razava.Program.from_json(path.read_text(encoding="utf-8"))
    assert razava.draw(str(path)) == razava.draw(str(path), format="tikz")
    for fmt in FORMATS:
        text = razava.draw(path, format=fmt)
        assert razava.draw(str(path), format=fmt) == text
        assert razava.draw(program, format=fmt) == text
        # Drawn again, the same text.
        assert razava.draw(program, format=fmt) == text
        assert text == (GOLDEN / f"{path.stem}.{fmt}").read_text(encoding="utf-8")


def test_a_program_draws_as_its_ir_file_whatever_its_directory(tmp_path):
    # A program whose trace is relative, and a Program read elsewhere: the
    # drawing depends on the IR alone.
    text = (IR / "replay.json").read_text(encoding="utf-8")
    copy = tmp_path / "copy.json"
    copy.write_text(razava.Program.from_json(text).to_json(), encoding="utf-8")
    for fmt in FORMATS:
        assert razava.draw(copy, format=fmt) == razava.draw(razava.Program.from_json(text), format=fmt)


def test_an_ir_file_is_read_as_from_json_reads_it(here):
    program = json.loads((IR / "replay.json").read_text(encoding="utf-8"))
    program["warmup"] = 900.0
    text = json.dumps(program, indent=2)
    (here / "late.json").write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as from_json:
        razava.Program.from_json(text)
    with pytest.raises(ValueError) as drawn:
        razava.draw("late.json", format="png")
    assert str(drawn.value) == str(from_json.value) == "run: need 0 <= warmup < horizon"
    (here / "latin1.json").write_bytes(b'{"caf\xe9": 1}')
    with pytest.raises(ValueError) as latin1:
        razava.draw("latin1.json")
    assert str(latin1.value) == "cannot read latin1.json: the file is not UTF-8 text"


def nested(depth):
    """replay.json with its run wrapped in `depth` nested branches, each with
    a run of its own on the other way, so that every path lets time pass."""
    program = json.loads((IR / "replay.json").read_text(encoding="utf-8"))
    blocks, sides = program["blocks"], program["sides"]
    run = blocks[3][1]
    inner = run
    for _ in range(depth):
        blocks += [[inner], [run]]
        sides += [["Server"], ["Server"]]
        inner = {"Branch": [{"Num": 1.0}, len(blocks) - 2, len(blocks) - 1]}
    blocks[3][1] = inner
    return json.dumps(program, indent=2)


def test_nesting_beyond_the_views_limit_is_refused_before_the_format(here):
    (here / "deep.json").write_text(nested(300), encoding="utf-8")
    want = "the deployment view follows blocks nested at most 256 deep, and this program nests them 302 deep"
    for call in (lambda: razava.draw("deep.json", format="png"),
                 lambda: razava.draw(razava.Program.from_json(nested(300)))):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == want
    # Within the limit it draws.
    assert razava.draw(razava.Program.from_json(nested(250)), format="svg").startswith("<svg")


def arrival_name(arrival):
    return arrival if isinstance(arrival, str) else next(iter(arrival))


@pytest.mark.parametrize("arrival", ARRIVALS, ids=arrival_name)
def test_every_arrival_process_draws(arrival):
    program = razava.Program.from_json(with_arrival(arrival))
    for fmt in FORMATS:
        assert razava.draw(program, format=fmt)


def drawings(fmt):
    """Every drawing above in one format: the bundled programs, the paired
    deployments and the arrival table."""
    out = [(f"{p.parent.name}/{p.name}", razava.draw(p, format=fmt)) for p in BUNDLED]
    out += [(f"{d.parent.name}/{d.name}", razava.draw(d, workload=w, format=fmt)) for d, w in DEPLOYMENTS]
    for arrival in ARRIVALS:
        out.append((f"arrival {arrival_name(arrival)}", razava.draw(razava.Program.from_json(with_arrival(arrival)), format=fmt)))
    return out


def test_every_svg_is_a_document_in_the_svg_namespace():
    for name, text in drawings("svg"):
        root = ET.fromstring(text)
        assert root.tag == "{%s}svg" % SVG_NS, name
        assert any(e.get("data-role") == "server" for e in root.iter()), name


def test_every_svg_renders_to_a_picture(tmp_path):
    rsvg = shutil.which("rsvg-convert")
    if rsvg is None:
        pytest.skip("rsvg-convert is not on the path (scripts/test.sh installs librsvg2-bin with apt)")
    for i, (name, text) in enumerate(drawings("svg")):
        svg, png = tmp_path / f"{i}.svg", tmp_path / f"{i}.png"
        svg.write_text(text, encoding="utf-8")
        subprocess.run([rsvg, str(svg), "-o", str(png)], check=True, capture_output=True)
        data = png.read_bytes()
        assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 1000, name


def test_every_tikz_compiles_with_latex(tmp_path):
    pdflatex = shutil.which("pdflatex")
    if pdflatex is None:
        pytest.skip("pdflatex is not on the path (the test script does not install TeX)")
    # The golden files too: the layout's own pictures and the renderer's.
    goldens = [(p.name, p.read_text(encoding="utf-8")) for p in sorted(GOLDEN.glob("*.tikz"))]
    for i, (name, text) in enumerate(drawings("tikz") + goldens):
        document = tmp_path / f"d{i}.tex"
        document.write_text(
            "\\documentclass{article}\\usepackage{tikz}\\begin{document}\n" + text + "\n\\end{document}\n",
            encoding="utf-8",
        )
        done = subprocess.run(
            [pdflatex, "-halt-on-error", "-interaction=nonstopmode", document.name],
            cwd=tmp_path, capture_output=True, text=True, errors="replace",
        )
        assert done.returncode == 0, (name, done.stdout[-2000:])
