"""The code blocks of README.md and docs/**/*.md, run as tests, and the
figures the prose quotes, checked against the runs they come from.

A fenced block is run when its info string marks it. Each marked block, and
each figure check, is one test whose id is the file and the line of its
opening fence (or of its check comment), e.g. `docs/tutorial.md:42`; a
page's tests run in the page's order.

Marks of program text (the words after `kl`; a setting with a blank is
quoted, as `defs.svc="0.002 * n"`):

- `kl deployment NAME [file=F]`: a deployment file's text, named NAME in its
  Markdown file (names are per Markdown file, each given once). It is drawn
  (`razava.draw(source=…)`) with the first workload written for it, or alone
  when there is none, which a deployment with a `server` cannot be.
- `kl workload for=NAME [run[=LABEL]] [file=F] [SETTINGS]`: a workload file's
  text, paired with the deployment NAME of the same Markdown file and
  compiled with `razava.compile(source=…, workload_source=…, SETTINGS)`.
  With `run` the program is also run (`razava.run`); its report is known by
  LABEL, or by NAME when no label is given (each label once per file).
  Without `run` it is only compiled, with a horizon of 60 when none is set.
  A block that runs sets its horizon.
- `kl fails [SETTINGS]`: program text alone that must fail to compile;
  `kl fails workload for=NAME [SETTINGS]`: a workload that must fail to
  compile paired with the deployment NAME; `kl fails deployment with=NAME
  [SETTINGS]`: a deployment that must fail to compile paired with the
  workload written for NAME (there must be exactly one). A horizon of 60
  applies unless one is set; `horizon=none` gives none.
- `kl fragment`: a sketch of syntax, not compiled. Every other block whose
  info string begins with `kl` is a fault of the page: each block of
  program text says what it is.

SETTINGS are the keyword arguments of `razava.compile`: `horizon=`,
`warmup=` (numbers), `seed=`, `arrivals=` (integers), `trace=` (a path),
`sets.X=` (a number, else expression text) and `defs.X=` (body text).

Marks of expected results, each on the block right after the block it is
about:

- `text error`: the whole message (`str` of the ValueError) of the `kl
  fails` block before it, which must have one; or, after a `kl workload`
  block that runs, the message of its run, which must then fail.
- `text output [tol=T]`: what the `python` block before it printed, compared
  exactly, or with every number within T of the printed one (T absolute, or
  relative when it ends in `%`) and the text around the numbers exact.
  Trailing line feeds do not count.

Any other word after `text` is a fault of the page; plain `text` blocks, and
blocks in other languages (`console`, `json`, …), are not run.

Python blocks (`python`) run as written, in document order, in one
namespace per Markdown file, so a page can build on its earlier blocks; the
namespace is the module `__main__` while a block runs (a page's
`if __name__ == "__main__":` runs, and its functions reach processes, which
are forked). `python no-run` marks a block that truly cannot run here: it
is only parsed, and the page says why it cannot run. The Dask example runs
on worker processes of this machine, which the test command installs Dask
for.

Working directory: every block of a Markdown file runs in a directory of its
own that holds a link to each entry of the repository's root (so
`examples/…` reads the bundled examples) and a file for each block of the
page, in any language, whose info string has a word `file=F` (as ```` ```csv
file=recorded.csv ````), holding the block's text; nothing is written into
the repository.

Figures in prose: a figure of a run that the prose quotes follows a check
comment directly, `<!-- check LABEL: EXPR -->12.5`, where LABEL is a run's
label and EXPR a Python expression of its `report` (and `math`); or LABEL is
`python` and EXPR is read in the page's Python namespace as the blocks above
the comment left it. EXPR may run over several lines. The written figure
must equal EXPR to within half a unit of its last written digit, or within
`tol=T` given before the `-->` (`<!-- check LABEL: EXPR tol=T -->`). A page
quotes a run's figure nowhere else: only after a check comment, or in a
checked block (a `text output`).

Beside the blocks: every relative link of these pages reaches a file (and
a heading, for an anchor), and every `docs/…` page that a message, help
line or docstring of `src/` and `python/` names exists, with the heading it
names (`docs/language.md, Engines on devices`).
"""

import bisect
import contextlib
import dataclasses
import io
import math
import multiprocessing
import os
import pathlib
import re
import shlex
import sys
import types

import pytest
import razava

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").rglob("*.md"))

