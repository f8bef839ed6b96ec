import json
import pathlib

import pytest
import razava

IR = pathlib.Path(__file__).resolve().parent.parent / "data" / "ir"
GOLDEN = ["deployment.json", "sessions.json", "replay.json"]


def golden(name):
    return (IR / name).read_text(encoding="utf-8")


def pretty(obj):
    # The writer's layout, for texts whose numbers Python spells alike.
    return json.dumps(obj, indent=2, ensure_ascii=False)


@pytest.mark.parametrize("name", GOLDEN)
def test_golden_files_read_and_write_back_byte_for_byte(name):
    text = golden(name)
    program = razava.Program.from_json(text)
    assert type(program) is razava.Program
    assert program.to_json() == text
    assert razava.Program.from_json(s=program.to_json()).to_json() == text


# Every arrival process, each written into deployment.json.
ARRIVALS = [
    {"Poisson": 2.5},
    {"Renewal": {"Sample": ["Erlang", [{"Num": 2.0}, {"Num": 0.5}]]}},
    {"Closed": 16},
    {"Batch": 1000},
    {"Sessions": [{"attrs": [[9, 3.0]], "turns": [[[3, 120.0]], []]}, {"attrs": []}]},
    "None",
]


def with_arrival(arrival):
    program = json.loads(golden("deployment.json"))
    program["arrival"] = arrival
    # An arrival count applies only to an open process.
    if not isinstance(arrival, dict) or not ({"Poisson", "Renewal"} & arrival.keys()):
        del program["arrivals"]
    return pretty(program)


@pytest.mark.parametrize("arrival", ARRIVALS)
def test_every_arrival_process(arrival):
    text = with_arrival(arrival)
    assert razava.Program.from_json(text).to_json() == text


def test_what_reads_the_same_is_written_the_same():
    text = golden("replay.json")
    program = json.loads(text)
    # Keys in another order, an unknown key, nulls and empty lists where the
    # writer leaves keys out, a whole number for a plain number.
    variant = {"comment": ["any", {"value": None}]}
    variant.update(reversed(list(program.items())))
    variant.update(arrivals=None, gauges=[], claims=[], registers=[], routes=[], horizon=600)
    assert razava.Program.from_json(json.dumps(variant)).to_json() == text
    # The array form: all 32 values, or the first 28 (arrivals as null).
    deployment = golden("deployment.json")
    assert razava.Program.from_json(json.dumps(list(json.loads(deployment).values()))).to_json() == deployment
    values = list(program.values())
    assert len(values) == 27
    assert razava.Program.from_json(json.dumps(values[:17] + [None] + values[17:])).to_json() == text


def test_the_version_is_checked_first():
    assert_value_error('{"version": 13, "pools": "not a list"}', "IR version 13 (this interpreter reads 14)")
    # In a malformed text the reader's fault wins.
    assert_value_error('{"version": 13, "pools": [,]}', "IR: expected value at line 1 column 27")
    program = json.loads(golden("replay.json"))
    program["version"] = "14"
    assert_value_error(pretty(program), 'IR: invalid type: string "14", expected u32 at line 2 column 17')


def test_reader_faults_carry_the_ir_prefix():
    assert_value_error("", "IR: EOF while parsing a value at line 1 column 0")
    assert_value_error("null", "IR: invalid type: null, expected struct Program at line 1 column 4")
    program = json.loads(golden("replay.json"))
    program["horizon"] = None
    text = pretty(program)
    line = text[: text.index('"horizon"')].count("\n") + 1
    assert_value_error(text, f"IR: invalid type: null, expected f64 at line {line} column 17")
    del program["hidden"]
    program["horizon"] = 600.0
    text = pretty(program)
    assert_value_error(text, f"IR: missing field `hidden` at line {text.count(chr(10)) + 1} column 1")
    assert_value_error(golden("replay.json") + " x", "IR: trailing characters at line 142 column 3")


