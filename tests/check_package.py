#!/usr/bin/env python3
"""Unpacks a release archive into a fresh folder and runs the program there,
as a user would: it must find its sample input and write its report.

Usage: check_package.py ARCHIVE [EMULATOR]
"""
import os
import shutil
import subprocess
import sys
import tempfile

archive = os.path.abspath(sys.argv[1])
emulator = [os.path.abspath(p) for p in sys.argv[2:]]
root = tempfile.mkdtemp(prefix="matice-package-")
try:
    shutil.unpack_archive(archive, root)
    (top,) = os.listdir(root)
    folder = os.path.join(root, top)
    names = sorted(os.listdir(folder))
    exe = "matice.exe" if "matice.exe" in names else "matice"
    expected = sorted([exe, "inputs", "README.md"])
    if names != expected:
        sys.exit("%s holds %s, not %s" % (archive, names, expected))
    run = subprocess.run(emulator + [os.path.join(folder, exe)], cwd=root, capture_output=True,
                         stdin=subprocess.DEVNULL, start_new_session=True, timeout=120)
    report = os.path.join(folder, "outputs", "VYSLEDOK.TXT")
    if run.returncode != 0 or not os.path.isfile(report) or b"11.00" not in run.stdout:
        sys.exit("the unpacked program did not run: status %d\n%r" % (run.returncode, run.stdout))
    print("%s: unpacked and ran" % os.path.basename(archive))
finally:
    shutil.rmtree(root, True)