DEFAULT_HORIZON = 60.0

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
CHECK = re.compile(
    r"<!--\s*check\s+(?P<label>[^\s:]+):\s*(?P<expr>.*?)(?:\s+tol=(?P<tol>\S+))?\s*-->"
    r"(?P<after>\s*(?P<figure>[-+]?\d+(?:\.\d+)?)?)", re.S)
NUMBER = re.compile(r"[-+]?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")
SETTINGS = ("horizon", "warmup", "seed", "arrivals", "trace")


@dataclasses.dataclass
class Block:
    page: str          # path from the repository's root
    line: int          # line of the opening fence, from 1
    words: list        # the info string's words
    text: str
    options: dict = dataclasses.field(default_factory=dict)
    flags: set = dataclasses.field(default_factory=set)
    expect: "Block | None" = None    # the `text error` or `text output` after it

    @property
    def where(self):
        return f"{self.page}:{self.line}"


@dataclasses.dataclass
class Check:
    page: str
    line: int
    label: str
    expr: str
    tol: "str | None"
    figure: "str | None"

    @property
    def where(self):
        return f"{self.page}:{self.line}"


class PageFault(Exception):
    """A page's marks that cannot mean anything."""


def fences(text):
    """(line, info, content) of every fenced block, in order."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m or (m.group(2)[0] == "`" and "`" in m.group(3)):
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3).strip()
        close = re.compile(r"^\s*" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$")
        body = []
        j = i + 1
        while j < len(lines) and not close.match(lines[j]):
            line = lines[j]
            strip = len(line) - len(line.lstrip(" "))
            body.append(line[min(indent, strip):])
            j += 1
        yield i + 1, info, "\n".join(body) + "\n", j + 1
        i = j + 1


def positional(words):
    """How many words of a `kl` info string come before its options."""
    kind = words[1] if len(words) > 1 else ""
    if kind == "deployment":
        return 3
    if kind == "fails" and len(words) > 2 and "=" not in words[2]:
        return 3
    return 2


def parse_words(block, skip):
    """Options (`key=value`) and flags of a block's info string after its first `skip` words."""
    for word in block.words[skip:]:
        key, eq, value = word.partition("=")
        if eq:
            block.options[key] = value
        else:
            block.flags.add(key)


@dataclasses.dataclass
class Page:
    path: str
    blocks: list
    checks: list
    faults: list       # (line, message)
    files: list        # (line, name, text) of every block with `file=NAME`


def read_page(path, text):
    """The marked blocks, checks and faults of the page `path` (a name) whose text is `text`."""
    blocks, faults, spans, files = [], [], [], []
    previous = None
    for line, info, content, end in fences(text):
        spans.append((line, end))
        try:
            words = shlex.split(info)
        except ValueError as e:
            faults.append((line, f"the info string `{info}` does not split into words: {e}"))
            previous = None
            continue
        named = [w[5:] for w in words if w.startswith("file=")]
        if named:
            files.append((line, named[0], content))
        if words[:1] != ["kl"]:
            words = [w for w in words if not w.startswith("file=")]
        block = Block(path, line, words, content)
        lang = words[0] if words else ""
        kind = words[1] if len(words) > 1 else ""
        if lang == "kl":
            if kind not in ("deployment", "workload", "fails", "fragment"):
                faults.append((line, f"`{info}`: a block of program text is marked `kl deployment`, "
                                     "`kl workload`, `kl fails` or `kl fragment`"))
            elif kind != "fragment":
                parse_words(block, positional(words))
                blocks.append(block)
        elif lang == "python":
            if words[1:] not in ([], ["no-run"]):
                faults.append((line, f"`{info}`: a Python block is marked `python` or `python no-run`"))
            else:
                blocks.append(block)
        elif lang == "text" and kind:
            if kind not in ("error", "output"):
                faults.append((line, f"`{info}`: a result is marked `text error` or `text output`"))
            else:
                parse_words(block, 2)
                if previous is None:
                    faults.append((line, f"`{info}` follows no block it could be the result of"))
                else:
                    previous.expect = block
        previous = blocks[-1] if blocks and blocks[-1].line == line else None
    starts = [0]
    for piece in text.split("\n")[:-1]:
        starts.append(starts[-1] + len(piece) + 1)
    checks = []
    for m in CHECK.finditer(text):
        line = bisect.bisect_right(starts, m.start())
        if any(a <= line <= b for a, b in spans):
            continue
        # An expression may run over several lines of prose.
        expr = re.sub(r"\s*\n\s*", " ", m.group("expr"))
        checks.append(Check(path, line, m.group("label"), expr, m.group("tol"), m.group("figure")))
    return Page(path, blocks, checks, faults, files)


