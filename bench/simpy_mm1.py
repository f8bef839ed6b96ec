"""The same M/M/1 queue in razava and in SimPy, side by side: Poisson
arrivals at rate 0.9 into one first-come server of exponential service of
mean 1, for the same number of customers. Prints each simulator's events
per second, customers per second, and the ratios of razava's rates to
SimPy's.

A shared machine's cores change speed from minute to minute, so the two
take turns, round after round, each keeping its best round; the time and
the load average are printed with them.

SimPy is installed from PyPI into the running interpreter's environment
when it is missing.

    python3 -m pip install . && python3 bench/simpy_mm1.py [CUSTOMERS [ROUNDS]]
"""
import importlib
import json
import os
import random
import subprocess
import sys
import time

import razava

customers = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
RATE, MEAN = 0.9, 1.0

try:
    simpy = importlib.import_module("simpy")
except ModuleNotFoundError:
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check", "simpy"],
                   check=True)
    simpy = importlib.import_module("simpy")


def razava_program(horizon):
    """One session per customer, of one turn that runs on `server`."""
    attrs = ["cached", "serial", "turn_no", "new", "out", "think", "more", "forced", "computed"]
    value = {"cached", "computed"}
    run = {"Run": {"stage": {"base": 0, "count": 1, "index": None}, "mode": "Plain",
                   "work": {"Cost": [{"Stage": {"base": 0, "count": 1}},
                                     {"Sample": ["Exp", [{"Num": MEAN}]]}]},
                   "growing": None}}
    program = {
        "version": 14, "attrs": attrs,
        "attr_types": ["Value" if a in value else "Size" for a in attrs],
        "sides": [[], [], ["Workload", "Server"]], "observes": [], "pools": [],
        "stages": [{"name": "server", "kind": {"Fifo": 1}}],
        "arrival": {"Poisson": RATE}, "trace": None, "trace_ordered": False,
        "init": 0, "turn": 1, "session": 2, "blocks": [[], [], ["Turn", run]],
        "horizon": horizon, "warmup": 0.0, "seed": 1,
        "slot_cached": 0, "slot_serial": 1, "slot_turn": 2, "slot_new": 3, "slot_out": 4,
        "slot_think": 5, "slot_more": 6, "slot_forced": 7, "slot_computed": 8, "hidden": [],
    }
    return razava.Program.from_json(json.dumps(program))


def run_razava():
    # The horizon that lets about `customers` arrive.
    program = razava_program(customers / RATE)
    start = time.perf_counter()
    report = razava.run(program)
    wall = time.perf_counter() - start
    return wall, report.events, json.loads(report.json())["arrivals"]


class Counting(simpy.Environment):
    """Counts the events processed; used apart from the timed run."""

    def __init__(self):
        super().__init__()
        self.events = 0

    def step(self):
        self.events += 1
        super().step()


def simpy_model(env, count):
    server = simpy.Resource(env, capacity=1)
    rng = random.Random(1)

    def customer():
        with server.request() as turn:
            yield turn
            yield env.timeout(rng.expovariate(1 / MEAN))

    def arrivals():
        for _ in range(count):
            yield env.timeout(rng.expovariate(RATE))
            env.process(customer())

    env.process(arrivals())


def run_simpy(count):
    env = simpy.Environment()
    simpy_model(env, count)
    start = time.perf_counter()
    env.run()
    return time.perf_counter() - start


def count_simpy_events(count):
    counting = Counting()
    simpy_model(counting, count)
    counting.run()
    return counting.events


razava_wall = simpy_wall = float("inf")
for _ in range(rounds):
    wall, razava_events, arrived = run_razava()
    razava_wall = min(razava_wall, wall)
    simpy_wall = min(simpy_wall, run_simpy(arrived))
simpy_events = count_simpy_events(arrived)
razava_rate, simpy_rate = razava_events / razava_wall, simpy_events / simpy_wall
print(f"M/M/1, arrivals at {RATE}, mean service {MEAN}, {arrived} customers")
print(f"SimPy {simpy.__version__}; best of {rounds} rounds each, taken in turn, at "
      f"{time.strftime('%H:%M:%S')} with a load average of {os.getloadavg()[0]:.1f} "
      f"on {os.cpu_count()} cores")
print(f"razava: {razava_events:>10} events in {razava_wall:7.3f} s  {razava_rate / 1e6:7.3f} M events/s  "
      f"{arrived / razava_wall / 1e6:7.3f} M customers/s")
print(f"SimPy:  {simpy_events:>10} events in {simpy_wall:7.3f} s  {simpy_rate / 1e6:7.3f} M events/s  "
      f"{arrived / simpy_wall / 1e6:7.3f} M customers/s")
print(f"ratio (razava / SimPy): {razava_rate / simpy_rate:.1f}x events/s, "
      f"{simpy_wall / razava_wall:.1f}x customers/s")
