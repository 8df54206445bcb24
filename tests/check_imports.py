#!/usr/bin/env python3
"""Checks that a Windows executable imports only Windows system DLLs, so it
starts on a machine without the MinGW runtime or the Visual C++
redistributable. Usage: check_imports.py OBJDUMP-OR-DUMPBIN EXE"""
import os
import subprocess
import sys

# No user32.dll: a console program has no use for it, and loading it makes
# every start about 25 ms slower under Wine.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll", "ucrtbase.dll",
               "ws2_32.dll", "shell32.dll"}

tool, exe = sys.argv[1], sys.argv[2]
if "dumpbin" in os.path.basename(tool).lower():
    # MSVC's dumpbin lists the DLLs alone, one an indented line.
    dump = subprocess.run([tool, "/nologo", "/dependents", exe], capture_output=True, text=True,
                          check=True).stdout
    imports = [line.strip().lower() for line in dump.splitlines()
               if line.startswith("    ") and line.strip().lower().endswith(".dll")]
else:
    dump = subprocess.run([tool, "-p", exe], capture_output=True, text=True, check=True).stdout
    imports = [line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
               if line.strip().startswith("DLL Name:")]
foreign = [name for name in imports if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-")]
print("imports:", ", ".join(imports))
if not imports or foreign:
    print("not a Windows system DLL:", ", ".join(foreign) or "(no imports found)")
    sys.exit(1)
