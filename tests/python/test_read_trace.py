import inspect
import math
import os
import pathlib

import pytest
import razava

TRACES = pathlib.Path(__file__).resolve().parent.parent / "data" / "trace"

EMPTY = "empty trace\nhelp: add a data row using session,turn,new,out,think[,forced]"


def test_returns_sessions_as_lists_of_float_tuples():
    sessions = razava.read_trace(str(TRACES / "sessions.csv"))
    assert sessions == [
        [(120.0, 40.0, 2.5, 0.0), (30.0, 80.0, 0.0, 1.0)],
        [(64.0, 16.0, -1.0, 0.0)],
    ]
    assert type(sessions) is list and all(type(s) is list for s in sessions)
    for turn in (t for s in sessions for t in s):
        assert type(turn) is tuple and all(type(v) is float for v in turn)


def test_takes_path_like_and_keyword():
    want = razava.read_trace(str(TRACES / "sessions.csv"))
    assert razava.read_trace(TRACES / "sessions.csv") == want
    assert razava.read_trace(path=TRACES / "sessions.csv") == want


def test_relative_path_reads_from_current_directory(monkeypatch):
    monkeypatch.chdir(TRACES)
    assert len(razava.read_trace("sessions.csv")) == 2


def test_non_finite_values_pass_through(tmp_path):
    p = tmp_path / "t.csv"
    p.write_text("1,0,-0,5,inf,nan\n")
    [[(new, out, think, forced)]] = razava.read_trace(p)
    assert new == 0 and math.copysign(1, new) == -1
    assert out == 5 and think == math.inf and math.isnan(forced)


def test_header_only_file_names_the_file():
    path = str(TRACES / "header_only.csv")
    with pytest.raises(ValueError) as e:
        razava.read_trace(path)
    assert str(e.value) == f"trace {path}: {EMPTY}"


def test_reader_messages_pass_through(tmp_path):
    p = tmp_path / "bad.csv"
    p.write_text("session,turn,new,out,think\n\n1,0,10.5,5,0.5\n")
    with pytest.raises(ValueError) as e:
        razava.read_trace(p)
    assert str(e.value) == (
        f"trace {p}: line 3: column 3 (new): `10.5` is not a whole number of tokens\n"
        "help: a token count is a whole number (#661)"
    )


def test_missing_file(tmp_path):
    path = str(tmp_path / "missing.csv")
    with pytest.raises(ValueError) as e:
        razava.read_trace(path)
    assert str(e.value) == f"cannot read trace {path}: No such file or directory"


def test_file_names_that_are_not_utf8(tmp_path):
    # Such a name opens by its own bytes, given as bytes or as the str that
    # os.fsdecode makes of them; messages show each bad byte as U+FFFD.
    name = os.fsencode(tmp_path) + b"/caf\xe9.csv"
    with open(name, "wb") as f:
        f.write(b"1,0,7,3,0.5\n")
    assert razava.read_trace(name) == [[(7.0, 3.0, 0.5, 0.0)]]
    assert razava.read_trace(os.fsdecode(name)) == [[(7.0, 3.0, 0.5, 0.0)]]
    with pytest.raises(ValueError) as e:
        razava.read_trace(os.fsdecode(os.fsencode(tmp_path) + b"/gone\xe9.csv"))
    assert str(e.value) == (
        f"cannot read trace {tmp_path}/gone\ufffd.csv: No such file or directory"
    )


def test_a_nul_byte_ends_no_path(tmp_path):
    fine = tmp_path / "fine.csv"
    fine.write_text("1,0,7,3,0.5\n")
    with pytest.raises(ValueError) as e:
        razava.read_trace(f"{fine}\0.bak")
    assert str(e.value) == f"cannot read trace {fine}\0.bak: embedded null byte"


def test_argument_errors():
    with pytest.raises(TypeError) as e:
        razava.read_trace(None)
    assert str(e.value) == (
        "argument 'path': expected str, bytes or os.PathLike object, not NoneType"
    )
    with pytest.raises(TypeError) as e:
        razava.read_trace()
    assert str(e.value) == "read_trace() missing 1 required positional argument: 'path'"
    with pytest.raises(TypeError) as e:
        razava.read_trace("a.csv", "b.csv")
    assert str(e.value) == "read_trace() takes 1 positional argument but 2 were given"
    with pytest.raises(TypeError) as e:
        razava.read_trace(file="a.csv")
    assert str(e.value) == "read_trace() got an unexpected keyword argument 'file'"