PAGE_OF = {}


def pages():
    if not PAGE_OF:
        for path in PAGES:
            page = read_page(path.relative_to(ROOT).as_posix(), path.read_text(encoding="utf-8"))
            PAGE_OF[page.path] = page
    return PAGE_OF


def deployments(page):
    out = {}
    for b in page.blocks:
        if b.words[:2] == ["kl", "deployment"]:
            name = b.words[2] if len(b.words) > 2 else None
            if name is None or "=" in name:
                raise PageFault(f"{b.where}: `kl deployment` names its deployment: `kl deployment NAME`")
            if name in out:
                raise PageFault(f"{b.where}: the deployment `{name}` is written twice in this page "
                                f"(first at line {out[name].line})")
            out[name] = b
    return out


def workloads_for(page, name):
    return [b for b in page.blocks if b.words[:2] == ["kl", "workload"] and b.options.get("for") == name]


def run_label(block):
    if "run" in block.flags:
        return block.options.get("for")
    return block.options.get("run")


def runs(page):
    """Label -> the workload block that runs under it."""
    out = {}
    for b in page.blocks:
        if b.words[:2] == ["kl", "workload"] and ("run" in b.flags or "run" in b.options):
            label = run_label(b)
            if label in out:
                raise PageFault(f"{b.where}: the run `{label}` is written twice in this page "
                                f"(first at line {out[label].line}); give one `run=LABEL`")
            if label == "python":
                raise PageFault(f"{b.where}: `python` names the page's Python namespace, not a run")
            out[label] = b
    return out


def settings(block, horizon=DEFAULT_HORIZON):
    """The keyword arguments of `razava.compile` that a block's info string sets."""
    kwargs = {"horizon": horizon}
    sets, defs = {}, {}
    for key, value in block.options.items():
        if key in ("for", "with", "run", "file", "tol"):
            continue
        if key.startswith("sets."):
            try:
                sets[key[5:]] = float(value)
            except ValueError:
                sets[key[5:]] = value
        elif key.startswith("defs."):
            defs[key[5:]] = value
        elif key in ("horizon", "warmup"):
            kwargs[key] = None if value == "none" else float(value)
        elif key in ("seed", "arrivals"):
            kwargs[key] = int(value)
        elif key == "trace":
            kwargs[key] = value
        else:
            raise PageFault(f"{block.where}: `{key}=` is no setting of a program "
                            f"({', '.join(SETTINGS)}, sets.X, defs.X)")
    unknown = block.flags - ({"run"} if block.words[1] == "workload" else set())
    if unknown:
        raise PageFault(f"{block.where}: `{sorted(unknown)[0]}` means nothing in `{' '.join(block.words)}`")
    if sets:
        kwargs["sets"] = sets
    if defs:
        kwargs["defs"] = defs
    return kwargs


# --- the page's working directory --------------------------------------------------------------

WORKDIRS = {}


def workdir(page, tmp_root):
    if page.path not in WORKDIRS:
        here = tmp_root / re.sub(r"[^A-Za-z0-9]+", "-", page.path)
        here.mkdir()
        for entry in ROOT.iterdir():
            if entry.name != ".git":
                (here / entry.name).symlink_to(entry)
        for line, name, text in page.files:
            target = here / name
            if target.is_symlink() or target.exists():
                raise PageFault(f"{page.path}:{line}: `file={name}` is written twice, or clashes "
                                "with the repository's root")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
        WORKDIRS[page.path] = here
    return WORKDIRS[page.path]


@pytest.fixture(scope="session")
def tmp_root(tmp_path_factory):
    return tmp_path_factory.mktemp("pages")


@pytest.fixture
def page_dir(request, tmp_root, monkeypatch):
    def enter(page):
        monkeypatch.chdir(workdir(page, tmp_root))
    return enter


# --- runs and Python namespaces -----------------------------------------------------------------

REPORTS = {}


def compile_workload(page, block):
    deployment = deployments(page).get(block.options.get("for"))
    if deployment is None:
        raise PageFault(f"{block.where}: no `kl deployment {block.options.get('for')}` in this page")
    kwargs = settings(block)
    if run_label(block) is not None and "horizon" not in block.options:
        raise PageFault(f"{block.where}: a workload that runs sets its horizon (`horizon=`)")
    return razava.compile(source=deployment.text, workload_source=block.text, **kwargs)


