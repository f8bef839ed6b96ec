import gc
import json
import math
import pathlib
import shutil
import sys
import threading
import time
import types

import pytest
import razava

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
IR = ROOT / "tests" / "data" / "ir"
CHAT = ROOT / "examples" / "chat.json"
TRACE = ROOT / "tests" / "data" / "trace" / "sessions.csv"


def chat(**changes):
    program = json.loads(CHAT.read_text())
    program.update(changes)
    return program


def load(program):
    return razava.Program.from_json(json.dumps(program))


def with_pools():
    # Pools that nothing holds yet still report one row per member.
    def pool(name, index=None):
        row = {"name": name, "cap": 64.0, "block": None, "evict": "Lru", "preempt": "None",
               "queue": None, "spill": None, "admit_via": None}
        if index is not None:
            row["index"] = index
        return row
    return load(chat(pools=[pool("kv", 0), pool("kv", 1), pool("host")]))


def getters(cls):
    return [k for k, v in vars(cls).items() if isinstance(v, types.GetSetDescriptorType)]


def number(x):
    # The summary writes a NaN or an infinity as null.
    return x if not isinstance(x, float) or math.isfinite(x) else None


def row(obj, names):
    return {k: number(getattr(obj, k)) for k in names}


def summary(report):
    """The run summary rebuilt from the getters, in the summary's key order."""
    out = {"kelv_version": report.kelv_version}
    out.update(row(report, ["horizon", "end", "warmup", "seed", "events", "arrivals", "ended",
                            "turns", "mean_live"]))
    for key in ("observes", "client"):
        out[key] = {k: row(o, ["count", "mean", "ci", "cv2", "p99"])
                    for k, o in getattr(report, key).items()}
    out["gauges"] = {k: row(g, ["mean", "ci", "min", "max"]) for k, g in report.gauges.items()}
    if report.claims:
        out["claims"] = [row(c, getters(razava.Claim)) for c in report.claims.values()]
    out["stages"] = [row(s, getters(razava.Stage)) for s in report.stages]
    out["pools"] = []
    for p in report.pools:
        fields = row(p, getters(razava.Pool))
        if p.over_cap is not None:
            fields["over_cap"] = {"queue": p.over_cap[0], "need": p.over_cap[1]}
        out["pools"].append(fields)
    return out


