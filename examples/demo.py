"""A short tour of what razava offers today; it grows with the pipeline."""

import math
import pathlib

import razava

here = pathlib.Path(__file__).parent

print(f"razava {razava.__version__} (IR version {razava.IR_VERSION}, "
      f"report version {razava.REPORT_VERSION})")

# A compiled deployment saved as IR JSON: reading it checks the version and
# validates the whole program; writing it back gives the same text.
text = (here / "deployment.json").read_text()
program = razava.Program.from_json(text)
print(f"deployment.json: a valid program, {len(text.splitlines())} lines of IR;",
      "round trip exact:", program.to_json() == text)

# A run seeded 7 draws its arrivals from this stream: the first five
# exponential interarrival gaps at rate 2 per second.
rng = razava.Rng(7)
gaps = [-math.log(1.0 - rng.random_f64()) / 2.0 for _ in range(5)]
print("first gaps at seed 7:", ", ".join(f"{g:.4f}" for g in gaps))

# A recorded trace of sessions, as a replay reads it.
sessions = razava.read_trace(here / "sessions.csv")
for i, turns in enumerate(sessions):
    print(f"trace session {i}: {len(turns)} turns, first (new, out, think, forced) = {turns[0]}")