def report_of(page, label):
    key = (page.path, label)
    if key not in REPORTS:
        block = runs(page).get(label)
        if block is None:
            raise PageFault(f"no run `{label}` in {page.path}")
        if block.expect is not None and block.expect.words[1] == "error":
            raise PageFault(f"{block.where}: the run `{label}` fails, it has no report")
        REPORTS[key] = razava.run(compile_workload(page, block))
    return REPORTS[key]


class Namespace:
    """A page's Python namespace, and how far down the page it has run."""

    def __init__(self, page):
        self.module = types.ModuleType("__main__")
        self.module.__dict__["__builtins__"] = __builtins__
        self.done = 0         # line of the last block run
        self.outputs = {}     # line -> what the block printed
        self.failed = None    # where an earlier block failed

    def run_to(self, page, line):
        """Runs the page's Python blocks up to the one at `line` (included)."""
        for b in page.blocks:
            if b.words[0] != "python" or b.line <= self.done or b.line > line:
                continue
            if self.failed is not None:
                raise PageFault(f"the block at {self.failed} above failed")
            self.done = b.line
            if b.words[1:] == ["no-run"]:
                compile(b.text, b.where, "exec")
                continue
            printed = io.StringIO()
            main = sys.modules["__main__"]
            start = multiprocessing.get_start_method(allow_none=True)
            sys.modules["__main__"] = self.module
            # Processes that the block starts reach the functions it defines by forking.
            multiprocessing.set_start_method("fork", force=True)
            try:
                with contextlib.redirect_stdout(printed):
                    exec(compile(b.text, b.where, "exec"), self.module.__dict__)
            except BaseException:
                self.failed = b.where
                raise
            finally:
                sys.modules["__main__"] = main
                multiprocessing.set_start_method(start, force=True)
            self.outputs[b.line] = printed.getvalue()


NAMESPACES = {}


def namespace(page):
    if page.path not in NAMESPACES:
        NAMESPACES[page.path] = Namespace(page)
    return NAMESPACES[page.path]


# --- comparisons --------------------------------------------------------------------------------

def tolerance(text, written):
    if text is None:
        # Half a unit of the last written digit.
        decimals = len(written.partition(".")[2])
        return 0.5 * 10.0 ** -decimals
    return text


def within(actual, expected, tol):
    """Whether `actual` is `expected` within `tol` (a number, or a text ending in `%`)."""
    if isinstance(tol, str) and tol.endswith("%"):
        bound = abs(expected) * float(tol[:-1]) / 100
    else:
        bound = float(tol)
    return abs(actual - expected) <= bound * (1 + 1e-9) + 1e-300


def same_output(printed, expected, tol):
    """None when `printed` matches `expected`, else why not."""
    printed, expected = printed.rstrip("\n"), expected.rstrip("\n")
    if tol is None:
        return None if printed == expected else "differs"
    p_num, e_num = NUMBER.findall(printed), NUMBER.findall(expected)
    if NUMBER.split(printed) != NUMBER.split(expected) or len(p_num) != len(e_num):
        return "differs beside its numbers"
    for p, e in zip(p_num, e_num):
        if not within(float(p), float(e), tol):
            return f"prints {p} where the page says {e} (tolerance {tol})"
    return None


# --- the tests ----------------------------------------------------------------------------------

def items():
    """A test per fault, block and check, in the order of the page: a check of the page's
    Python namespace sees what the blocks above it made, and no more."""
    out = []
    for page in pages().values():
        tests = [(line, "fault", message) for line, message in page.faults]
        tests += [(b.line, "block", None) for b in page.blocks]
        tests += [(c.line, "check", None) for c in page.checks]
        for line, what, fault in sorted(tests):
            out.append(pytest.param(page.path, what, line, fault, id=f"{page.path}:{line}"))
    return out