class SurrogatePath(os.PathLike):
    def __fspath__(self):
        return "traces/\ud83d.csv"


# Undecodable name bytes come as lone surrogates from U+DC80 to U+DCFF and open
# (see above); any other lone surrogate is no file name at all.
@pytest.mark.parametrize("call, kind, message", [
    (lambda: razava.read_trace("\ud800"), UnicodeError,
     "argument 'path': 'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    (lambda: razava.read_trace(SurrogatePath()), UnicodeError,
     "argument 'path': 'utf-8' codec can't encode character '\\ud83d' in position 7: surrogates not allowed"),
    (lambda: razava.read_trace(**{"pa\udc80th": "a.csv"}), TypeError,
     "read_trace() got an unexpected keyword argument 'pa\udc80th'"),
])
def test_unencodable_strs(call, kind, message):
    with pytest.raises(kind) as e:
        call()
    assert type(e.value) is kind
    assert str(e.value) == message


def test_signature_and_documentation():
    assert razava.read_trace.__text_signature__ == "(path)"
    assert str(inspect.signature(razava.read_trace)) == "(path)"
    assert razava.read_trace.__doc__ == (
        "`read_trace(path)`: a trace's sessions, each a list of its turns\n"
        "`(new, out, think, forced)`: the corpus a replay draws its sessions\n"
        "from, read as a replay reads it. A relative path is read from the\n"
        "current directory."
    )


def test_message_with_a_nul_byte_is_whole(tmp_path):
    p = tmp_path / "nul.csv"
    p.write_bytes(b"1,0,a\x00b,5,0.5\n")
    with pytest.raises(ValueError) as e:
        razava.read_trace(p)
    assert str(e.value) == (
        f"trace {p}: line 1: column 3 (new): invalid number `a\x00b`\n"
        "help: replace `new` with a numeric value"
    )


# Files as spreadsheets and other tools write them read as they are meant.
def test_byte_order_mark_and_line_ends(tmp_path):
    rows = [(120.0, 40.0, 2.5, 0.0), (30.0, 80.0, 0.0, 1.0)], [(64.0, 16.0, -1.0, 0.0)]
    text = "session,turn,new,out,think,forced\n7,0,120,40,2.5\n7,1,30,80,0,1\n8,0,64,16,-1\n"
    for name, data in [
        ("bom-crlf.csv", b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode()),
        ("cr.csv", text.replace("\n", "\r").encode()),
        ("lf.csv", text.encode()),
    ]:
        p = tmp_path / name
        p.write_bytes(data)
        assert razava.read_trace(p) == list(map(list, rows)), name


SESSION_HELP = (
    "help: a session number is a whole number from 0 to 18446744073709551615; "
    "adjacent rows with the same number form one session"
)


# A session number that is not a whole number from 0 to 2^64 - 1 is refused
# rather than read as another, which merged sessions whose numbers differ; a
# byte that is not UTF-8 is shown with its line, though the line is a comment.
@pytest.mark.parametrize("data, message", [
    *[(f"session,turn,new,out,think\n{first},0,10,5,1\n-2,0,10,5,1\n-3,0,10,5,1\n".encode(),
       f"line 2: column 1 (session): `{first}` is not a session number\n{SESSION_HELP}")
      for first in ["-1", "1.2", "nan", "18446744073709551616"]],
    (b"session,turn,new,out,think\r\n1,0,10,5,1\r\n# caf\xe9 au lait\r\n",
     "line 3: byte 6 of the line (0xE9) is not UTF-8 text\nhelp: save the trace as UTF-8 text"),
])
def test_refusals_name_the_line(tmp_path, data, message):
    p = tmp_path / "refused.csv"
    p.write_bytes(data)
    with pytest.raises(ValueError) as e:
        razava.read_trace(p)
    assert str(e.value) == f"trace {p}: {message}"


def test_64_bit_session_numbers_stay_apart(tmp_path):
    p = tmp_path / "ids.csv"
    p.write_text("9007199254740993,0,10,5,1\n9007199254740992,0,11,5,1\n"
                 "18446744073709551615,0,12,5,1\n18446744073709551615.0,1,13,5,1\n")
    assert [len(s) for s in razava.read_trace(p)] == [1, 1, 2]
