"""The module's whole surface: its contents in order, every class's module,
documentation, getters (in order, with their documentation) and methods
(with their text signatures and documentation), and the functions' texts."""
import inspect
import types

import pytest
import razava

STAGE_GETTERS = [
    ("name", None),
    ("index", "The member's index in a stage array (`rep[1]`), `None` for a single\nstage."),
    ("mean_number", "Time-average jobs present (waiting and in service)."),
    ("utilization", "Fraction of time with at least one job present; on a shared stage,\n"
                    "the time-average capacity its flows carry (`Σ rate / φ`)."),
    ("completed", None),
    ("throughput", None),
    ("mean_wait", None),
    ("mean_service", None),
    ("iterations", "Step stages: iterations run (0 otherwise)."),
    ("prefill_only", "Step stages: the fraction of the measured time an iteration of\n"
                     "prefill only, of decodes only, or of both was running (0 otherwise;\n"
                     "the rest of the time the engine was idle)."),
    ("decode_only", None),
    ("mixed", None),
    ("mean_decodes", "Step stages: time-average decodes in the running iteration (0 while\n"
                     "none runs)."),
    ("mean_decode_batch", "Step stages: the decodes of an iteration that carried any, and its\n"
                          "duration, averaged over such iterations started after warm-up (NaN\n"
                          "otherwise): the batch a decode is in and the step it waits for."),
    ("mean_decode_step", None),
    ("mean_itl", "Step stages: the gaps between a turn's successive tokens (a session's\n"
                 "tokens with the same `turn_no`) that end on this stage after warm-up,\n"
                 "wherever the earlier token was: their mean, and their median and\n"
                 "99th percentile within 0.5 % (NaN without any). A turn's tokens are\n"
                 "its decodes' and its prefills' ends; a prefill's end is the next\n"
                 "token after a decode, or after a preemption on the previous token's\n"
                 "stage, and its gap holds the preemption; otherwise it is the first,\n"
                 "and replaces any before it (a decoder's recompute replaces a\n"
                 "prefiller's dropped token). A turn's gaps add up to its last token\n"
                 "less its first."),
    ("itl_p50", None),
    ("itl_p99", None),
    ("idle_with_work", "Step stages: the run ended with the stage holding residents or a\n"
                       "waiting queue it serves, and its last try at an iteration scheduled\n"
                       "nothing (a body or `serve only` that served and admitted nobody)."),
]

POOL_GETTERS = [
    ("name", None),
    ("index", "The member's index in a pool array (`kvD[1]`), `None` for a single\npool."),
    ("mean_used", None),
    ("mean_cached", None),
    ("mean_queue", None),
    ("mean_holders", None),
    ("mean_wait", None),
    ("admissions", None),
    ("evicted_entries", None),
    ("evicted_units", None),
    ("preemptions", None),
    ("spills", None),
    ("rejected", None),
    ("stuck", "Sessions preempted a second time without progress past their\n"
              "previous preemption: a livelock the run would otherwise hide."),
    ("over_cap", "The run ended with the head of a queue asking this pool for more\n"
                 "than its cap: the queue's pool and what the head asks. A hold whose\n"
                 "units or `reserve` read the deployment's state is not rejected when\n"
                 "it joins the queue, and waits (#364)."),
    ("growing_at_end", "Holds waiting to grow in this pool when the run ends: a growth that\n"
                       "did not fit and that the pool's `preempt` did not make room for\n"
                       "waits, for room another holder may free (#238)."),
    ("growing_stalled", "Every session with an allocation in this pool is one of those\n"
                        "waiting to grow in it: none will free room, so they wait for ever\n"
                        "(a hold around one on the same pool, or holders waiting on each\n"
                        "other)."),
]

RNG_RANGE = ("The generator's uniform range from `low` to `high`, both included, over\n")