def check_kl(page, b):
    kind = b.words[1]
    if kind == "deployment":
        if b.expect is not None:
            raise PageFault(f"{b.where}: a deployment has no result of its own; mark its workload")
        name = b.words[2]
        workload = next(iter(workloads_for(page, name)), None)
        if workload is None:
            razava.draw(source=b.text)
        else:
            kwargs = settings(workload)
            razava.draw(source=b.text, workload_source=workload.text,
                        **{k: v for k, v in kwargs.items() if k in ("sets", "defs")})
        return
    if kind == "workload":
        if b.expect is not None and b.expect.words[1] == "output":
            raise PageFault(f"{b.where}: `text output` follows a `python` block")
        program = compile_workload(page, b)
        if run_label(b) is None:
            if b.expect is not None:
                raise PageFault(f"{b.where}: a workload that is only compiled has no result; "
                                "mark it `run`")
            return
        if b.expect is None:
            report_of(page, run_label(b))
            return
        with pytest.raises(ValueError) as failed:
            razava.run(program)
        assert str(failed.value) == b.expect.text.rstrip("\n")
        return
    # kind == "fails"
    if b.expect is None or b.expect.words[1] != "error":
        raise PageFault(f"{b.where}: a `kl fails` block is followed by the `text error` it fails with")
    target = b.words[2] if len(b.words) > 2 and "=" not in b.words[2] else None
    if target is None:
        sources = {"source": b.text}
    elif target == "workload":
        deployment = deployments(page).get(b.options.get("for"))
        if deployment is None:
            raise PageFault(f"{b.where}: `kl fails workload for=NAME` names a deployment of this page")
        sources = {"source": deployment.text, "workload_source": b.text}
    elif target == "deployment":
        paired = workloads_for(page, b.options.get("with"))
        if len(paired) != 1:
            raise PageFault(f"{b.where}: `kl fails deployment with=NAME` names a deployment of this "
                            "page that has exactly one workload")
        sources = {"source": b.text, "workload_source": paired[0].text}
    else:
        raise PageFault(f"{b.where}: `kl fails {target}` is not a mark; `kl fails`, "
                        "`kl fails workload for=NAME` or `kl fails deployment with=NAME`")
    kwargs = {k: v for k, v in settings(b).items() if v is not None}
    with pytest.raises(ValueError) as failed:
        razava.compile(**sources, **kwargs)
    assert str(failed.value) == b.expect.text.rstrip("\n")


def check_python(page, b):
    ns = namespace(page)
    ns.run_to(page, b.line)
    if b.expect is None:
        return
    if b.expect.words[1] != "output":
        raise PageFault(f"{b.where}: a `python` block is followed by `text output`, not `text error`")
    if b.words[1:] == ["no-run"]:
        raise PageFault(f"{b.where}: a block that does not run prints nothing to compare")
    printed = ns.outputs[b.line]
    why = same_output(printed, b.expect.text, b.expect.options.get("tol"))
    assert why is None, f"{b.where}: the block's output {why}:\n{printed}"


def check_figure(page, c):
    if c.figure is None:
        raise PageFault(f"{c.where}: a check comment stands right before the figure it checks")
    if c.label == "python":
        ns = namespace(page)
        ns.run_to(page, c.line)
        scope = ns.module.__dict__
    else:
        scope = {"report": report_of(page, c.label), "math": math}
    actual = eval(c.expr, scope)
    tol = tolerance(c.tol, c.figure)
    assert within(float(actual), float(c.figure), tol), (
        f"{c.where}: the page says {c.figure}, `{c.expr}` is {actual!r} (tolerance {tol})")


@pytest.mark.parametrize("path, what, line, fault", items())
def test_page(path, what, line, fault, page_dir):
    page = pages()[path]
    page_dir(page)
    if what == "fault":
        pytest.fail(f"{path}:{line}: {fault}", pytrace=False)
    try:
        if what == "check":
            check_figure(page, next(c for c in page.checks if c.line == line))
            return
        b = next(x for x in page.blocks if x.line == line)
        if b.words[0] == "kl":
            check_kl(page, b)
        else:
            check_python(page, b)
    except PageFault as e:
        pytest.fail(str(e), pytrace=False)


# --- links --------------------------------------------------------------------------------------

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a heading gets on a rendered page."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    text = path.read_text(encoding="utf-8")
    outside = re.sub(r"^(\s*)(`{3,}|~{3,}).*?^\s*\2\s*$", "", text, flags=re.M | re.S)
    return {slug(m.group(1)) for m in re.finditer(r"^#+\s+(.*?)\s*#*\s*$", outside, re.M)}


