#!/usr/bin/env python3
"""The end-to-end tests' harness: the options, one way to start the program
in a fresh folder with inputs/ beside it, a run's results
and their assertions, the skips, and one pseudo-terminal driver. Each
behaviour's tests are in a file of their own, test_*.py beside this one;
run_e2e.py runs them."""
import argparse
import atexit
import importlib
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

if sys.platform != "win32":
    # The terminal's modules, for the tests that a native Windows run skips.
    import fcntl
    import pty
    import termios
    import tty

class Options:
    """The runner's options, which main sets before any test runs. Tests read
    them as options.exe and so on when they run, so that a runner other than
    run_e2e.py sees them set too."""
    exe = None
    emulator = None  # the command that runs a Windows program here (Wine)
    crlf = False  # the program writes \r\n line ends
    sanitized = False
    hold_lock = None  # the helper that holds a report's lock, as another run would
    # The program is a Windows one: under Wine here, or natively on Windows.
    # Expectations follow the program's system; emulator is asked only where
    # Wine itself differs from Windows, each place saying why.
    windows_program = False


options = Options()
LINUX = sys.platform.startswith("linux")  # the system the tests run on

# The program's texts, from their one home beside the test folders.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from program_texts import DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_INPUT, QUESTION  # noqa: E402
from strace_check import strace_available  # noqa: E402


def native_only(reason):
    """Runs the test only for a Linux program on Linux: the behaviours that
    only POSIX has. Decided when the test runs, after the options are read."""
    def decorate(test):
        def run(self, *args, **kwargs):
            if options.windows_program or not LINUX:
                self.skipTest(reason)
            return test(self, *args, **kwargs)
        run.__name__, run.__doc__ = test.__name__, test.__doc__
        return run
    return decorate


def text(s, encoding="ascii"):
    """What the program writes for s: the platform's line ends."""
    data = s.encode(encoding)
    return data.replace(b"\n", b"\r\n") if options.crlf else data


_LOCALES = []


def slovak_environment():
    """The environment of a Slovak user: a locale built for the tests, in
    which Wine gives a program the code pages 852 (console) and 1250 (ANSI).
    On Windows itself the code pages are the machine's, and nothing is
    built."""
    if os.name == "nt":
        return dict(os.environ)
    if not _LOCALES:
        folder = tempfile.mkdtemp(prefix="matice-locale-")
        atexit.register(shutil.rmtree, folder, True)
        subprocess.run(["localedef", "-i", "sk_SK", "-f", "UTF-8",
                        os.path.join(folder, "sk_SK.UTF-8")], capture_output=True)
        if not os.path.isdir(os.path.join(folder, "sk_SK.UTF-8")):
            raise RuntimeError("localedef could not build sk_SK.UTF-8 (package locales)")
        _LOCALES.append(folder)
    return dict(os.environ, LC_ALL="sk_SK.UTF-8", LOCPATH=_LOCALES[0])


def without_escapes(shown):
    """A terminal's text without its control sequences (Wine's console sends
    the cursor where a space would be)."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown)


def read_within(fd, seconds):
    """One read of fd (b"" at its end) that gives up after seconds, giving
    None then. A thread makes the read, so that it works on a pipe on every
    system, where select works on Windows only for sockets."""
    got = []

    def read():
        try:
            got.append(os.read(fd, 4096))
        except OSError:
            got.append(b"")

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(seconds)
    return got[0] if got else None


def read_until(test, fd, shown, wanted, seconds=60):
    """Reads from fd until wanted is in what was shown; returns all of it."""
    deadline = time.monotonic() + seconds
    while wanted not in shown:
        left = deadline - time.monotonic()
        test.assertGreater(left, 0, "no %r in %r" % (wanted, shown))
        data = read_within(fd, left)
        test.assertIsNotNone(data, "no %r in %r" % (wanted, shown))
        test.assertTrue(data, "ended before %r: %r" % (wanted, shown))
        shown += data
    return shown


def detached():
    """How a program is started so that it has no console of the test's: the
    key wait then returns at once. On POSIX a new session has no controlling
    terminal; on Windows a process started without DETACHED_PROCESS would
    share the runner's hidden console and wait there for a key."""
    if os.name == "nt":
        return {"creationflags": subprocess.DETACHED_PROCESS}
    return {"start_new_session": True}


