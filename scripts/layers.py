#!/usr/bin/env python3
"""Checks that includes run one way: between the libraries of src/ and the
binding layer python/ above them, and between the layers of the front end.
An include of the project's own headers counts whether written with quotes
or angle brackets. Prints every include that runs the wrong way and exits 1
when there is one; ctest runs it (test `layers`).

Usage: layers.py [SRC]  (default: the src/ folder beside this script; the
python/ folder beside SRC is checked with it)
"""
import re
import sys
from pathlib import Path

# Each library and the libraries it may include from, besides its own.
LIBRARIES = {
    "base": [],
    "diagnostic": ["base"],
    "ir": ["diagnostic", "base"],
    "engine": ["ir", "diagnostic", "base"],
    "frontend": ["ir", "diagnostic", "base"],
    "view": ["ir", "diagnostic", "base"],
    "lib": ["frontend", "engine", "view", "ir", "diagnostic", "base"],
}

# The binding layer, which stands above every library and is checked as one
# more library, kept apart from src/.
PYTHON = "python"
LIBRARIES_ABOVE = {PYTHON: ["lib", "view", "frontend", "engine", "ir", "diagnostic", "base"]}

# The front end's layers: each with the paths it holds below src/frontend
# (a folder ends in "/", a module is named without its extension, its
# header and its source alike) and the layers it may include from, besides
# its own. Text is read into a tree; the parser hands what the program
# means to the checker's model, and the checks after parsing settle that
# model without the parser's cursor; the parser and the linker share what
# stands below both and include nothing of each other.
FRONTEND = {
    "text": (["unicode", "unicode_tables", "lexer", "args"], []),
    "tree": (["ast", "queue"], ["text"]),
    "lang": (["lang/"], ["tree", "text"]),
    "checker": (["checker/"], ["lang", "tree", "text"]),
    "parser": (["parser", "parser/", "paired"], ["checker", "lang", "tree", "text"]),
    "checks": (["checks/", "queue_expand", "queue_ctx"], ["checker", "lang", "tree", "text"]),
    "syntax": (["syntax"], ["checks", "parser", "checker", "lang", "tree", "text"]),
    "link": (["link/"], ["lang", "tree", "text"]),
}

# Quoted includes, and angle-bracket ones: an angle-bracket include of a
# path under one of the project's folders is the project's own.
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)


def includes(text):
    """The project's own headers the text includes, as written."""
    out = []
    for quoted, angled in INCLUDE.findall(text):
        if quoted:
            out.append(quoted)
        elif angled.split("/", 1)[0] in LIBRARIES or angled.split("/", 1)[0] == PYTHON:
            out.append(angled)
    return out


def frontend_layer(path):
    """The front-end layer that holds `path` (relative to src/frontend), or
    None."""
    stem = path.rsplit(".", 1)[0]
    for name, (places, _) in FRONTEND.items():
        for place in places:
            if (place.endswith("/") and path.startswith(place)) or stem == place:
                return name
    return None


def sources(src):
    """Every source file to check, with its path as includes name it: below
    src/, and python/ (beside src/) as the folder `python`."""
    roots = [(src, "")]
    python = src.parent / PYTHON
    if python.is_dir():
        roots.append((python, PYTHON + "/"))
    for root, prefix in roots:
        for file in sorted(root.rglob("*")):
            if file.suffix in (".h", ".cpp", ".inc"):
                yield file, prefix + file.relative_to(root).as_posix()


def faults(src):
    out = []
    for file, rel in sources(src):
        library = rel.split("/", 1)[0]
        allowed = LIBRARIES.get(library, LIBRARIES_ABOVE.get(library))
        if allowed is None:
            out.append(f"{rel}: in no known library")
            continue
        for included in includes(file.read_text(encoding="utf-8")):
            target = included.split("/", 1)[0]
            if "/" not in included or target == library:
                pass
            elif target not in allowed:
                out.append(f"{rel}: includes {included}, from library `{target}`, above `{library}`")
                continue
            if library != "frontend" or target != "frontend" or not FRONTEND:
                continue
            here = frontend_layer(rel.split("/", 1)[1])
            there = frontend_layer(included.split("/", 1)[1])
            if here is None:
                out.append(f"{rel}: in no layer of the front end")
                break
            if there is None:
                out.append(f"{rel}: includes {included}, in no layer of the front end")
            elif there != here and there not in FRONTEND[here][1]:
                out.append(f"{rel}: includes {included}, of the front end's layer `{there}`, from `{here}`")
    return out


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    found = faults(src)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
