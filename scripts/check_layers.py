#!/usr/bin/env python3
"""Fails when a lower subsystem reaches into a higher one.

The subsystems are layered platform < engine < terrain < riders < race < frontend < editor:
a file may include, and its object may call, only its own folder and the folders below.
Where a lower subsystem needs a higher one it goes through a narrow table that the higher
one fills (riders/rider_race.h, race/race_front.h). Two checks:
  - includes: every '#include "folder/..."' in the source folders;
  - symbols: every symbol an object file of the core library leaves undefined, looked up
    among the symbols defined by the objects of higher folders (with nm).
The allow-list below names the few crossings that are still accepted, each with its reason.

Usage: check_layers.py SOURCE_DIR [OBJECT_DIR]    (OBJECT_DIR: the core library's objects)
       check_layers.py --self-test
"""
import os
import re
import subprocess
import sys
import tempfile

LAYERS = ["platform", "engine", "terrain", "riders", "race", "frontend", "editor"]
RANK = {name: i for i, name in enumerate(LAYERS)}

# (file, higher folder it may reach): why.
ALLOWED = {
    # The program's entry links the front end and the editor into the race's table.
    ("race/main.cpp", "frontend"): "program entry",
    ("race/main.cpp", "editor"): "program entry",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)


def source_files(root):
    for layer in LAYERS:
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".h")):
                yield layer, layer + "/" + name, os.path.join(folder, name)


def include_violations(root):
    found = []
    for layer, rel, path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            if target in RANK and RANK[target] > RANK[layer] and (rel, target) not in ALLOWED:
                found.append("%s includes %s/" % (rel, target))
    return found


def nm(path, *flags):
    out = subprocess.run(["nm", "-C", *flags, path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 2 and parts[0] == "U":
            names.add(parts[1])
        elif len(parts) == 3 and parts[1] in "TDBRV" and parts[1] != "V":
            names.add(parts[2])
    return names


def symbol_violations(object_dir):
    defined = {}
    undefined = {}
    for layer in LAYERS:
        folder = os.path.join(object_dir, layer)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".o"):
                continue
            path = os.path.join(folder, name)
            rel = layer + "/" + name[:-2]
            for symbol in nm(path, "--defined-only"):
                defined.setdefault(symbol, (layer, rel))
            undefined[rel] = (layer, nm(path, "-u"))
    found = []
    for rel, (layer, symbols) in sorted(undefined.items()):
        for symbol in sorted(symbols):
            owner = defined.get(symbol)
            if owner and RANK[owner[0]] > RANK[layer] and (rel, owner[0]) not in ALLOWED:
                found.append("%s uses %s from %s" % (rel, symbol, owner[1]))
    return found


def check(root, object_dir):
    found = include_violations(root)
    if object_dir:
        found += symbol_violations(object_dir)
    for line in found:
        print("layering: " + line)
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for layer in ("terrain", "riders"):
            os.mkdir(os.path.join(root, layer))
        with open(os.path.join(root, "terrain", "ground.cpp"), "w") as f:
            f.write('#include "terrain/ground.h"\n#include "riders/bike.h"\n')
        with open(os.path.join(root, "riders", "bike.cpp"), "w") as f:
            f.write('#include "terrain/ground.h"\n#include "riders/bike.h"\n')
        found = include_violations(root)
        expected = ["terrain/ground.cpp includes riders/"]
        if found != expected:
            print("self-test: expected %s, got %s" % (expected, found))
            return 1
    print("self-test: an upward include is caught, downward ones pass")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    found = check(argv[1], argv[2] if len(argv) == 3 else None)
    if found:
        print("layering: %d crossing(s) upward; see scripts/check_layers.py" % len(found))
        return 1
    print("layering: no upward crossing")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
