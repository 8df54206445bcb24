#!/usr/bin/env python3
"""Every system call of every mode, faulted: in the manner of SQLite's I/O
error and crash tests. For each way a run writes its report, the run's trace
is recorded once with strace, and every occurrence of every call that touches
files, descriptors or signals is numbered. Each occurrence is then faulted in
a fresh folder, one run each:

- an error suited to the call (EIO, ENOSPC, EACCES, EMFILE, ENOLCK, ...);
- a kill before the call (strace delivers SIGKILL at the call's entry, and
  the kernel then never makes it), which is also the kill after the call
  before it;
- EINTR, where a signal could interrupt the call.

After each run: the report is the whole old or the whole new one (for an
append, the old one or the old one with the whole report after it); status 0
comes only with the whole dialogue on the console and the new report in the
file, status 1 only with a fixed message (or a console that could not be
written), and a run that ended leaves no file that was not there before but
the report; EINTR changes nothing at all. Then a normal run in the same
folder ends with status 0 and leaves no stray file at all. The faulted trace
is checked to confirm that the fault hit the call it was meant for.

Usage: fault_injection.py --exe PATH [--jobs N] [--only MODE]
Exit status 77 (a skip for CTest) where strace cannot run.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from program_texts import (CANNOT_OPEN, DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE,  # noqa: E402
                           EXAMPLE_INPUT, NAME_PROMPT, NO_CHOICE, NO_NAME, NO_PATH, QUESTION,
                           write_failed)
from strace_check import strace_available  # noqa: E402

OLD = b"old report\n"
STALE = ".matice-0badf00d.tmp"
CONSOLE = DESCRIPTION + EXAMPLE_CONSOLE
REPORT = EXAMPLE_FILE.encode()
QUESTION = QUESTION + "Volba="

FIXED_MESSAGES = [
    CANNOT_OPEN,
    NO_PATH,
    NO_CHOICE,
    NO_NAME,
    write_failed("VYSLEDOK.TXT"),
    write_failed("novy.txt"),
]

# Each mode: the files in outputs/ before (None: no outputs/ at all), the
# answers, the report's name, whether it appends, and the console text.
MODES = {
    "first_write": (None, b"", "VYSLEDOK.TXT", False, CONSOLE),
    "first_write_into_empty_outputs": ({}, b"", "VYSLEDOK.TXT", False, CONSOLE),
    "overwrite": ({"VYSLEDOK.TXT": OLD}, b"1\n", "VYSLEDOK.TXT", False, CONSOLE + QUESTION),
    "append": ({"VYSLEDOK.TXT": OLD}, b"2\n", "VYSLEDOK.TXT", True, CONSOLE + QUESTION),
    "new_name": ({"VYSLEDOK.TXT": OLD}, b"3\nnovy\n", "novy.txt", False,
                 CONSOLE + QUESTION + NAME_PROMPT),
    "new_name_over_a_file": ({"VYSLEDOK.TXT": OLD, "novy.txt": OLD}, b"3\nnovy\n", "novy.txt",
                             False, CONSOLE + QUESTION + NAME_PROMPT),
    "stale_lock_file": ({"VYSLEDOK.TXT": OLD, STALE: b"left by a killed run"}, b"1\n",
                             "VYSLEDOK.TXT", False, CONSOLE + QUESTION),
    "first_write_by_link": (None, b"", "VYSLEDOK.TXT", False, CONSOLE),
}
# The calls that a mode's every faulted run gets answered so, which are
# then not faulted otherwise: a file system without RENAME_NOREPLACE (NFS,
# many FUSE systems) takes the first write by a hard link.
ALWAYS = {
    "first_write_by_link": {"renameat2": "EINVAL"},
}

TRACED = "%file,%desc,%signal"
# The error each call gets; any call not named gets EIO.
ERRORS = {
    "openat": "EACCES", "open": "EACCES", "write": "ENOSPC", "writev": "ENOSPC", "fcntl": "EMFILE",
    "flock": "ENOLCK", "mkdir": "EACCES", "rename": "EACCES", "renameat2": "EACCES",
    "link": "EACCES", "unlink": "EPERM", "fchmod": "EPERM",
    "fchown": "EPERM", "rt_sigaction": "EINVAL", "ioctl": "ENOTTY",
}
# The calls that a signal may interrupt (fcntl only with F_SETLKW, which the
# program does not use).
INTERRUPTIBLE = {"openat", "open", "read", "write", "writev", "fsync", "flock"}

CALL = re.compile(r"^\d+\s+([a-z_0-9]+)\((.*)$")


def normalised(arguments):
    """A call's arguments without what differs between runs: temporary
    names, addresses, structures and results."""
    text = re.sub(r"\)\s*=\s.*$", ")", arguments.split(" <unfinished")[0].rstrip())
    text = re.sub(r"/matice-faults-[^/]*/app-[^/]*/", "/APP/", text)
    text = re.sub(r"\.matice-[0-9a-f]{8}\.tmp", ".matice-X.tmp", text)
    text = re.sub(r"0x[0-9a-f]+", "0x", text)
    text = re.sub(r"\{[^{}]*\}", "{}", text)
    text = re.sub(r'"[^"]*"\.\.\.', '"..."', text)
    return text.split(",")[0]


def calls_of(trace_path):
    calls = []
    with open(trace_path) as trace:
        for line in trace:
            match = CALL.match(line)
            if match:
                calls.append((match.group(1), normalised(match.group(2)), line))
    return calls


class Folder:
    def __init__(self, root, exe, mode):
        """exe is the one copy of the program made before any run starts: a
        hard link to it opens nothing for writing, where a copy made while
        another worker forks could leave a child holding it open, and the
        kernel then refuses to run it ("Text file busy")."""
        self.before, self.stdin, self.report, self.append, self.console = MODES[mode]
        self.always = []
        for call, error in ALWAYS.get(mode, {}).items():
            self.always += ["-e", "inject=%s:error=%s" % (call, error)]
        self.folder = tempfile.mkdtemp(prefix="app-", dir=root)
        self.exe = os.path.join(self.folder, "matice")
        os.link(exe, self.exe)
        os.makedirs(os.path.join(self.folder, "inputs"))
        with open(os.path.join(self.folder, "inputs", "MATICE.TXT"), "wb") as f:
            f.write(EXAMPLE_INPUT)
        self.outputs = os.path.join(self.folder, "outputs")
        if self.before is not None:
            os.makedirs(self.outputs)
            for name, data in self.before.items():
                with open(os.path.join(self.outputs, name), "wb") as f:
                    f.write(data)

    def run(self, strace_args, trace_path):
        command = ["strace", "-f", "-qq", "-o", trace_path, "-e", "trace=" + TRACED]
        done = subprocess.run(command + self.always + strace_args + [self.exe], input=self.stdin,
                              capture_output=True, cwd=self.folder, start_new_session=True,
                              timeout=60)
        self.strace_errors = done.stderr.decode("latin-1").strip()
        return done.returncode, done.stdout.decode("latin-1")

    def run_normally(self):
        answers = self.stdin if os.path.exists(os.path.join(self.outputs, "VYSLEDOK.TXT")) else b""
        if self.report == "novy.txt":
            answers = b"3\nnovy\n"
        elif answers == b"":
            answers = b"1\n"  # a report that a faulted run made is asked about
        done = subprocess.run([self.exe], input=answers, capture_output=True, cwd=self.folder,
                              start_new_session=True, timeout=60)
        return done.returncode

    def listing(self):
        return sorted(os.listdir(self.outputs)) if os.path.isdir(self.outputs) else []

    def content(self, name):
        path = os.path.join(self.outputs, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def same_file(self, name, other):
        try:
            return os.path.samefile(os.path.join(self.outputs, name),
                                    os.path.join(self.outputs, other))
        except OSError:
            return False

    def old_report(self):
        return (self.before or {}).get(self.report)

    def new_report(self):
        return (self.old_report() or b"") + REPORT if self.append else REPORT

    def report_whole(self):
        """The report is the whole old one or the whole new one."""
        return self.content(self.report) in (self.old_report(), self.new_report())

    def others_kept(self):
        """Every file but the report as it was (a stale temporary file may
        have gone, as it should)."""
        for name, data in (self.before or {}).items():
            if name != self.report and name != STALE and self.content(name) != data:
                return False
        return True

    def allowed_names(self):
        return set(self.before or {}) | {self.report}


def check_case(root, exe, mode, case):
    """Runs one faulted case; returns a description of what went wrong, or
    None."""
    kind, name, index, expected, recorded_line = case
    folder = Folder(root, exe, mode)
    trace = os.path.join(folder.folder, "trace")
    if kind == "kill":
        inject = "inject=%s:signal=KILL:when=%d" % (name, index)
    else:
        error = "EINTR" if kind == "eintr" else ERRORS.get(name, "EIO")
        inject = "inject=%s:error=%s:when=%d" % (name, error, index)
    status, console = folder.run(["-e", inject], trace)
    label = "%s: %s at %s #%d (%s)" % (mode, kind, name, index, recorded_line.strip()[:100])

    # The fault hit the call it was meant for.
    calls = calls_of(trace)
    hits = [call for call in calls if call[0] == name]
    if len(hits) < index:
        return label + ": the faulted run made only %d such calls (strace: %r)" % (
            len(hits), folder.strace_errors[-300:])
    if hits[index - 1][1] != expected:
        return label + ": the fault hit another call: " + hits[index - 1][2].strip()
    if kind != "kill" and "(INJECTED)" not in hits[index - 1][2]:
        return label + ": no fault was injected there"

    if not folder.report_whole():
        return label + ": the report is %r" % folder.content(folder.report)
    if not folder.others_kept():
        return label + ": another file changed"
    if kind == "eintr":
        if status != 0 or console != folder.console:
            return label + ": an interrupted call changed the run: %d %r" % (status, console[-80:])
        if folder.content(folder.report) != folder.new_report():
            return label + ": an interrupted call lost the report"
    if status == 0:
        if console != folder.console or folder.content(folder.report) != folder.new_report():
            return label + ": status 0 without the whole report: %r" % console[-80:]
    elif status == 1:
        console_fault = name in ("write", "writev") and expected == "1"
        if not console_fault and not any(console.endswith(m) for m in FIXED_MESSAGES):
            return label + ": status 1 without a fixed message: %r" % console[-120:]
    elif not (kind == "kill" and status == -9):
        return label + ": status %d" % status
    if status in (0, 1):
        stray = set(folder.listing()) - folder.allowed_names()
        if kind == "error" and name == "unlink":
            # The lock file's name, refused its removal after a link made
            # it the report's: a second name of the whole report, which
            # the next run removes.
            stray -= set(n for n in stray if folder.same_file(n, folder.report))
        if stray:
            return label + ": left %s" % sorted(stray)

    # The next normal run cleans up and succeeds.
    status = folder.run_normally()
    stray = set(folder.listing()) - (folder.allowed_names() - {STALE})
    if status != 0 or stray:
        return label + ": the next run ended with %d and left %s" % (status, sorted(stray))
    shutil.rmtree(folder.folder, True)
    return None


NAMING_CALLS = ("rename", "renameat", "renameat2", "link", "linkat")
WRITING_CALLS = ("write", "writev", "pwrite64", "pwritev")


def descriptor(arguments):
    """The descriptor that a call's arguments start with, if any."""
    match = re.match(r"(\d+)[,)]", arguments)
    return int(match.group(1)) if match else None


