#!/usr/bin/env python3
"""Checks that the commands a GitHub workflow runs name what exists here:
every `make TARGET` a rule of the Makefile, every `cmake --preset`,
`cmake --build --preset` and `ctest --preset` a preset of that kind in
CMakePresets.json, and every script it runs a file of the checkout. A
renamed target or preset fails it. Usage: check_workflow_commands.py
WORKFLOW..."""
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_targets():
    with open(os.path.join(ROOT, "Makefile")) as f:
        return set(re.findall(r"^([A-Za-z0-9_-]+):(?!=)", f.read(), re.M))


def presets():
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        data = json.load(f)
    return {kind: {p["name"] for p in data.get(kind, [])}
            for kind in ("configurePresets", "buildPresets", "testPresets")}


def commands(workflow):
    """The text of every run: step, its folded lines joined."""
    with open(workflow) as f:
        lines = f.read().splitlines()
    found = []
    for number, line in enumerate(lines):
        match = re.match(r"^(\s*)(- )?run:\s*(.*)$", line)
        if not match:
            continue
        indent = len(match.group(1)) + (2 if match.group(2) else 0)
        text = match.group(3)
        if text in (">", "|", ">-", "|-"):
            text = ""
            for following in lines[number + 1:]:
                if following.strip() and len(following) - len(following.lstrip()) <= indent:
                    break
                text += " " + following.strip()
        found.append(text.strip())
    return found


def problems(workflow):
    targets, known = make_targets(), presets()
    wrong = []
    for command in commands(workflow):
        for target in re.findall(r"\bmake\s+([A-Za-z0-9_-]+)", command):
            if target not in targets:
                wrong.append("make %s: no such Makefile target" % target)
        for tool, name in re.findall(r"\b(cmake --build|cmake|ctest)\s+--preset\s+([\w-]+)",
                                     command):
            kind = {"cmake --build": "buildPresets", "cmake": "configurePresets",
                    "ctest": "testPresets"}[tool]
            if name not in known[kind]:
                wrong.append("%s --preset %s: no such %s" % (tool, name, kind))
        for script in re.findall(r"\bbash\s+([\w./-]+)", command):
            if not os.path.isfile(os.path.join(ROOT, script)):
                wrong.append("bash %s: no such file" % script)
    return wrong


def main():
    failed = False
    for workflow in sys.argv[1:]:
        if not commands(workflow):
            print("%s: no run: step found" % workflow)
            failed = True
        for problem in problems(workflow):
            print("%s: %s" % (workflow, problem))
            failed = True
    if not failed:
        print("the workflows' commands name what exists")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