# class: (documentation, getters [(name, doc)], methods [(name, text signature, doc)])
SURFACE = {
    "Program": (
        "A compiled program: its IR, and the directory a relative trace is read\n"
        "against (the program file's, as `kelv run` does; none for text).",
        [],
        [
            ("to_json", "($self)", "The IR as JSON (`kelv ir`)."),
            ("from_json", "(s)", "An IR read from JSON; it is validated, and a relative trace in it is\n"
                                 "read against the current directory."),
        ],
    ),
    "Rng": (
        "The generator a run draws from: the library's ChaCha12 generator.\n"
        "A run seeded `s` draws its arrivals from `Rng(s)`.\n"
        "A session's draws come from `substream(s, serial, turn, kind)` of the\n"
        "interpreter, seeded by splitmix64 over the seed mixed alone and then\n"
        "with each of the three.\n"
        "A Python check that reproduces a run's draws, or needs the generator's\n"
        "stream, uses this class rather than a port of it.",
        [],
        [
            ("next_u32", "($self)", None),
            ("next_u64", "($self)", None),
            ("random_f64", "($self)", "The generator's standard double, in [0, 1)."),
            ("range_u32", "($self, low, high)",
             RNG_RANGE + "32-bit unsigned integers (and over sizes below 2^32, which the generator\n"
                         "samples as 32-bit integers)."),
            ("range_u64", "($self, low, high)", RNG_RANGE + "64-bit unsigned integers."),
            ("range_f64", "($self, low, high)", RNG_RANGE + "doubles."),
        ],
    ),
    "Report": (
        "What a run reports: the fields of `kelv run --json`, by the same names\n"
        "(`REPORT_VERSION`), with each observation's samples.",
        [
            ("horizon", None), ("end", None), ("warmup", None), ("seed", None), ("events", None),
            ("arrivals", None), ("ended", None), ("turns", None), ("mean_live", None),
            ("kelv_version", "The kelv that ran (`__version__`), as `kelv run --json` records it."),
            ("observes", "The observations by name, in the program's order."),
            ("client", "What each turn's client saw: `ttft`, `tpot` and `response`, in\n"
                       "that order, whatever the program observes."),
            ("gauges", "The gauges by name, in the program's order."),
            ("claims", "The claims by name, in the program's order."),
            ("stages", "One row per stage (a replicated stage has a row per replica, under\n"
                       "one name)."),
            ("pools", None),
        ],
        [
            ("json", "($self)", "The summary `kelv run --json` prints."),
            ("gauge", "($self, name)", "The gauge `name`, or `None` (`kelv::Report::gauge`)."),
            ("claim", "($self, name)", "The claim `name`, or `None` (`kelv::Report::claim`)."),
            ("observe", "($self, name)", "The observation `name`, or `None` (`kelv::Report::observe`)."),
            ("stage", "($self, name)", "The first stage named `name`, or `None`."),
            ("stages_named", "($self, name)",
             "Every row of the stage `name`: a replicated stage's members, in\nindex order."),
            ("pool", "($self, name)", "The first pool named `name`, or `None`."),
            ("pools_named", "($self, name)",
             "Every row of the pool `name`: a pool array's members, in index\norder."),
        ],
    ),
    "Observe": (
        "One observation, the program's or the client's: its statistics as `kelv\n"
        "run --json` prints them, and its samples as `kelv run --dump` writes\n"
        "them. Each access to `samples`, `times`, `sessions` or `turns` makes a\n"
        "new list: bind it once.",
        [
            ("name", None), ("count", None), ("mean", None),
            ("ci", "Batch-means 95 % half-width (+inf below 40 samples)."),
            ("cv2", None), ("p99", None), ("samples", None), ("times", None),
            ("sessions", None), ("turns", None),
        ],
        [],
    ),
    "Gauge": (
        "One gauge: its statistics as `kelv run --json` prints them, and its\n"
        "change points as `kelv run --dump` writes them (`times`, `values`; each\n"
        "access makes a new list).",
        [
            ("name", None),
            ("mean", "Time average over `[warmup, end]`."),
            ("ci", "Batch-means 95 % half-width over 20 equal windows."),
            ("min", None), ("max", None), ("times", None), ("values", None),
        ],
        [],
    ),
    "Claim": (
        "One claim: what the run found of it, by the names of `kelv run --json`.",
        [
            ("name", None),
            ("kind", "`every_iteration`, `some_iteration` or `at_end`."),
            ("result", "`holds`, `fails`, `witnessed`, `not_witnessed`, `not_evaluated` or\n"
                       "`out_of_scope`."),
            ("checked", "Iterations read (an iteration claim), or 1 when a claim `at end` was."),
            ("failures", None),
            ("first", "The time of the first failure, or of the first witness, or `None`."),
            ("note", "Why the claim was not read, or `None`."),
        ],
        [],
    ),
    "Stage": (None, STAGE_GETTERS, []),
    "Pool": (None, POOL_GETTERS, []),
}


def test_module_contents_in_registration_order():
    names = [n for n in vars(razava) if not n.startswith("__")]
    assert names == list(SURFACE) + ["compile", "run", "read_trace", "draw", "IR_VERSION", "REPORT_VERSION"]


@pytest.mark.parametrize("name", list(SURFACE))
def test_class_surface(name):
    cls = getattr(razava, name)
    doc, getters, methods = SURFACE[name]
    assert cls.__module__ == "razava"
    assert cls.__name__ == name
    assert cls.__doc__ == doc
    members = vars(cls)
    got_getters = [(k, v.__doc__) for k, v in members.items()
                   if isinstance(v, types.GetSetDescriptorType)]
    assert got_getters == getters
    callables = [k for k, v in members.items()
                 if isinstance(v, (types.MethodDescriptorType, staticmethod))]
    assert callables == [m[0] for m in methods]
    for method, signature, method_doc in methods:
        f = getattr(cls, method)
        assert (f.__text_signature__, f.__doc__) == (signature, method_doc), method


@pytest.mark.parametrize("name", [n for n in SURFACE if n != "Rng"])
def test_no_class_but_rng_can_be_constructed(name):
    cls = getattr(razava, name)
    for args, kwargs in [((), {}), ((1,), {}), ((), {"name": "x"})]:
        with pytest.raises(TypeError) as caught:
            cls(*args, **kwargs)
        assert str(caught.value) == f"No constructor defined for {name}"


def test_run_signature_and_documentation():
    assert razava.run.__text_signature__ == "(program)"
    assert str(inspect.signature(razava.run)) == "(program)"
    assert razava.run.__doc__ == (
        "`run(program)`: run it. The run does not hold the GIL, so runs in\n"
        "threads proceed in parallel."
    )
