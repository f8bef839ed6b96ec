"""A short tour of razava: a model written as a deployment file and a
workload file, compiled, run and summarised; a compile error as users see
it; the same report from a program saved as IR JSON; and drawings."""

import math
import os
import pathlib

import razava

# Files are named as given in messages: read them from their own folder.
os.chdir(pathlib.Path(__file__).resolve().parent)

print(f"razava {razava.__version__} (IR version {razava.IR_VERSION}, "
      f"report version {razava.REPORT_VERSION})")

# One aggregated GPU serving chat sessions: the deployment (`aggregated.kl`)
# says what a request does, the workload (`chat-workload.kl`) how sessions
# arrive and what they send. The settings of a run are given here, apart from
# the model.
program = razava.compile("aggregated.kl", workload="chat-workload.kl", horizon=600, warmup=60)
report = razava.run(program)

def show(x, digits=3):
    return f"{x:.{digits}f}" if math.isfinite(x) else "-"


def name(row):
    return row.name if row.index is None else f"{row.name}[{row.index}]"


print(f"\naggregated.kl with chat-workload.kl, seed {report.seed}: {report.arrivals} sessions arrived, {report.events} events;"
      f" {report.turns} turns measured from t = {show(report.warmup, 0)} s to {show(report.end, 0)} s")


def measures(title, rows):
    print(f"\n{title} (mean ± 95 % half-width, p99)")
    for m in rows:
        if m.count == 0:
            print(f"  {m.name:<18} no samples")
        else:
            print(f"  {m.name:<18} {show(m.mean)} ± {show(m.ci)}   p99 {show(m.p99)}   "
                  f"({m.count} samples)")


measures("what the clients saw, in seconds", report.client.values())
measures("what the program observes", report.observes.values())

print("\ngauges and claims")
for gauge in report.gauges.values():
    print(f"  {gauge.name:<18} mean {show(gauge.mean)} ± {show(gauge.ci)}   "
          f"range {show(gauge.min, 0)} to {show(gauge.max, 0)}")
for claim in report.claims.values():
    print(f"  {claim.name:<18} {claim.result} ({claim.kind})")

print("\nstages              busy   jobs  completed   wait  service")
for stage in report.stages:
    print(f"  {name(stage):<16} {show(stage.utilization, 2):>6} {show(stage.mean_number, 2):>6} "
          f"{stage.completed:>10} {show(stage.mean_wait):>6} {show(stage.mean_service):>8}")

print("\npools               used  cached  admissions  wait")
for pool in report.pools:
    print(f"  {name(pool):<16} {show(pool.mean_used, 1):>6} {show(pool.mean_cached, 1):>7} "
          f"{pool.admissions:>11} {show(pool.mean_wait):>5}")
if not report.pools:
    print("  (this program holds no KV pools)")

# A run is a pure function of the program and its seed.
print("\nrun again, the same report:", razava.run(program).json() == report.json())

# A fault in a program is a ValueError, shown under its source line with a caret,
# in the file that holds it: here a workload that forgets the answer length.
print("\na compile error:")
try:
    razava.compile("aggregated.kl", horizon=600,
                   workload_source="workload { arrive poisson (2); send (prompt: new); session { turn; } }")
except ValueError as error:
    print("  " + str(error).replace("\n", "\n  "))

# A program saved as IR JSON reads back, version-checked and validated, and
# writes the same text again.
text = pathlib.Path("chat.json").read_text()
chat = razava.Program.from_json(text)
print(f"\nchat.json: IR round trip exact: {chat.to_json() == text};",
      f"{razava.run(chat).arrivals} sessions in its run")

# The deployment as one request runs through it, as SVG text to open in a
# browser or TikZ text to paste into a paper; a file draws as its compiled
# Program, and needs no horizon to be drawn.
svg = razava.draw("replicas.kl", workload="chat-workload.kl", format="svg")
tikz = razava.draw(program)
print(f"\nreplicas.kl drawn: {len(svg)} characters of SVG; aggregated.kl: {len(tikz.splitlines())} lines of TikZ,",
      "the same from its files:", razava.draw("aggregated.kl", workload="chat-workload.kl") == tikz)