@pytest.mark.parametrize("path", PAGES, ids=[p.relative_to(ROOT).as_posix() for p in PAGES])
def test_links_reach_their_targets(path):
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"^(\s*)(`{3,}|~{3,}).*?^\s*\2\s*$", "", text, flags=re.M | re.S)
    broken = []
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        goal = (path.parent / file).resolve() if file else path
        if not goal.exists():
            broken.append(target)
        elif anchor and goal.suffix == ".md" and anchor not in anchors(goal):
            broken.append(target)
    assert broken == []



# --- the harness on a page of its own ------------------------------------------------------------

FENCE3 = "`" * 3
SAMPLE = """\
# A sample

{f}kl deployment one file=one.kl
fn main() {{
  stage cpu : fifo (1);
  server (n) {{ run cpu (cost(cpu, 0.1 * n)); }}
}}
{f}

{f}kl workload for=one run horizon=100 seed=3
workload {{ arrive poisson (5); send (n: 1); session {{ turn; }} }}
{f}

The mean response is <!-- check one: report.client["response"].mean -->0.149 s,
over <!-- check one: report.client["response"].count -->478 turns.

{f}kl workload for=one run=short horizon=1 arrivals=100
workload {{ arrive poisson (5); send (n: 1); session {{ turn; }} }}
{f}

{f}text error
run: horizon 1 reached before requested arrivals: got 3, requested 100
{f}

{f}kl fails workload for=one
workload {{ arrive poisson (5); session {{ turn; }} }}
{f}

{f}text error
deployment: 3:11: the server takes `n`, and the workload does not send it
3 |   server (n) {{ run cpu (cost(cpu, 0.1 * n)); }}
  |           ^
help: `send (n: …);` in `workload`
{f}

{f}python
import pathlib
half = 0.5
print(pathlib.Path("one.kl").read_text().splitlines()[1], 2 / 3)
{f}

{f}text output tol=0.001
  stage cpu : fifo (1); 0.667
{f}

Half of it is <!-- check python: half * 100 -->50 %.
""".format(f=FENCE3)

SAMPLES = iter(range(1_000_000))


def sample_page(text, tmp_path, monkeypatch):
    page = read_page(f"sample-{next(SAMPLES)}.md", text)
    monkeypatch.chdir(workdir(page, tmp_path))
    return page


def outcomes(page):
    """The line of every block and check of `page`, with None where it passes, else why not."""
    out = {}
    for thing in sorted(page.blocks + page.checks, key=lambda thing: thing.line):
        try:
            if isinstance(thing, Check):
                check_figure(page, thing)
            elif thing.words[0] == "kl":
                check_kl(page, thing)
            else:
                check_python(page, thing)
            out[thing.line] = None
        except (Exception, pytest.fail.Exception) as e:
            out[thing.line] = type(e).__name__
    return out


def test_a_sample_page_passes(tmp_path, monkeypatch):
    page = sample_page(SAMPLE, tmp_path, monkeypatch)
    assert page.faults == []
    assert outcomes(page) == {3: None, 10: None, 14: None, 15: None, 17: None, 25: None,
                              36: None, 46: None}


# Each change to the sample page, and the lines whose tests it fails.
BROKEN = [
    ('0.149 s', '0.148 s', {14}),                     # a figure off by more than its last digit
    ('-->478', '-->477', {15}),
    ('got 3, requested', 'got 4, requested', {17}),   # a run's message
    ('3:11: the server', '3:12: the server', {25}),   # a compile message
    ('help: `send (n: …);`', 'help: `send (n:…);`', {25}),
    ('fifo (1); 0.667', 'fifo (1);  0.667', {36}),    # the text around the numbers is exact
    ('fifo (1); 0.667', 'fifo (1); 0.665', {36}),     # a number beyond its tolerance
    ('half * 100 -->50', 'half * 100 -->49', {46}),
    # A check sees the Python namespace as the blocks above it left it.
    ('The mean response is <!-- check one: report.client["response"].mean -->0.149 s',
     'The mean response is <!-- check python: half -->0.5 s', {14}),
    # A workload that no longer compiles fails its deployment's drawing and the figures of its run.
    ('send (n: 1); session { turn; } }\n```\n\nThe', 'send (m: 1); session { turn; } }\n```\n\nThe',
     {3, 10, 14, 15}),
]


@pytest.mark.parametrize("old, new, lines", BROKEN, ids=[f"{min(b[2])}: {b[1][:20]}" for b in BROKEN])
def test_a_broken_sample_fails_where_it_breaks(old, new, lines, tmp_path, monkeypatch):
    assert SAMPLE.count(old) == 1
    page = sample_page(SAMPLE.replace(old, new), tmp_path, monkeypatch)
    assert {k for k, v in outcomes(page).items() if v is not None} == lines


