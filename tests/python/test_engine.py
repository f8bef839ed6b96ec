import json

import razava

BUILTINS = ["cached", "serial", "turn_no", "new", "out", "think", "more", "forced", "computed"]


def num(x):
    return {"Num": float(x)}


def one_request(input_tokens, output_tokens, chunk, worker):
    """One session sends one request to an engine whose iterations last `worker`."""
    engine = {
        "budget": num(1000), "cost": num(worker), "chunk": num(chunk), "granule": None,
        "serve": {"By": []}, "memory": None, "iteration": None, "request": None,
        "connector": None,
    }
    request = {"Request": {"stage": {"base": 0, "count": 1, "index": None},
                           "input": num(input_tokens), "output": num(output_tokens)}}
    program = {
        "version": 14,
        "attrs": BUILTINS,
        "attr_types": ["Value"] + ["Size"] * 7 + ["Value"],
        "sides": [[], [], ["Workload", "Server"]],
        "observes": [], "pools": [],
        "stages": [{"name": "gpu", "kind": {"Step": engine}}],
        "arrival": {"Poisson": 1.0}, "trace": None, "trace_ordered": False,
        "init": 0, "turn": 1, "session": 2,
        "blocks": [[], [], ["Turn", request]],
        "horizon": 100.0, "warmup": 0.0, "seed": 1, "arrivals": 1,
        "hidden": [], "gauges": [], "claims": [], "registers": [], "routes": [],
    }
    for i, name in enumerate(BUILTINS):
        program["slot_" + ("turn" if name == "turn_no" else name)] = i
    return razava.Program.from_json(json.dumps(program))


def test_the_stage_row_shows_the_engines_iterations():
    # 10 input tokens in chunks of 4: three prefill iterations, whose last
    # end is the first token, then three decode iterations for the others.
    report = razava.run(one_request(10, 4, 4, 0.25))
    gpu = report.stage("gpu")
    assert (gpu.iterations, gpu.completed) == (6, 2)
    assert (gpu.prefill_only, gpu.decode_only, gpu.mixed) == (0.5, 0.5, 0.0)
    assert gpu.mean_decodes == 0.5
    assert (gpu.mean_decode_batch, gpu.mean_decode_step) == (1.0, 0.25)
    assert (gpu.mean_itl, gpu.itl_p50, gpu.itl_p99) == (0.25, 0.25, 0.25)
    assert gpu.idle_with_work is False
    measures = {name: list(m.samples) for name, m in report.client.items()}
    assert measures == {"ttft": [0.75], "tpot": [0.25], "response": [1.5]}


def test_the_iteration_trace_goes_to_standard_error(monkeypatch, capfd):
    program = one_request(3, 2, 0, 0.5)
    monkeypatch.setenv("KELV_TRACE_ITER", "")
    razava.run(program)
    assert capfd.readouterr().err == ("ITER 0.0000 0:1:p3 | used 0 cached 0\n"
                                      "ITER 0.5000 0:1:d1 | used 0 cached 0\n")
    monkeypatch.delenv("KELV_TRACE_ITER")
    razava.run(program)
    assert capfd.readouterr().err == ""
