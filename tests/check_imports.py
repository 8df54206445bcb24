#!/usr/bin/env python3
"""Checks that a Windows executable imports only Windows system DLLs, so it
starts on a machine without the MinGW runtime."""
import subprocess
import sys

# No user32.dll: a console program has no use for it, and loading it makes
# every start about 25 ms slower under Wine.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll", "ucrtbase.dll",
               "ws2_32.dll", "shell32.dll"}

objdump, exe = sys.argv[1], sys.argv[2]
dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
imports = [line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
           if line.strip().startswith("DLL Name:")]
foreign = [name for name in imports if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-")]
print("imports:", ", ".join(imports))
if not imports or foreign:
    print("not a Windows system DLL:", ", ".join(foreign) or "(no imports found)")
    sys.exit(1)
