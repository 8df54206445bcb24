#!/usr/bin/env python3
"""Times a whole 20 x 20 run of matice against a floor, a static C++ program
that prints one line, and prints the ratios.

Every program is first copied into one folder with the input, so that all of
them are run from files made the same way: on this kernel a freshly linked
executable starts measurably slower than a copy of it.

Linux: instructions with callgrind; wall time with the interleaving timer,
which runs the floor, matice and the file-work program (the floor plus the
file and console work of a run, without the numbers) in turn, run by run.
Windows, when given: the MinGW build of each under Wine with one wineserver
kept alive, wall time in one hyperfine run.

Usage: run.py MATICE FLOOR FILE_WORK INTERLEAVE
              [--windows MATICE_EXE FLOOR_EXE --wine-prefix DIR]
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

INSTRUCTION_TARGET = 5.0
WALL_TARGET = 1.25
WINDOWS_WALL_TARGET = 1.2
INTERLEAVED_RUNS = 3000
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def instructions(command, cwd):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                         + command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, start_new_session=True)
    match = re.search(r"Collected : (\d+)", out.stderr)
    if not match:
        sys.exit("callgrind gave no count:\n" + out.stderr)
    return int(match.group(1))


def medians(commands, cwd, outputs, warmup, runs, env=None):
    """Median wall time of each command, all in one hyperfine run, with a
    fresh outputs/ before each run."""
    report = os.path.join(cwd, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--style", "basic", "--warmup", str(warmup),
                    "--runs", str(runs), "--prepare", "rm -rf " + outputs,
                    "--export-json", report] + commands,
                   check=True, cwd=cwd, stdin=subprocess.DEVNULL, start_new_session=True, env=env)
    with open(report) as f:
        return [result["median"] for result in json.load(f)["results"]]


def app_folder(root, name, programs):
    """A folder with copies of the programs and the 20 x 20 input beside them;
    returns the copies' paths and the folder's outputs/."""
    app = os.path.join(root, name)
    os.makedirs(os.path.join(app, "inputs"))
    copies = []
    for program in programs:
        shutil.copy2(program, app)
        copies.append(os.path.join(app, os.path.basename(program)))
    random.seed(20)
    rows = lambda: "\n".join(" ".join("%.3f" % random.uniform(-100, 100) for _ in range(20))
                             for _ in range(20))
    with open(os.path.join(app, "inputs", "MATICE.TXT"), "w") as f:
        f.write("20 20\n%s\n20 20\n%s\n" % (rows(), rows()))
    return copies, os.path.join(app, "outputs")


def linux(root, matice, floor, file_work, interleave):
    (exe, floor, file_work), outputs = app_folder(root, "linux", [matice, floor, file_work])
    shutil.rmtree(outputs, True)  # a fresh outputs/, so matice writes a new report
    matice_count = instructions([exe], root)
    floor_count = instructions([floor], root)
    out = subprocess.run([interleave, str(INTERLEAVED_RUNS), outputs, floor, exe, file_work],
                         check=True, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    floor_median, matice_median, file_work_median = (float(t) / 1e6 for t in out.stdout.split())
    instruction_ratio = matice_count / floor_count
    wall_ratio = matice_median / floor_median
    print("Linux instructions: matice %d, floor %d, ratio %.2f (target <= %.2f)"
          % (matice_count, floor_count, instruction_ratio, INSTRUCTION_TARGET))
    print("Linux median wall time over %d runs each: matice %.3f ms, floor %.3f ms, ratio %.2f"
          " (target <= %.2f)" % (INTERLEAVED_RUNS, matice_median * 1e3, floor_median * 1e3,
                                 wall_ratio, WALL_TARGET))
    print("  the file work alone: %.3f ms, %.2f times the floor; matice is %.2f times it"
          % (file_work_median * 1e3, file_work_median / floor_median,
             matice_median / file_work_median))
    return instruction_ratio <= INSTRUCTION_TARGET and wall_ratio <= WALL_TARGET


def windows(root, matice, floor, prefix):
    (exe, floor), outputs = app_folder(root, "windows", [matice, floor])
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all")
    # One wineserver for every run, started and warmed up before the timing.
    subprocess.run([WINESERVER, "-p"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run([WINE, "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        floor_median, matice_median = medians(
            [WINE + " " + floor, WINE + " " + exe], root, outputs, 20, 300, env)
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ratio = matice_median / floor_median
    print("Windows under Wine, median wall time: matice.exe %.1f ms, floor %.1f ms, "
          "ratio %.2f (target <= %.2f)"
          % (matice_median * 1e3, floor_median * 1e3, ratio, WINDOWS_WALL_TARGET))
    return ratio <= WINDOWS_WALL_TARGET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("matice")
    parser.add_argument("floor")
    parser.add_argument("file_work")
    parser.add_argument("interleave")
    parser.add_argument("--windows", nargs=2, metavar=("MATICE_EXE", "FLOOR_EXE"))
    parser.add_argument("--wine-prefix")
    options = parser.parse_args()
    for tool in ("valgrind", "hyperfine") if options.windows else ("valgrind",):
        if not shutil.which(tool):
            sys.exit("%s is missing: apt-get install %s" % (tool, tool))
    root = tempfile.mkdtemp(prefix="matice-bench-")
    try:
        ok = linux(root, *(os.path.abspath(p) for p in (options.matice, options.floor,
                                                        options.file_work, options.interleave)))
        if options.windows:
            matice_exe, floor_exe = (os.path.abspath(p) for p in options.windows)
            ok = windows(root, matice_exe, floor_exe, options.wine_prefix) and ok
    finally:
        shutil.rmtree(root, True)
    print("within targets" if ok else "OUTSIDE TARGETS")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