def unflushed_names(calls):
    """The persistence rule: a file gets its final name (a link or a rename)
    only once every file written so far is flushed, so that a power cut
    never leaves a named file without its data. The console (descriptors 1
    and 2) is no file. Returns the first call that breaks the rule."""
    dirty_open, dirty_closed = set(), False
    for name, _, line in calls:
        arguments = line.split("(", 1)[1]
        fd = descriptor(arguments)
        if name in WRITING_CALLS and fd is not None and fd > 2:
            dirty_open.add(fd)
        elif name in ("fsync", "fdatasync") and fd is not None:
            dirty_open.discard(fd)
        elif name == "close" and fd in dirty_open:
            dirty_open.discard(fd)
            dirty_closed = True
        elif name in NAMING_CALLS and (dirty_open or dirty_closed):
            return line.strip()
    return None


def cases_of(root, exe, mode):
    """Records the mode's trace and numbers its calls."""
    folder = Folder(root, exe, mode)
    trace = os.path.join(folder.folder, "trace")
    status, console = folder.run([], trace)
    if status != 0 or console != folder.console:
        raise SystemExit("%s: the unfaulted run ended with %d: %r" % (mode, status, console))
    calls = calls_of(trace)
    unflushed = unflushed_names(calls)
    if unflushed:
        raise SystemExit("%s: a file got its name before its data were flushed: %s"
                         % (mode, unflushed))
    cases, seen = [], {}
    for name, expected, line in calls:
        if name in ("execve", "exit_group") or name in ALWAYS.get(mode, {}):
            continue
        seen[name] = seen.get(name, 0) + 1
        index = seen[name]
        cases.append(("error", name, index, expected, line))
        cases.append(("kill", name, index, expected, line))
        if name in INTERRUPTIBLE:
            cases.append(("eintr", name, index, expected, line))
    shutil.rmtree(folder.folder, True)
    return cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--only")
    options = parser.parse_args()
    if not strace_available():
        print("skipped: strace is missing or cannot trace here (package strace)")
        return 77
    root = tempfile.mkdtemp(prefix="matice-faults-")
    try:
        exe = os.path.join(root, "matice")
        shutil.copy2(options.exe, exe)
        work = [(mode, case) for mode in MODES if options.only in (None, mode)
                for case in cases_of(root, exe, mode)]
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = list(pool.map(lambda item: check_case(root, exe, *item), work))
    finally:
        shutil.rmtree(root, True)
    failures = [result for result in results if result]
    kills = sum(1 for mode, case in work if case[0] == "kill")
    print("%d cases in %d modes (%d kills)" % (len(work), len(MODES), kills))
    for failure in failures:
        print("FAIL " + failure)
    print("%d passed, %d failed" % (len(results) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