def fresh_terminal_settings():
    """The settings of a new pseudo-terminal, as the tests' terminals start."""
    master, slave = pty.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


def strace_can_fault_the_program():
    """strace can inject faults into the program's own calls: not with the
    sanitizers, whose runtime and loader make reads and closes of their own."""
    return not options.sanitized and strace_available()


def windows_path(path):
    """A path of this system as a Windows program under Wine names it: the
    root is Wine's drive Z:."""
    return "Z:" + path.replace("/", "\\")


# The user and group that own nothing here.
NOBODY = 65534


class Run:
    def __init__(self, stdout, stderr, status, folder):
        self.stdout, self.stderr, self.status, self.folder = stdout, stderr, status, folder

    def output(self, name):
        with open(os.path.join(self.folder, "outputs", name), "rb") as f:
            return f.read()

    def outputs(self):
        path = os.path.join(self.folder, "outputs")
        return sorted(os.listdir(path)) if os.path.isdir(path) else None


class ProgramTest(unittest.TestCase):
    """Each test gets a fresh folder; the program is copied into it."""

    folder_name = "app"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="matice-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.folder = os.path.join(self.root, self.folder_name)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, os.path.basename(options.exe))
        shutil.copy2(options.exe, self.exe)

    def in_folder(self):
        """The program's folder as it is now, for the files in outputs/."""
        return Run(b"", b"", 0, self.folder)

    def put(self, relative, data):
        path = os.path.join(self.folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def command(self, args=()):
        return ([options.emulator] if options.emulator else []) + [self.exe] + list(args)

    def start(self, stdin_data=b"", stdout=subprocess.PIPE, command=None, stderr=None,
              preexec=None, stdin=subprocess.PIPE, cwd=None, **popen):
        """The one way the tests start the program: detached from the test's
        console (detached()), so that the key wait returns at once, with
        stdin_data written to its standard input and that kept open."""
        if preexec:
            popen["preexec_fn"] = preexec  # POSIX only, for tests that run there
        process = subprocess.Popen(command or self.command(), stdin=stdin, stdout=stdout,
                                   stderr=subprocess.DEVNULL if stderr is None else stderr,
                                   cwd=cwd or self.root, **detached(), **popen)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        if stdin_data:
            try:
                process.stdin.write(stdin_data)
                process.stdin.flush()
            except BrokenPipeError:
                pass  # a first write asks nothing and may be done already
        return process

    def run_program(self, stdin=b"", args=(), preexec=None, command=None, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, **popen):
        """The program started and run to its end with stdin as its whole
        standard input."""
        started = time.monotonic()
        process = self.start(stdout=stdout, stderr=stderr, command=command or self.command(args),
                             preexec=preexec, **popen)
        out, err = process.communicate(stdin, timeout=120)
        self.elapsed = time.monotonic() - started
        return Run(out, err, process.returncode, self.folder)

    def strace_command(self, faults, trace_file=None):
        """The program's command under strace with its faults (strace's own
        arguments, such as ["-e", "inject=read:error=EIO:when=2"]); the test
        is skipped where strace cannot trace."""
        if not strace_can_fault_the_program():
            self.skipTest("strace cannot trace here")
        return ["strace", "-f", "-qq", "-o", trace_file or "/dev/null"] + faults + self.command()

    def as_nobody(self):
        """A preexec that runs the program as nobody when the tests are root,
        who may write anything, or None; the test's folders are opened to
        nobody for it."""
        if not LINUX or options.windows_program or os.geteuid() != 0:
            return None
        for folder in (self.root, self.folder, os.path.join(self.folder, "outputs")):
            os.chmod(folder, 0o777)
        return lambda: (os.setgid(NOBODY), os.setuid(NOBODY))

    def assertRun(self, run, stdout, status, stderr=""):
        # All three at once, so that a failure shows the run's whole answer:
        # an empty output says more beside its status and its errors.
        self.assertEqual((run.stdout, run.stderr, run.status),
                         (text(stdout), text(stderr), status))


class OutputFixture(ProgramTest):
    def setUp(self):
        super().setUp()
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def existing(self, data=b"old report\n"):
        self.put("outputs/VYSLEDOK.TXT", data)
        return data

    def dialogue(self, prompts):
        return DESCRIPTION + EXAMPLE_CONSOLE + QUESTION + prompts

    def hold_lock(self, path, *args):
        """The helper holding the report's lock, once it has it."""
        if options.emulator:
            path = windows_path(path)
        holder = subprocess.Popen(
            ([options.emulator] if options.emulator else []) + [options.hold_lock, path] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            cwd=self.root, **detached())
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        self.assertEqual(holder.stdout.readline().strip(), b"locked")
        return holder

    def release(self, holder):
        holder.stdin.write(b"\n")
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=60), 0)


