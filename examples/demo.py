"""A short tour of what razava offers today; it grows with the pipeline."""

import math
import pathlib

import razava

here = pathlib.Path(__file__).parent

print(f"razava {razava.__version__} (IR version {razava.IR_VERSION}, "
      f"report version {razava.REPORT_VERSION})")

# A chat service saved as IR JSON: sessions arrive at random, each sends
# turns through a gateway to the GPU with the shorter queue and thinks between
# them. Reading it checks the version and validates the whole program.
program = razava.Program.from_json((here / "chat.json").read_text())
report = razava.run(program)


def show(x, digits=3):
    return f"{x:.{digits}f}" if math.isfinite(x) else "-"


def name(row):
    return row.name if row.index is None else f"{row.name}[{row.index}]"


print(f"\nchat.json, seed {report.seed}: {report.arrivals} sessions arrived, {report.events} events;"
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

# A bigger deployment, with engines and KV pools, reads and writes back exactly.
text = (here / "deployment.json").read_text()
print("deployment.json: a valid program; IR round trip exact:",
      razava.Program.from_json(text).to_json() == text)

# The deployment as one request runs through it, as SVG text to open in a
# browser or TikZ text to paste into a paper; a Program draws as its IR file.
svg = razava.draw(program, format="svg")
tikz = razava.draw(here / "chat.json")
print(f"\nchat.json drawn: {len(svg)} characters of SVG, {len(tikz.splitlines())} lines of TikZ;",
      "the same from the Program and from the file:", razava.draw(program) == tikz)