def test_marks_that_mean_nothing_are_faults():
    page = read_page("marks.md", "\n".join([
        "```kl deploy x", "```",
        "```kl", "```",
        "```python run", "```",
        "Prose.", "```text ouput", "```",
        "```text output", "1", "```",
        "```kl fragment", "a sketch", "```",
        "```text error", "```",
        "```console", "$ ls", "```",
        "```text", "plain", "```",
    ]))
    assert page.faults == [
        (1, "`kl deploy x`: a block of program text is marked `kl deployment`, `kl workload`, "
            "`kl fails` or `kl fragment`"),
        (3, "`kl`: a block of program text is marked `kl deployment`, `kl workload`, `kl fails` "
            "or `kl fragment`"),
        (5, "`python run`: a Python block is marked `python` or `python no-run`"),
        (8, "`text ouput`: a result is marked `text error` or `text output`"),
        (10, "`text output` follows no block it could be the result of"),
        (16, "`text error` follows no block it could be the result of"),
    ]
    assert page.blocks == []


@pytest.mark.parametrize("printed, expected, tol, why", [
    ("a 1.25 b\n", "a 1.25 b", None, None),
    ("a 1.25 b", "a 1.250 b", None, "differs"),
    ("a 1.25 b", "a 1.250 b", "0", None),
    ("a 1.25 b", "a 1.3 b", "0.05", None),
    ("a 1.25 b", "a 1.3 b", "0.04", "prints 1.25 where the page says 1.3 (tolerance 0.04)"),
    ("a 1.25 b", "a 1.3 b", "4%", None),
    ("a 1.25 b", "a 1.3 b", "3%", "prints 1.25 where the page says 1.3 (tolerance 3%)"),
    ("a 1.25 b", "a 1.25 c", "1", "differs beside its numbers"),
    ("a 1.25 b 2", "a 1.25 b", "1", "differs beside its numbers"),
])
def test_printed_output_is_compared_exactly_or_within_its_tolerance(printed, expected, tol, why):
    assert same_output(printed, expected, tol) == why


@pytest.mark.parametrize("figure, tol, inside, outside", [
    ("0.149", None, 0.1495, 0.14951),
    ("478", None, 478.5, 478.51),
    ("12.5", "1", 13.5, 13.51),
    ("200", "1%", 198, 197.9),
])
def test_a_figure_holds_to_its_last_digit_or_its_tolerance(figure, tol, inside, outside):
    bound = tolerance(tol, figure)
    assert within(inside, float(figure), bound)
    assert not within(outside, float(figure), bound)


# --- the pages that messages name ---------------------------------------------------------------

def named_pages():
    """(source file, page, section or None) of every `docs/…` page that a message, help line or
    docstring of the sources names, as `docs/PAGE.md` or `docs/PAGE.md, SECTION`."""
    out = []
    for folder in ("src", "python"):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            # Adjacent string literals are one text.
            text = re.sub(r'"\s*\n\s*"', "", path.read_text(encoding="utf-8"))
            for m in re.finditer(r"docs/([\w/.-]+?\.md)(?:, ([^)`\"\\]+))?", text):
                out.append((path.relative_to(ROOT).as_posix(), m.group(1), m.group(2)))
    return out


def headings(page):
    text = re.sub(r"^(\s*)(`{3,}|~{3,}).*?^\s*\2\s*$", "", page.read_text(encoding="utf-8"),
                  flags=re.M | re.S)
    return {m.group(1) for m in re.finditer(r"^#+\s+(.*?)\s*#*\s*$", text, re.M)}


def test_the_pages_that_messages_name_exist_with_their_sections():
    named = named_pages()
    # The messages name these; a new one is checked as soon as it is written.
    assert {page for _, page, _ in named} >= {
        "language.md", "api/attributes.md", "api/context.md", "design/scheduler-worker.md",
        "design/engine-device.md", "design/paired-workload.md"}
    missing = []
    for source, page, section in named:
        path = ROOT / "docs" / page
        if not path.is_file():
            missing.append(f"{source}: docs/{page}")
        elif section is not None and section not in headings(path):
            missing.append(f"{source}: docs/{page}, {section}")
    assert missing == []