class TerminalDriver:
    """The one pseudo-terminal driver, mixed into a ProgramTest: the program
    with a terminal for its console, what it shows, and the keys typed at it."""

    def start_in_terminal(self, command=None, stdout=None, preexec=None, env=None, raw=False,
                          **popen):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        if raw:
            # Raw from the start: a key that arrives before the console has
            # set the terminal up is not turned into another one.
            tty.setraw(slave)

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if preexec:
                preexec()

        self.process = subprocess.Popen(command or self.command(), stdin=slave,
                                        stdout=stdout or slave, stderr=slave, cwd=self.root,
                                        env=env, start_new_session=True, preexec_fn=take_terminal,
                                        **popen)
        self.addCleanup(self.stop)
        self.master, self.slave = master, slave
        self.screen = b""
        return self.process

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def read_until(self, wanted, seconds=20):
        """Takes in what the terminal shows until wanted is on the screen."""
        self.screen = read_until(self, self.master, self.screen, wanted, seconds)

    def start_at_the_key_wait(self, **start):
        """The program started in the terminal, with its whole report shown:
        a first write has nothing more to show before its key wait."""
        process = self.start_in_terminal(**start)
        self.read_until(b"11.00\r\n")
        return process

    def drain(self, seconds=0.05):
        """Takes in what the terminal shows until it is quiet for seconds."""
        while select.select([self.master], [], [], seconds)[0]:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.screen += data

    def wait_for_key_wait(self):
        """Until the program has put the terminal in its raw mode, and a bit."""
        deadline = time.monotonic() + 20
        while termios.tcgetattr(self.slave)[3] & termios.ICANON:
            self.assertLess(time.monotonic(), deadline, "the key wait never began")
            self.assertIsNone(self.process.poll(), "ended without waiting for a key")
            time.sleep(0.01)
        time.sleep(0.2)
        self.drain()
        self.assertIsNone(self.process.poll(), "ended without waiting for a key")
        lflag = termios.tcgetattr(self.slave)[3]
        self.assertFalse(lflag & termios.ECHO)

    def press(self, key):
        before = len(self.screen)
        os.write(self.master, key)
        self.assertEqual(self.process.wait(timeout=20), 0)
        self.drain()
        return self.screen[before:]

    def assert_terminal_restored(self):
        lflag = termios.tcgetattr(self.slave)[3]
        self.assertTrue(lflag & termios.ICANON)
        self.assertTrue(lflag & termios.ECHO)
        self.assertTrue(lflag & termios.ISIG)
        # Nothing left for the shell, a partial line included: read as raw.
        settings = termios.tcgetattr(self.slave)
        raw = list(settings)
        raw[3] &= ~termios.ICANON
        raw[6] = list(raw[6])
        raw[6][termios.VMIN], raw[6][termios.VTIME] = 0, 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        try:
            left = os.read(self.slave, 4096)
        except BlockingIOError:
            left = b""
        finally:
            termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.assertEqual(left, b"")



def main(group_modules):
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--hold-lock")
    given, rest = parser.parse_known_args()
    options.exe = os.path.abspath(given.exe)
    options.emulator = given.emulator
    options.crlf = given.crlf
    options.windows_program = bool(given.emulator) or os.name == "nt"
    options.sanitized = given.sanitized
    options.hold_lock = given.hold_lock and os.path.abspath(given.hold_lock)
    if rest and rest[0] == "--":
        rest = rest[1:]
    modules = [importlib.import_module(name) for name in group_modules]
    # A group (Run) or one test (RunTests.test_x), in whichever file holds it.
    names = [name if "." in name or name.endswith("Tests") else name + "Tests" for name in rest]
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite()
    for name in names:
        holders = [module for module in modules if hasattr(module, name.split(".")[0])]
        if not holders:
            raise SystemExit("no test group %s" % name)
        suite.addTest(loader.loadTestsFromName(name, holders[0]))
    if not names:
        for module in modules:
            suite.addTest(loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
