"""Runs in Python threads: the same runs of the bundled example, first one
after another in one thread, then spread over 2, 4 and 8 threads, and the
speed-up over one thread. A run releases the interpreter lock, so the
speed-up comes close to the number of threads when as many cores are free;
on a busy machine the cores the process kept busy (CPU time over wall time)
show that the runs still overlap.

    python3 -m pip install . && python3 bench/threads.py [RUNS]
"""
import json
import pathlib
import sys
import threading
import time

import razava

runs = int(sys.argv[1]) if len(sys.argv) > 1 else 32

program = json.loads((pathlib.Path(__file__).resolve().parent.parent / "examples" / "chat.json").read_text())
# Open arrivals over a longer horizon: about 0.1 s of simulation per run.
program.pop("arrivals", None)
program["horizon"] = 200000.0
program = razava.Program.from_json(json.dumps(program))


def work(count, out):
    for _ in range(count):
        out.append(razava.run(program).events)


def timed(threads):
    events, workers = [], []
    for i in range(threads):
        share = runs // threads + (1 if i < runs % threads else 0)
        workers.append(threading.Thread(target=work, args=(share, events)))
    start, cpu = time.perf_counter(), time.process_time()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    wall = time.perf_counter() - start
    return wall, (time.process_time() - cpu) / wall, sum(events)


razava.run(program)  # warm up
one, _, events = timed(1)
print(f"{runs} runs of {events // runs} events each")
print(f"1 thread:  {one:7.3f} s  {events / one / 1e6:6.2f} M events/s")
for threads in (2, 4, 8):
    wall, busy, _ = timed(threads)
    print(f"{threads} threads: {wall:7.3f} s  {events / wall / 1e6:6.2f} M events/s  "
          f"speed-up {one / wall:4.2f} (ideal {threads})  cores busy {busy:4.2f}")
