"""The bundled examples: every deployment compiles with its workload as files
and as texts to the same IR, which reads back to the same text; compiling
again gives the same text; each runs; and the demo runs to its end."""

import json
import pathlib
import subprocess
import sys

import pytest
import razava

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"


# Each deployment with the workload it is written for.
PAIRS = [
    ("aggregated.kl", "chat-workload.kl"),
    ("replicas.kl", "chat-workload.kl"),
    ("disaggregated.kl", "chat-workload.kl"),
    ("service.kl", "service-workload.kl"),
]


def test_every_program_file_is_paired():
    # A new example is tested once it is listed above.
    named = {name for pair in PAIRS for name in pair}
    assert {p.name for p in EXAMPLES.glob("*.kl")} == named


@pytest.mark.parametrize("deployment, workload", PAIRS, ids=[d for d, _ in PAIRS])
def test_example_compiles_as_files_and_as_texts(deployment, workload):
    dep, wl = EXAMPLES / deployment, EXAMPLES / workload
    text = razava.compile(dep, workload=wl, horizon=60).to_json()
    assert razava.Program.from_json(text).to_json() == text
    # Again, the same text.
    assert razava.compile(dep, workload=wl, horizon=60).to_json() == text
    # The same program given as texts, and each half as text.
    dep_text, wl_text = dep.read_text(encoding="utf-8"), wl.read_text(encoding="utf-8")
    assert razava.compile(source=dep_text, workload_source=wl_text, horizon=60).to_json() == text
    assert razava.compile(dep, workload_source=wl_text, horizon=60).to_json() == text
    assert razava.compile(source=dep_text, workload=wl, horizon=60).to_json() == text
    assert json.loads(text)["horizon"] == 60.0


@pytest.mark.parametrize("deployment, workload", PAIRS, ids=[d for d, _ in PAIRS])
def test_example_runs(deployment, workload):
    program = razava.compile(EXAMPLES / deployment, workload=EXAMPLES / workload, horizon=60)
    report = razava.run(program)
    assert report.arrivals > 0 and report.client["response"].count > 0


def test_a_deployment_alone_compiles():
    # Without a server nothing runs, so nothing may need running either: no
    # stage, pools only.
    text = "fn main() {\n  pool kv[2] { cap 64; block 16; }\n}\n"
    program = razava.compile(source=text, horizon=1)
    assert [p["name"] for p in json.loads(program.to_json())["pools"]] == ["kv", "kv"]
    assert razava.Program.from_json(program.to_json()).to_json() == program.to_json()


def test_service_takes_its_argument():
    dep, wl = EXAMPLES / "service.kl", EXAMPLES / "service-workload.kl"
    stages = json.loads(razava.compile(dep, workload=wl, horizon=1, sets={"workers": 8}).to_json())["stages"]
    assert [s["kind"] for s in stages if s["name"] == "cpu"] == [{"Fifo": 8}]


def test_the_readme_says_what_each_file_is():
    # Each file of examples/ has its row in the README's table.
    readme = (EXAMPLES.parent / "README.md").read_text(encoding="utf-8")
    table = readme[readme.index("\n## Examples\n"):]
    rows = {line.split("`")[1] for line in table.splitlines() if line.startswith("| `")}
    assert rows == {p.name for p in EXAMPLES.iterdir()}


def test_the_demo_runs_to_its_end():
    done = subprocess.run([sys.executable, str(EXAMPLES / "demo.py")], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "run again, the same report: True" in lines
    assert "  aggregated.kl: 15:26: the server takes `answer`, and the workload does not send it" in lines
