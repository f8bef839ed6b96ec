"""Ctrl-C during a run: a run in the main thread stops with KeyboardInterrupt
and gives back its memory; a run in another thread is not interrupted."""
import json
import pathlib
import signal
import subprocess
import sys
import threading
import time

import razava

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
CHAT = ROOT / "examples" / "chat.json"

# An M/M/1 queue whose every session keeps two samples (its response and an
# observation), so that a run's memory grows as it goes.
MM1 = """
fn main() {
  stage server : fifo (1);
  server { run server (cost(server, ~exp(1))); }
}
"""
MM1_WORKLOAD = """
workload {
  arrive poisson (0.9);
  session { set t0 = now; turn; observe latency = now - t0; }
}
"""

# Twenty services per session: few samples for many events.
BUSY = """
fn main() {
  stage server : fifo (1);
  server { set i = 0; while (i < 20) { run server (cost(server, ~exp(0.045))); set i = i + 1; } }
}
"""
BUSY_WORKLOAD = """
workload {
  arrive poisson (1);
  session { turn; }
}
"""

# Two runs of a model with no end in sight, each stopped by the SIGINT the
# test sends once the child says "running"; then a small program's run.
# Memory is what the C allocator has handed out and not had back, watched
# from a thread while the run goes on.
STOPPED_RUNS = r"""
import ctypes, json, sys, threading, time
import razava

deployment, workload, small = sys.argv[1:4]

class Mallinfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]

mallinfo2 = ctypes.CDLL(None).mallinfo2
mallinfo2.restype = Mallinfo

def in_use():
    m = mallinfo2()
    return m.uordblks + m.hblkhd

endless = razava.compile(source=deployment, workload_source=workload, horizon=1e12)
small = razava.Program.from_json(open(small).read())

def stopped_run():
    most, done = [0], threading.Event()
    def watch():
        while not done.wait(0.005):
            most[0] = max(most[0], in_use())
    watcher = threading.Thread(target=watch)
    before = in_use()
    watcher.start()
    print("running", flush=True)
    try:
        razava.run(endless)
        caught = None
    except KeyboardInterrupt:
        caught = time.monotonic()
    done.set()
    watcher.join()
    return {"caught": caught, "held": most[0] - before, "kept": in_use() - before}

runs = [stopped_run(), stopped_run()]
print(json.dumps({"runs": runs, "small": razava.run(small).json()}), flush=True)
"""

# A run in a thread while the main thread waits for it; the test sends
# SIGINT once the child says "running".
THREAD_RUN = r"""
import json, sys, threading, time
import razava

program = razava.compile(source=sys.argv[1], workload_source=sys.argv[2], horizon=3e5)
result, finished = {}, threading.Event()
def work():
    result["report"] = razava.run(program).json()
    result["ended"] = time.monotonic()
    finished.set()
worker = threading.Thread(target=work)
worker.start()
print("running", flush=True)
# An event rather than `join`, which an interrupt may leave believing the
# thread ended.
try:
    finished.wait()
    main = "not interrupted"
except KeyboardInterrupt:
    main = "KeyboardInterrupt"
    finished.wait()
worker.join()
print(json.dumps({"main": main, **result}), flush=True)
"""

MiB = 1 << 20


# A child started from a background job of a shell without job control
# inherits SIGINT ignored, and Python then leaves it ignored: the child takes
# back the default a user's terminal gives, so that Ctrl-C means the same
# wherever the tests run.
TERMINAL_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def child(code, *args):
    return subprocess.Popen([sys.executable, "-c", TERMINAL_SIGINT + code, *args], stdout=subprocess.PIPE,
                            text=True)


def interrupt(process, times):
    """Sends SIGINT half a second after each "running" line; the last line.
    A child that has not ended a minute on is killed."""
    sent = []
    watchdog = threading.Timer(60, process.kill)
    watchdog.start()
    try:
        for _ in range(times):
            assert process.stdout.readline() == "running\n"
            time.sleep(0.5)
            sent.append(time.monotonic())
            process.send_signal(signal.SIGINT)
        last = process.stdout.readline()
        process.wait()
    finally:
        watchdog.cancel()
        process.kill()
        process.wait()
    assert process.returncode == 0
    return sent, json.loads(last)


def test_ctrl_c_stops_a_run_in_the_main_thread_and_frees_it():
    process = child(STOPPED_RUNS, MM1, MM1_WORKLOAD, str(CHAT))
    sent, got = interrupt(process, 2)
    for at, run in zip(sent, got["runs"]):
        assert run["caught"] is not None
        assert 0 <= run["caught"] - at < 0.5
        # It held memory while it ran, and gave it all back: the second run
        # starts where the first one started, not from its peak.
        assert run["held"] > 4 * MiB
        assert abs(run["kept"]) < MiB
    fresh = subprocess.run(
        [sys.executable, "-c",
         "import razava, sys; print(razava.run(razava.Program.from_json(open(sys.argv[1]).read())).json())",
         str(CHAT)], capture_output=True, text=True, check=True)
    assert got["small"] + "\n" == fresh.stdout


def test_ctrl_c_leaves_a_run_in_another_thread_alone():
    process = child(THREAD_RUN, BUSY, BUSY_WORKLOAD)
    [at], got = interrupt(process, 1)
    assert got["main"] == "KeyboardInterrupt"
    assert got["ended"] > at  # the run was going on when the signal came
    program = razava.compile(source=BUSY, workload_source=BUSY_WORKLOAD, horizon=3e5)
    assert got["report"] == razava.run(program).json()
