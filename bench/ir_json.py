"""Reading and writing the IR from Python, against Python's own JSON reader:
`Program.from_json` (the text read and validated; the program is lowered
into the plan a run uses at its first run) beside `json.loads` of the same
text, and `Program.to_json`, for the bundled examples/deployment.json and
for the IR of a generated deployment of N fifo stages, N gauges and a
server of N runs (N = 1,400, a program of about 53,000 tokens). Each figure is the best of a number of
rounds; the goal is from_json at twice the speed of json.loads at least,
and to_json at 400 MB/s.

    python3 -m pip install . && python3 bench/ir_json.py [ROUNDS]
"""
import json
import pathlib
import sys
import time

import razava

rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
root = pathlib.Path(__file__).resolve().parent.parent


def generated(n):
    """The IR of the generated deployment of `n` stages."""
    lines = ["fn main() {"]
    lines += [f"  stage s{i} : fifo (1);" for i in range(n)]
    lines += [f"  gauge g{i} = queue(s{i}) + busy(s{i}) * 2;" for i in range(n)]
    lines.append("  server (prompt) {")
    lines += [f"    run s{i} (cost(s{i}, 0.001 * prompt + {i}));" for i in range(n)]
    lines += ["  }", "}", ""]
    workload = "workload {\n  arrive poisson (1);\n  send (prompt: 100);\n}\n"
    return razava.compile(source="\n".join(lines), workload_source=workload, horizon=100).to_json()


def best(f):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


texts = [
    ("examples/deployment.json", (root / "examples" / "deployment.json").read_text()),
    ("stages N=1400", generated(1400)),
]
print(f"{'IR':<26}{'MB':>7}{'json.loads':>14}{'from_json':>14}{'ratio':>8}{'to_json':>14}")
for name, text in texts:
    mb = len(text.encode()) / 1e6
    loads = best(lambda: json.loads(text))
    program = razava.Program.from_json(text)
    read = best(lambda: razava.Program.from_json(text))
    write = best(program.to_json)
    print(f"{name:<26}{mb:>7.2f}{mb / loads:>9.0f} MB/s{mb / read:>9.0f} MB/s{loads / read:>7.2f}x"
          f"{mb / write:>9.0f} MB/s")
print(f"(best of {rounds}; ratio is json.loads time over from_json time, the goal 2x; to_json's goal 400 MB/s)")
