"""A short tour of what razava offers today; it grows with the pipeline."""

import razava

print(f"razava {razava.__version__} (IR version {razava.IR_VERSION}, "
      f"report version {razava.REPORT_VERSION})")

# A run seeded 7 draws its arrivals from this stream: the first five
# exponential interarrival gaps at rate 2 per second.
rng = razava.Rng(7)
import math
gaps = [-math.log(1.0 - rng.random_f64()) / 2.0 for _ in range(5)]
print("first gaps:", ", ".join(f"{g:.4f}" for g in gaps))
