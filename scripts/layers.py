#!/usr/bin/env python3
"""Checks that includes run one way: between the libraries of src/, and
between the layers of the front end. Prints every include that runs the
wrong way and exits 1 when there is one; ctest runs it (test `layers`).

Usage: layers.py [SRC]  (default: the src/ folder beside this script)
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

# The front end's layers: each with the paths it holds below src/frontend
# (a folder ends in "/", a module is named without its extension, its
# header and its source alike) and the layers it may include from, besides
# its own. Text is read into a tree; the checks after parsing settle what
# the parser read; the parser and the linker share what stands below both
# and include nothing of each other.
FRONTEND = {
    "text": (["unicode", "unicode_tables", "lexer", "args"], []),
    "tree": (["ast", "queue"], ["text"]),
    "lang": (["lang/"], ["tree", "text"]),
    "parser": (["parser", "parser/", "paired"], ["lang", "tree", "text"]),
    "checks": (["checks/", "queue_expand", "queue_ctx", "syntax"], ["parser", "lang", "tree", "text"]),
    "link": (["link/"], ["lang", "tree", "text"]),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def frontend_layer(path):
    """The front-end layer that holds `path` (relative to src/frontend), or
    None."""
    stem = path.rsplit(".", 1)[0]
    for name, (places, _) in FRONTEND.items():
        for place in places:
            if (place.endswith("/") and path.startswith(place)) or stem == place:
                return name
    return None


def faults(src):
    out = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp", ".inc"):
            continue
        rel = file.relative_to(src).as_posix()
        library = rel.split("/", 1)[0]
        allowed = LIBRARIES.get(library)
        if allowed is None:
            out.append(f"{rel}: in no known library")
            continue
        for included in INCLUDE.findall(file.read_text(encoding="utf-8")):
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
