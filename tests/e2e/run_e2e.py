#!/usr/bin/env python3
"""End-to-end tests: the built program copied into a fresh folder with inputs/
beside it, run the way a user runs it, and its console text, exit status and
output files compared byte for byte.

Usage: run_e2e.py --exe PATH [--crlf] [--emulator CMD] -- [group or Class.test ...]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

# One file per behaviour, in the order of the README's sections.
GROUP_MODULES = ["test_run", "test_bad_input", "test_paths", "test_dialogue",
                 "test_whole_or_nothing", "test_lock_file", "test_runs_at_once",
                 "test_file_systems", "test_terminal"]

if __name__ == "__main__":
    harness.main(GROUP_MODULES)
