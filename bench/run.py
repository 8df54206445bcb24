#!/usr/bin/env python3
"""Times a whole 20 x 20 run of matice against the floor, a static C++
program that prints one line: wall time with hyperfine (both in one run) and
instructions with callgrind. Prints the two ratios.

Usage: run.py MATICE FLOOR
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

INSTRUCTION_TARGET = 12.0
WALL_TARGET = 1.5


def instructions(command, cwd):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                         + command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, start_new_session=True)
    match = re.search(r"Collected : (\d+)", out.stderr)
    if not match:
        sys.exit("callgrind gave no count:\n" + out.stderr)
    return int(match.group(1))


def main():
    matice, floor = (os.path.abspath(p) for p in sys.argv[1:3])
    for tool in ("hyperfine", "valgrind"):
        if not shutil.which(tool):
            sys.exit("%s is missing: apt-get install %s" % (tool, tool))
    root = tempfile.mkdtemp(prefix="matice-bench-")
    try:
        app = os.path.join(root, "app")
        os.makedirs(os.path.join(app, "inputs"))
        shutil.copy2(matice, app)
        exe = os.path.join(app, os.path.basename(matice))
        random.seed(20)
        rows = lambda: "\n".join(" ".join("%.3f" % random.uniform(-100, 100) for _ in range(20))
                                 for _ in range(20))
        with open(os.path.join(app, "inputs", "MATICE.TXT"), "w") as f:
            f.write("20 20\n%s\n20 20\n%s\n" % (rows(), rows()))
        outputs = os.path.join(app, "outputs")

        # Instructions: a fresh outputs/ for matice, so it writes a new report.
        shutil.rmtree(outputs, True)
        matice_count = instructions([exe], root)
        floor_count = instructions([floor], root)

        report = os.path.join(root, "hyperfine.json")
        # A long warm-up and many runs: single runs on these machines vary a lot.
        subprocess.run(["hyperfine", "-N", "--style", "basic", "--warmup", "300", "--runs", "2000",
                        "--prepare", "rm -rf " + outputs, "--export-json", report,
                        floor, exe],
                       check=True, cwd=root, stdin=subprocess.DEVNULL, start_new_session=True)
        with open(report) as f:
            results = json.load(f)["results"]
        floor_median, matice_median = results[0]["median"], results[1]["median"]
    finally:
        shutil.rmtree(root, True)

    instruction_ratio = matice_count / floor_count
    wall_ratio = matice_median / floor_median
    print()
    print("instructions: matice %d, floor %d, ratio %.2f (target <= %.1f)"
          % (matice_count, floor_count, instruction_ratio, INSTRUCTION_TARGET))
    print("median wall time: matice %.3f ms, floor %.3f ms, ratio %.2f (target <= %.1f)"
          % (matice_median * 1e3, floor_median * 1e3, wall_ratio, WALL_TARGET))
    ok = instruction_ratio <= INSTRUCTION_TARGET and wall_ratio <= WALL_TARGET
    print("within targets" if ok else "OUTSIDE TARGETS")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