def keys(value):
    """Every key of a JSON value, in order, depth first."""
    if isinstance(value, dict):
        return [(k, keys(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [keys(v) for v in value]
    return None


def replay_here(tmp_path, monkeypatch):
    (tmp_path / "traces").mkdir()
    shutil.copy(TRACE, tmp_path / "traces" / "chat.csv")
    monkeypatch.chdir(tmp_path)
    return razava.Program.from_json((IR / "replay.json").read_text())


@pytest.mark.parametrize("name", ["chat", "pools", "sessions", "replay"])
def test_getters_agree_with_the_summary(name, tmp_path, monkeypatch):
    program = {
        "chat": lambda: load(chat()),
        "pools": with_pools,
        "sessions": lambda: razava.Program.from_json((IR / "sessions.json").read_text()),
        "replay": lambda: replay_here(tmp_path, monkeypatch),
    }[name]()
    report = razava.run(program)
    assert type(report) is razava.Report
    text = report.json()
    got, want = summary(report), json.loads(text)
    assert got == want
    assert keys(got) == keys(want)
    assert report.kelv_version == razava.__version__ == "0.1.7-dev.3"
    assert list(report.client) == ["ttft", "tpot", "response"]
    for o in list(report.observes.values()) + list(report.client.values()):
        n = o.count
        assert [len(o.samples), len(o.times), len(o.sessions), len(o.turns)] == [n] * 4
        assert all(type(v) is float for v in o.samples + o.times)
        assert all(type(v) is int for v in o.sessions + o.turns)
    for g in report.gauges.values():
        assert len(g.times) == len(g.values) and g.times == sorted(g.times)


def test_the_example_reports_what_it_runs():
    report = razava.run(load(chat()))
    assert [(s.name, s.index) for s in report.stages] == [
        ("gateway", None), ("gpu", 0), ("gpu", 1), ("think", None)]
    assert report.pools == []
    turns = report.observes["turns_per_session"]
    assert turns.name == "turns_per_session" and turns.count == report.ended
    response = report.client["response"]
    assert response.name == "response" and response.count > 40 and math.isfinite(response.ci)
    assert report.client["ttft"].count == 0 and math.isnan(report.client["ttft"].mean)
    assert math.isinf(report.client["ttft"].ci)
    claim = report.claim("sessions_are_short")
    assert (claim.kind, claim.result, claim.checked, claim.first, claim.note) == (
        "at_end", "holds", 1, None, None)
    gauge = report.gauge("gpu0_busy")
    assert (gauge.min, gauge.max) == (0.0, 1.0) and set(gauge.values) == {0.0, 1.0}
    assert gauge.mean == pytest.approx(report.stage("gpu").utilization, rel=1e-12)


def test_lookups_by_name():
    report = razava.run(with_pools())
    first, second = report.stages_named("gpu")
    assert (first.index, second.index) == (0, 1)
    assert report.stage("gpu").completed == first.completed != second.completed
    assert [p.index for p in report.pools_named("kv")] == [0, 1]
    assert report.pool("kv").index == 0 and report.pool(name="host").index is None
    assert report.observe("turns_per_session").name == "turns_per_session"
    # The client measures are not the program's observations.
    assert report.observe("ttft") is None and report.observe("response") is None
    for unknown in ["GPU", "gpu ", "", "nothing", "gpu[0]"]:
        assert report.stage(unknown) is None and report.pool(unknown) is None
        assert report.observe(unknown) is None
        assert report.gauge(unknown) is None and report.claim(unknown) is None
        assert report.stages_named(unknown) == [] and report.pools_named(unknown) == []


@pytest.mark.parametrize("method", ["gauge", "claim", "observe", "stage", "stages_named",
                                    "pool", "pools_named"])
def test_lookup_arguments(method):
    report = razava.run(load(chat()))
    lookup = getattr(report, method)
    for wrong, kind in [(1, "int"), (None, "NoneType"), (b"gpu", "bytes")]:
        with pytest.raises(TypeError) as caught:
            lookup(wrong)
        assert str(caught.value) == f"argument 'name': '{kind}' object cannot be converted to 'str'"
    with pytest.raises(TypeError) as caught:
        lookup()
    assert str(caught.value) == f"Report.{method}() missing 1 required positional argument: 'name'"
    with pytest.raises(TypeError) as caught:
        lookup("a", "b")
    assert str(caught.value) == f"Report.{method}() takes 1 positional argument but 2 were given"
    assert lookup(name="nothing") in (None, [])


def test_every_access_makes_new_objects():
    report = razava.run(with_pools())
    a, b = report.observes, report.observes
    assert a is not b and a["turns_per_session"] is not b["turns_per_session"]
    assert a["turns_per_session"].mean == b["turns_per_session"].mean
    turns = report.observe("turns_per_session")
    samples = turns.samples
    samples.clear()
    assert turns.samples and turns.samples is not turns.samples
    assert report.stages is not report.stages and report.stages[0] is not report.stages[0]
    assert report.gauges["gateway_queue"] is not report.gauge("gateway_queue")
    for obj, name in [(report, "horizon"), (turns, "mean"), (report.stages[0], "name"),
                      (report.pools[0], "index"), (report.claim("sessions_are_short"), "note")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, 1)


def test_rows_are_copies_and_views_keep_the_report():
    report = razava.run(with_pools())
    stage, pool = report.stage("gpu"), report.pool("host")
    turns = report.observes["turns_per_session"]
    gauge, claim = report.gauge("gateway_queue"), report.claim("sessions_are_short")
    want = (stage.completed, pool.name, turns.samples, gauge.values, claim.result)
    del report
    gc.collect()
    # Churn the allocator so that freed memory would be reused.
    junk = [razava.run(load(chat(seed=s))) for s in range(3)]
    assert (stage.completed, pool.name, turns.samples, gauge.values, claim.result) == want
    del junk


def test_runs_are_reproducible_alone_and_in_threads():
    program = load(chat())
    alone = [razava.run(program).json() for _ in range(2)]
    assert alone[0] == alone[1]
    # A program is lowered at its first run: the first runs of a new one start
    # in threads at once.
    for shared in (program, load(chat())):
        results = [None] * 4
        def run(i):
            results[i] = razava.run(shared).json()
        threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == [alone[0]] * 4
    assert razava.run(load(chat(seed=8))).json() != alone[0]


def test_a_run_lets_other_threads_go_on():
    # With a switch interval far longer than the run, the main thread can
    # only wake while the worker is inside the run if the run released the lock.
    program = load(chat(arrivals=None, horizon=500000.0))
    started, times = threading.Event(), {}
    def worker():
        started.set()
        razava.run(program)
        times["run ended"] = time.perf_counter()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        t = threading.Thread(target=worker)
        t.start()
        started.wait()
        times["main woke"] = time.perf_counter()
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert times["main woke"] < times["run ended"]


def test_run_errors_are_value_errors_with_the_whole_message(tmp_path, monkeypatch):
    program = chat()
    program["blocks"][3][3]["Run"]["stage"]["index"] = {"Attr": 2}  # turn_no picks the gpu
    with pytest.raises(ValueError) as caught:
        razava.run(load(program))
    assert str(caught.value) == "index `turn_no` is 2: a member of an array of 2 is 0 to 1"

    # A relative trace is read from the current directory.
    monkeypatch.chdir(tmp_path)
    replay = razava.Program.from_json((IR / "replay.json").read_text())
    with pytest.raises(ValueError) as caught:
        razava.run(replay)
    assert str(caught.value) == "cannot read trace traces/chat.csv: No such file or directory"
    (tmp_path / "traces").mkdir()
    (tmp_path / "traces" / "chat.csv").write_text("session,turn,new,out,think\n")
    with pytest.raises(ValueError) as caught:
        razava.run(replay)
    assert str(caught.value) == (
        "trace traces/chat.csv: empty trace\n"
        "help: add a data row using session,turn,new,out,think[,forced]")
    shutil.copy(TRACE, tmp_path / "traces" / "chat.csv")
    absolute = json.loads((IR / "replay.json").read_text())
    absolute["trace"] = str(TRACE)
    assert razava.run(program=replay).json() == razava.run(load(absolute)).json()


def test_run_arguments():
    for wrong, kind in [(None, "NoneType"), ("{}", "str"), (razava.Rng(1), "Rng")]:
        with pytest.raises(TypeError) as caught:
            razava.run(wrong)
        assert str(caught.value) == f"argument 'program': '{kind}' object cannot be converted to 'Program'"
    with pytest.raises(TypeError) as caught:
        razava.run()
    assert str(caught.value) == "run() missing 1 required positional argument: 'program'"
    with pytest.raises(TypeError) as caught:
        razava.run(load(chat()), seed=1)
    assert str(caught.value) == "run() got an unexpected keyword argument 'seed'"
