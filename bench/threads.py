"""Runs in Python threads: the same runs of the bundled example, first one
after another in one thread, then spread over 2, 4 and 8 threads, and the
speed-up over one thread. A run releases the interpreter lock, so the
speed-up comes close to the number of threads when as many cores are free.

A shared or virtual machine's cores change speed from minute to minute, so
one timing of each count can mislead by more than the effect measured: the
counts are timed in turn, round after round, and each keeps its best round.
Two more columns tell the machine's noise from the runs' own contention:
the cores the process kept busy (CPU time over wall time) and the CPU time
one run took, on average, in its thread (equal to one thread's when the
runs share nothing that slows them).

    python3 -m pip install . && python3 bench/threads.py [RUNS [ROUNDS]]
"""
import json
import pathlib
import sys
import threading
import time

import razava

runs = int(sys.argv[1]) if len(sys.argv) > 1 else 32
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
counts = (1, 2, 4, 8)

program = json.loads((pathlib.Path(__file__).resolve().parent.parent / "examples" / "chat.json").read_text())
# Open arrivals over a longer horizon: about 0.1 s of simulation per run.
program.pop("arrivals", None)
program["horizon"] = 200000.0
program = razava.Program.from_json(json.dumps(program))


def work(count, events, cpu):
    start = time.thread_time()
    for _ in range(count):
        events.append(razava.run(program).events)
    cpu.append(time.thread_time() - start)


def timed(threads):
    events, cpu, workers = [], [], []
    for i in range(threads):
        share = runs // threads + (1 if i < runs % threads else 0)
        workers.append(threading.Thread(target=work, args=(share, events, cpu)))
    start, process = time.perf_counter(), time.process_time()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    wall = time.perf_counter() - start
    return wall, (time.process_time() - process) / wall, sum(cpu) / runs, sum(events)


razava.run(program)  # warm up
best = {}
for _ in range(rounds):
    for threads in counts:
        result = timed(threads)
        if threads not in best or result[0] < best[threads][0]:
            best[threads] = result
one, _, _, events = best[1]
print(f"{runs} runs of {events // runs} events each, best of {rounds} rounds")
for threads in counts:
    wall, busy, per_run, _ = best[threads]
    line = f"{threads} thread{'s' if threads > 1 else ' '}: {wall:7.3f} s  {events / wall / 1e6:6.2f} M events/s"
    if threads > 1:
        line += f"  speed-up {one / wall:4.2f} (ideal {threads})"
    line += f"  cores busy {busy:4.2f}  CPU per run {per_run * 1e3:6.1f} ms"
    print(line)
