#!/usr/bin/env python3
"""Times a whole 20 x 20 run of matice against a floor, a static C++ program
that prints one line, and prints the ratios.

Every program is first copied into one folder with the input, so that all of
them are run from files made the same way: on this kernel a freshly linked
executable starts measurably slower than a copy of it.

Linux: instructions with callgrind; wall time with the interleaving timer,
which runs the floor, matice and the file-work program (the floor plus the
file and console work of a run, without the numbers) in turn, run by run.
Windows, when given: the MinGW build of matice and the floor under Wine with
one wineserver kept alive, timed by the same interleaving timer.

Targets, against the work each run must do: Linux instructions at most 4
times the floor's on each input (three-decimal entries within +-100, and
within +-1000, whose products are wider than the field), Linux wall time at
most 1.05 times the file work's, and under Wine at most 1.05 times the MinGW
floor's wall time.

Usage: run.py LINUX_BUILD [--windows WINDOWS_BUILD]
  (the build folders of the linux and windows presets, with bench_programs built)
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

INSTRUCTION_TARGET = 3.5
FILE_WORK_TARGET = 1.05
WINDOWS_WALL_TARGET = 1.05
INTERLEAVED_RUNS = 3000
WINDOWS_INTERLEAVED_RUNS = 300


def instructions(command, cwd):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                         + command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, start_new_session=True)
    match = re.search(r"Collected : (\d+)", out.stderr)
    if not match:
        sys.exit("callgrind gave no count:\n" + out.stderr)
    return int(match.group(1))


# Every Wine start without address-space randomisation, which children
# inherit: a randomised Wine now and then fails to map its shared user data
# and ends before the program starts, as the tests' wine-run says.
NO_RANDOMISATION = ["setarch", "x86_64", "-R"]


def interleaved_medians(interleave, runs, outputs, programs, launcher=None, env=None):
    """Median wall time in seconds of each program, run in turn by the
    interleaving timer (through the launcher, when given, and then without
    address-space randomisation)."""
    command = [interleave] + (["--launcher", launcher] if launcher else [])
    if launcher:
        command = NO_RANDOMISATION + command
    out = subprocess.run(command + [str(runs), outputs] + programs, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(out.stderr.strip() or "the timer failed with status %d" % out.returncode)
    return [float(t) / 1e6 for t in out.stdout.split()]


def app_folder(root, name, programs, magnitude=100):
    """A folder with copies of the programs and a 20 x 20 input of entries
    within +-magnitude beside them; returns the copies' paths and the
    folder's outputs/."""
    app = os.path.join(root, name)
    os.makedirs(os.path.join(app, "inputs"))
    copies = []
    for program in programs:
        shutil.copy2(program, app)
        copies.append(os.path.join(app, os.path.basename(program)))
    random.seed(20)
    rows = lambda: "\n".join(" ".join("%.3f" % random.uniform(-magnitude, magnitude)
                                      for _ in range(20)) for _ in range(20))
    with open(os.path.join(app, "inputs", "MATICE.TXT"), "w") as f:
        f.write("20 20\n%s\n20 20\n%s\n" % (rows(), rows()))
    return copies, os.path.join(app, "outputs")


def linux(root, matice, floor, file_work, interleave):
    (exe, floor, file_work), outputs = app_folder(root, "linux", [matice, floor, file_work])
    shutil.rmtree(outputs, True)  # a fresh outputs/, so matice writes a new report
    matice_count = instructions([exe], root)
    floor_count = instructions([floor], root)
    # The same run on entries within +-1000: products of 100000.00 and more.
    (wide_exe,), _ = app_folder(root, "linux-wide", [matice], 1000)
    wide_count = instructions([wide_exe], root)
    floor_median, matice_median, file_work_median = interleaved_medians(
        interleave, INTERLEAVED_RUNS, outputs, [floor, exe, file_work])
    instruction_ratio = matice_count / floor_count
    wide_ratio = wide_count / floor_count
    wall_ratio = matice_median / floor_median
    file_work_ratio = matice_median / file_work_median
    print("Linux instructions: matice %d, floor %d, ratio %.2f (target <= %.2f)"
          % (matice_count, floor_count, instruction_ratio, INSTRUCTION_TARGET))
    print("  on entries within +-1000: matice %d, ratio %.2f (target <= %.2f)"
          % (wide_count, wide_ratio, INSTRUCTION_TARGET))
    print("Linux median wall time over %d runs each: matice %.3f ms, floor %.3f ms, ratio %.2f"
          % (INTERLEAVED_RUNS, matice_median * 1e3, floor_median * 1e3, wall_ratio))
    print("  the file work alone: %.3f ms, %.2f times the floor; matice is %.2f times it"
          " (target <= %.2f)" % (file_work_median * 1e3, file_work_median / floor_median,
                                 file_work_ratio, FILE_WORK_TARGET))
    return (max(instruction_ratio, wide_ratio) <= INSTRUCTION_TARGET
            and file_work_ratio <= FILE_WORK_TARGET)


def wine_tools(build):
    """Wine, its server and the prefix, as the build configured them."""
    with open(os.path.join(build, "wine.env")) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def windows(root, build, interleave):
    (exe, floor), outputs = app_folder(root, "windows", [
        os.path.join(build, "matice.exe"), os.path.join(build, "bench", "bench_floor.exe")])
    tools = wine_tools(build)
    wine, wineserver = tools["WINE"], tools["WINESERVER"]
    env = dict(os.environ, WINEPREFIX=tools["WINEPREFIX"], WINEDEBUG="-all")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    if not os.path.isfile(os.path.join(tools["WINEPREFIX"], "system.reg")):
        # A fresh clone: the prefix is made once, before anything is timed.
        subprocess.run(NO_RANDOMISATION + [wine, "wineboot", "-u"], **quiet)
        subprocess.run([wineserver, "-w"], **quiet)
    # One wineserver for every run, started and warmed up before the timing.
    subprocess.run([wineserver, "-k"], **quiet)
    subprocess.run([wineserver, "-w"], **quiet)
    subprocess.run([wineserver, "-p"], check=True, **quiet)
    try:
        subprocess.run(NO_RANDOMISATION + [wine, "cmd.exe", "/c", "exit"], **quiet)
        floor_median, matice_median = interleaved_medians(
            interleave, WINDOWS_INTERLEAVED_RUNS, outputs, [floor, exe], wine, env)
    finally:
        subprocess.run([wineserver, "-k"], **quiet)
    ratio = matice_median / floor_median
    print("Windows under Wine, median wall time over %d runs each: matice.exe %.1f ms, "
          "floor %.1f ms, ratio %.2f (target <= %.2f)"
          % (WINDOWS_INTERLEAVED_RUNS, matice_median * 1e3, floor_median * 1e3, ratio,
             WINDOWS_WALL_TARGET))
    return ratio <= WINDOWS_WALL_TARGET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("linux_build")
    parser.add_argument("--windows", metavar="WINDOWS_BUILD")
    options = parser.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind is missing: apt-get install valgrind")
    build = os.path.abspath(options.linux_build)
    root = tempfile.mkdtemp(prefix="matice-bench-")
    interleave = os.path.join(build, "bench", "bench_interleave")
    try:
        ok = linux(root, os.path.join(build, "matice"),
                   *(os.path.join(build, "bench", name) for name in ("bench_floor", "bench_file_work")),
                   interleave)
        if options.windows:
            ok = windows(root, os.path.abspath(options.windows), interleave) and ok
    finally:
        shutil.rmtree(root, True)
    print("within targets" if ok else "OUTSIDE TARGETS")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