def test_validation_failures_raise_its_message(tmp_path):
    program = json.loads(golden("deployment.json"))
    hbm = next(p for p in program["pools"] if p["name"] == "hbm")
    hbm["cap"] = 4096.5
    # A name that looks like the place of a statement stays as it is, read
    # or compiled from a file.
    for name in ["hbm", "hbm⟨0.1⟩"]:
        hbm["name"] = name
        message = (
            f"pool `{name}` holds tokens (the `cache` of the hold at block 3, statement 8), and its cap 4096.5 "
            "is not a whole number of them; write the rounding it means: `floor(…)` or `ceil(…)` (#661)"
        )
        assert_value_error(pretty(program), message)
        path = tmp_path / "program.json"
        path.write_text(pretty(program), encoding="utf-8")
        with pytest.raises(ValueError) as caught:
            razava.compile(path)
        assert str(caught.value) == message
    program = json.loads(golden("replay.json"))
    program["attr_types"].pop()
    assert_value_error(pretty(program), "every attribute must have a size, value, or resource cost type")


def assert_value_error(text, message):
    with pytest.raises(ValueError) as caught:
        razava.Program.from_json(text)
    assert str(caught.value) == message


@pytest.mark.parametrize("value", [5, b"{}", None, ["{}"]])
def test_from_json_takes_a_str(value):
    with pytest.raises(TypeError) as caught:
        razava.Program.from_json(value)
    assert str(caught.value) == f"argument 's': '{type(value).__name__}' object cannot be converted to 'str'"


# A str that UTF-8 cannot encode: UnicodeEncodeError cannot be built from a
# message alone, so the prefixed error is its base class, a ValueError too.
@pytest.mark.parametrize("call, message", [
    (lambda: razava.Program.from_json("\ud800"),
     "argument 's': 'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    (lambda: razava.Program.from_json(s='{"version": 14\udfff}'),
     "argument 's': 'utf-8' codec can't encode character '\\udfff' in position 14: surrogates not allowed"),
])
def test_from_json_refuses_an_unencodable_str(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert type(caught.value) is UnicodeError
    assert str(caught.value) == message


def test_from_json_refuses_an_unencodable_keyword():
    with pytest.raises(TypeError) as caught:
        razava.Program.from_json(**{"\ud800": "{}"})
    assert type(caught.value) is TypeError
    assert str(caught.value) == "Program.from_json() got an unexpected keyword argument '\ud800'"


def test_from_json_arguments():
    text = golden("replay.json")
    assert razava.Program.from_json(s=text).to_json() == text
    missing = r"^Program.from_json\(\) missing 1 required positional argument: 's'$"
    with pytest.raises(TypeError, match=missing):
        razava.Program.from_json()
    with pytest.raises(TypeError, match=r"^Program.from_json\(\) got an unexpected keyword argument 'text'$"):
        razava.Program.from_json(text=text)
    surplus = r"^Program.from_json\(\) takes 1 positional argument but 2 were given$"
    with pytest.raises(TypeError, match=surplus):
        razava.Program.from_json(text, text)
    # A static method: reachable from an instance too.
    program = razava.Program.from_json(text)
    assert program.from_json(text).to_json() == text


def test_no_constructor():
    for args, kwargs in [((), {}), (("{}",), {}), ((), {"s": "{}"})]:
        with pytest.raises(TypeError) as caught:
            razava.Program(*args, **kwargs)
        assert str(caught.value) == "No constructor defined for Program"


def test_documentation_and_signatures():
    assert razava.Program.__doc__ == (
        "A compiled program: its IR, and the directory a relative trace is read\n"
        "against (the program file's, as `kelv run` does; none for text)."
    )
    assert razava.Program.to_json.__text_signature__ == "($self)"
    assert razava.Program.to_json.__doc__ == "The IR as JSON (`kelv ir`)."
    assert razava.Program.from_json.__text_signature__ == "(s)"
    assert razava.Program.from_json.__doc__ == (
        "An IR read from JSON; it is validated, and a relative trace in it is\n"
        "read against the current directory."
    )


def test_program_comes_first_among_the_classes():
    classes = [name for name, value in vars(razava).items() if isinstance(value, type) and name[0].isupper()]
    assert classes[:2] == ["Program", "Rng"]


def test_each_read_makes_its_own_program():
    text = golden("sessions.json")
    a, b = razava.Program.from_json(text), razava.Program.from_json(text)
    assert a is not b
    del a
    assert b.to_json() == text
