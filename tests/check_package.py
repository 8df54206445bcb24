#!/usr/bin/env python3
"""Unpacks a release archive into a fresh folder and runs the program there,
as a user would: it must find its sample input and write its report. The
archive holds exactly the program, its sample input, the Slovak guide with
the system's line ends and the README; a Windows program without symbols or
debugging sections.

Usage: check_package.py ARCHIVE [EMULATOR]
"""
import os
import shutil
import subprocess
import sys
import tempfile

from check_resources import pe_headers

archive = os.path.abspath(sys.argv[1])
emulator = [os.path.abspath(p) for p in sys.argv[2:]]
root = tempfile.mkdtemp(prefix="matice-package-")
try:
    shutil.unpack_archive(archive, root)
    (top,) = os.listdir(root)
    folder = os.path.join(root, top)
    names = sorted(os.listdir(folder))
    exe = "matice.exe" if "matice.exe" in names else "matice"
    expected = sorted([exe, "inputs", "NAVOD.TXT", "README.md"])
    if names != expected:
        sys.exit("%s holds %s, not %s" % (archive, names, expected))
    inputs = sorted(os.listdir(os.path.join(folder, "inputs")))
    if inputs != ["MATICE.TXT"]:
        sys.exit("inputs/ holds %s, not MATICE.TXT alone" % inputs)
    with open(os.path.join(folder, "NAVOD.TXT"), "rb") as f:
        guide = f.read()
    windows = exe.endswith(".exe")
    lines = guide.split(b"\n")[:-1]
    if not lines or any(line.endswith(b"\r") != windows for line in lines):
        sys.exit("NAVOD.TXT has not the %s line ends throughout" % ("CR LF" if windows else "LF"))
    if any(byte > 0x7E for byte in guide) or b"@" in guide:
        sys.exit("NAVOD.TXT is not plain ASCII text with its version filled in")
    if windows:
        with open(os.path.join(folder, exe), "rb") as f:
            image = f.read()
        (symbols_at, symbols), _, sections = pe_headers(image)
        debug = [name for name, _, _, _ in sections if name.startswith((b".debug", b"/"))]
        if symbols_at or symbols or debug:
            sys.exit("%s keeps its symbols or debugging sections %s" % (exe, debug))
    run = subprocess.run(emulator + [os.path.join(folder, exe)], cwd=root, capture_output=True,
                         stdin=subprocess.DEVNULL, start_new_session=True, timeout=120)
    report = os.path.join(folder, "outputs", "VYSLEDOK.TXT")
    if run.returncode != 0 or not os.path.isfile(report) or b"11.00" not in run.stdout:
        sys.exit("the unpacked program did not run: status %d\n%r" % (run.returncode, run.stdout))
    print("%s: unpacked and ran" % os.path.basename(archive))
finally:
    shutil.rmtree(root, True)
