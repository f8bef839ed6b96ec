"""The hand-written SVG goldens of the renderer suite are documents that an
XML reader accepts, in the SVG namespace, with coordinates in the drawing
number format."""

import pathlib
import re
import xml.etree.ElementTree as ET

import pytest

GOLDEN = pathlib.Path(__file__).resolve().parent.parent / "data" / "view"
SVG_NS = "http://www.w3.org/2000/svg"
NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]{1,2})?")
# Attributes that hold coordinates or lengths; path data and point lists are
# split into their numbers.
GEOMETRY = ("x", "y", "width", "height", "cx", "cy", "r", "rx", "ry", "viewBox", "points", "d")
SEPARATORS = re.compile(r"[\s,MLAZz]+")

DOCUMENTS = sorted(GOLDEN.glob("*.svg"))


def test_there_are_goldens():
    assert {p.name for p in DOCUMENTS} >= {"empty.svg", "all.svg", "names.svg"}


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: p.name)
def test_golden_is_an_svg_document(path):
    root = ET.parse(path).getroot()
    assert root.tag == "{%s}svg" % SVG_NS
    view_box = root.get("viewBox").split(" ")
    assert view_box[:2] == ["0", "0"]
    assert [root.get("width"), root.get("height")] == view_box[2:]
    numbers = 0
    for element in root.iter():
        for name in GEOMETRY:
            value = element.get(name)
            if value is None:
                continue
            for part in SEPARATORS.split(value):
                if part:
                    assert NUMBER.fullmatch(part), (path.name, element.tag, name, value)
                    numbers += 1
    assert numbers > 0


def test_awkward_names_read_back():
    root = ET.parse(GOLDEN / "names.svg").getroot()
    nodes = [g.get("data-node") for g in root.iter("{%s}g" % SVG_NS) if g.get("data-node")]
    assert nodes == ['a"<&b', "c\ufffd"]
    assert root.find("{%s}title" % SVG_NS).text == 'T\ufffd"'


def _root(path):
    return ET.parse(path).getroot()


# Whole deployment drawings: the goldens with a client.
DRAWINGS = [p for p in DOCUMENTS if any(g.get("data-node") == "#client" for g in _root(p).iter())]


def test_there_are_drawings():
    assert {p.name for p in DRAWINGS} >= {"replay.svg", "sessions.svg", "deployment.svg"}


@pytest.mark.parametrize("path", DRAWINGS, ids=lambda p: p.name)
def test_drawing_names_only_its_nodes(path):
    root = _root(path)
    nodes = [g.get("data-node") for g in root.iter("{%s}g" % SVG_NS) if g.get("data-node")]
    assert nodes.count("#client") == 1
    servers = [e for e in root.iter() if e.get("data-role") == "server"]
    assert len(servers) == 1 and servers[0].tag == "{%s}rect" % SVG_NS
    known = set(nodes)
    for element in root.iter():
        referred = [element.get(a) for a in ("data-from", "data-to", "data-poster")]
        referred += (element.get("data-nodes") or "").split(" ")
        for name in referred:
            if name:
                assert name in known, (path.name, element.attrib)
