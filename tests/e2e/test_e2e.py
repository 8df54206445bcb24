#!/usr/bin/env python3
"""End-to-end tests: the built program copied into a fresh folder with inputs/
beside it, run the way a user runs it, and its console text, exit status and
output files compared byte for byte.

Usage: test_e2e.py --exe PATH [--crlf] [--emulator CMD] -- [unittest args]
"""
import argparse
import atexit
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

EXE = None
EMULATOR = None
CRLF = False
SANITIZED = False
HOLD_LOCK = None  # the helper that holds a report's lock, as another run would
LINUX = sys.platform.startswith("linux")

DESCRIPTION = ("\nTento program nacita z textoveho suboru matice A a B\n"
               "a maticu C=A*B vypise na obrazovku a do textoveho suboru.\n\n")
EXAMPLE_INPUT = b"2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n"
EXAMPLE_HEAD = ("Z textoveho suboru sa nacitali 2 matice.\n"
                "\n"
                "A:    1.00    2.00    3.00\n"
                "      4.00    5.00    6.00\n"
                "  \n"
                "B:    1.00    0.00\n"
                "      0.00    1.00\n"
                "      1.00    1.00\n"
                "  \n"
                "Vysledna matica C=A*B je:\n"
                "\n")
EXAMPLE_CONSOLE = EXAMPLE_HEAD + "      4.00    5.00\n     10.00   11.00\n"
EXAMPLE_FILE = EXAMPLE_HEAD + "C:    4.00    5.00\n     10.00   11.00\n  \n"
QUESTION = ("\nVystupny subor VYSLEDOK.TXT uz existuje.\n\n"
            "  1. Chcete prepisat tento subor?\n"
            "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
            "  3. Chcete zadat novy nazov pre vystupny subor?\n\n")
NAME_PROMPT = "\nNapiste novy nazov suboru s maximalne 8 znakmi a bez pripony: "
CANNOT_OPEN = "Subor MATICE.TXT sa nepodarilo otvorit.\n"
TOO_LARGE = "Matica moze mat najviac 20 riadkov a 20 stlpcov.\n"


def native_only(reason):
    """Runs the test only for a program built for this system, not under an
    emulator. Decided when the test runs, after the options are read."""
    def decorate(test):
        def run(self, *args, **kwargs):
            if EMULATOR or not LINUX:
                self.skipTest(reason)
            return test(self, *args, **kwargs)
        run.__name__, run.__doc__ = test.__name__, test.__doc__
        return run
    return decorate


def text(s, encoding="ascii"):
    """What the program writes for s: the platform's line ends."""
    data = s.encode(encoding)
    return data.replace(b"\n", b"\r\n") if CRLF else data


_LOCALES = []


def slovak_environment():
    """The environment of a Slovak user: a locale built for the tests, in
    which Wine gives a program the code pages 852 (console) and 1250 (ANSI)."""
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


def bad_item(line):
    return "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku %d.\n" % line


# Each way a report is written, for the tests that make the write fail: the
# answers, the files there before, the name in the message, the prompts.
FAILED_WRITES = [
    (b"1\n", ["VYSLEDOK.TXT"], "VYSLEDOK.TXT", "Volba="),
    (b"2\n", ["VYSLEDOK.TXT"], "VYSLEDOK.TXT", "Volba="),
    (b"3\nnovy\n", ["VYSLEDOK.TXT"], "novy.txt", "Volba=" + NAME_PROMPT),
    (b"3\nnovy\n", ["VYSLEDOK.TXT", "novy.txt"], "novy.txt", "Volba=" + NAME_PROMPT),
    (b"", [], "VYSLEDOK.TXT", None),
]


def write_failed(name):
    return "Do vystupneho suboru %s sa nepodarilo zapisat.\n" % name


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
        self.exe = os.path.join(self.folder, os.path.basename(EXE))
        shutil.copy2(EXE, self.exe)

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
        return ([EMULATOR] if EMULATOR else []) + [self.exe] + list(args)

    def run_program(self, stdin=b"", args=(), cwd=None, preexec=None, command=None, **popen):
        # A new session without a controlling terminal: the key wait returns at once.
        started = time.monotonic()
        popen.setdefault("capture_output", True)
        done = subprocess.run(command or self.command(args), input=stdin,
                              cwd=cwd or self.root, start_new_session=True, timeout=120,
                              preexec_fn=preexec, **popen)
        self.elapsed = time.monotonic() - started
        return Run(done.stdout, done.stderr, done.returncode, self.folder)

    def assertRun(self, run, stdout, status, stderr=""):
        self.assertEqual(run.stdout, text(stdout))
        self.assertEqual(run.stderr, text(stderr))
        self.assertEqual(run.status, status)


class RunTests(ProgramTest):
    def test_example_run_shows_and_saves_the_report(self):
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE, 0)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    def test_arguments_and_current_folder_change_nothing(self):
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(os.path.join(elsewhere, "inputs"))
        run = self.run_program(args=["3", "--help", "x.txt"], cwd=elsewhere)
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE, 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))
        self.assertEqual(os.listdir(elsewhere), ["inputs"])

    def test_second_run_asks_before_it_writes(self):
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        self.assertEqual(self.run_program().status, 0)
        run = self.run_program(stdin=b"2\n")
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE + QUESTION + "Volba=", 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE) * 2)

    def test_rounding_cases_show_zero(self):
        cases = [
            (b"1 3\n16777216 1 -16777216\n3 1\n1\n1\n1\n", "A:16777216.00    1.00-16777216.00\n"),
            (b"1 2\n-16785408 4097\n2 1\n1\n4097\n", "A:-16785408.00 4097.00\n"),
            (b"1 1\n-1\n1 1\n0\n", "A:   -1.00\n"),
        ]
        for data, a_block in cases:
            with self.subTest(data=data):
                self.put("inputs/MATICE.TXT", data)
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                run = self.run_program()
                self.assertEqual(run.status, 0)
                self.assertIn(text(a_block), run.stdout)
                self.assertTrue(run.stdout.endswith(text("je:\n\n      0.00\n")), run.stdout)
                self.assertTrue(run.output("VYSLEDOK.TXT").endswith(text("\nC:    0.00\n  \n")))

    def test_negative_counts_read_nothing(self):
        self.put("inputs/MATICE.TXT", b"-50 1\n1 2\n3 4\n")
        head = ("Z textoveho suboru sa nacitali 2 matice.\n\nA:\nB:    3.00    4.00\n  \n"
                "Vysledna matica C=A*B je:\n\n")
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + head, 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(head + "C:\n"))

    def test_product_with_more_rows_than_columns(self):
        self.put("inputs/MATICE.TXT", b"3 1\n1\n2\n3\n1 2\n4 -5\n")
        head = ("Z textoveho suboru sa nacitali 2 matice.\n\n"
                "A:    1.00\n      2.00\n      3.00\n  \n"
                "B:    4.00   -5.00\n  \n"
                "Vysledna matica C=A*B je:\n\n")
        rows = ["    4.00   -5.00", "    8.00  -10.00", "   12.00  -15.00"]
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + head + "".join("  %s\n" % row for row in rows), 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"),
                         text(head + "C:" + "".join("%s\n  " % row for row in rows) + "\n"))

    def test_twenty_by_twenty(self):
        rows = "\n".join(" ".join(str((i * 20 + j) % 7 - 3) for j in range(20)) for i in range(20))
        self.put("inputs/MATICE.TXT", ("20 20\n%s\n20 20\n%s\n" % (rows, rows)).encode())
        run = self.run_program()
        self.assertEqual(run.status, 0)
        console_c = run.stdout.split(text("je:\n\n"))[1]
        self.assertEqual(console_c.count(text("\n")), 20)
        # Description 4, heading 2, A 20, blank 1, B 20, blank 1, C heading 2, C 20.
        self.assertEqual(len(run.stdout.splitlines()), 4 + 2 + 20 + 1 + 20 + 1 + 2 + 20)


class BadInputTests(ProgramTest):
    # Each row: the file (None: no file, FOLDER: a folder in its place) and
    # the message.
    FOLDER = object()
    TABLE = [
        (None, CANNOT_OPEN),
        (FOLDER, CANNOT_OPEN),
        (b"1 1\r\n1\r\n1 1\r\nx\r\n", bad_item(4)),
        (b"", CANNOT_OPEN),
        (b"matice 2 3\n", CANNOT_OPEN),
        (b"2\n", CANNOT_OPEN),
        (b"\xef\xbb\xbf2 3\n", CANNOT_OPEN),
        (b"99999999999 1\n", CANNOT_OPEN),
        (b"2 3\n1 2 3\n4 5 6\n2 3\n1 2 3\n4 5 6\n", "Matice sa nedaju nasobit!"),
        (b"21 2\n", TOO_LARGE),
        (b"1 2\n1 2\n2 25\n", TOO_LARGE),
        (b"2 2\n1 2\n3 x\n2 2\n1 2 3 4\n", bad_item(3)),
        (b"2 2\n1 2\n3\n\n\n", bad_item(3)),
        (b"1 1\n1e39\n1 1\n1\n", bad_item(2)),
        (b"1 1\n1\n1 \x00\n1\n", bad_item(3)),
        (b"1 1\n1\n\n\n1\n", bad_item(5)),
        (b"1 1\r1\r1 1\rx\r", bad_item(4)),
        (b"1 1\n" + b"9" * 5000 + b"\n1 1\n1\n", bad_item(2)),
        (b"9" * 5000 + b" 1\n", CANNOT_OPEN),
        (b" \n\t" * 2000000, CANNOT_OPEN),
        (b"1 1\n" + b" \n" * 1000000 + b"7\n1 1\n", bad_item(1000003)),
    ]

    def test_each_bad_file_gives_its_message_and_status_1(self):
        for data, message in self.TABLE:
            with self.subTest(data=data[:40] if isinstance(data, bytes) else data):
                path = os.path.join(self.folder, "inputs", "MATICE.TXT")
                shutil.rmtree(os.path.join(self.folder, "inputs"), True)
                if data is self.FOLDER:
                    os.makedirs(path)
                elif data is not None:
                    self.put("inputs/MATICE.TXT", data)
                run = self.run_program()
                self.assertRun(run, DESCRIPTION + message, 1)
                self.assertLess(self.elapsed, 20)
                # The output folder is made, but nothing is written into it.
                self.assertEqual(run.outputs(), [])
                if isinstance(data, bytes):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)


    def test_end_of_file_character_ends_a_windows_text_file(self):
        # Text mode on Windows ends the file at Ctrl+Z; elsewhere it is a byte.
        self.put("inputs/MATICE.TXT", b"1 1\n1\n1 1\n\x1a9\n")
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + bad_item(3 if CRLF else 4), 1)

    @native_only("system calls are traced on Linux")
    def test_read_error_in_the_middle_is_no_verdict_on_the_content(self):
        # The second chunk of a file longer than the buffer cannot be read.
        if not strace_available():
            self.skipTest("strace cannot trace here")
        self.put("inputs/MATICE.TXT", b"1 1\n1\n" + b" " * 100000 + b"1 1\n1\n")
        run = self.run_program(command=["strace", "-qq", "-o", "/dev/null", "-e",
                                        "inject=read:error=EIO:when=2"] + self.command())
        self.assertRun(run, DESCRIPTION + CANNOT_OPEN, 1)

    def run_with_peak_memory(self):
        """The program's run and its peak resident memory in KiB, under a
        256 MiB address-space limit."""
        import resource

        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        started = time.monotonic()
        process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.root, start_new_session=True, preexec_fn=limit)
        stdout, stderr = process.stdout.read(), process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.elapsed = time.monotonic() - started
        process.stdout.close()
        process.stderr.close()
        return Run(stdout, stderr, process.returncode, self.folder), usage.ru_maxrss

    @native_only("peak memory is measured with wait4")
    def test_endless_and_huge_inputs_are_read_in_fixed_memory(self):
        if SANITIZED:
            self.skipTest("the sanitizers reserve far more address space than the limit")
        path = self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        run, small_peak = self.run_with_peak_memory()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE, 0)

        sparse = os.path.join(self.root, "sparse")
        with open(sparse, "wb") as f:
            f.truncate(8 << 30)
        tail = os.path.join(self.root, "tail")  # a valid file, then 16 GB never read
        with open(tail, "wb") as f:
            f.write(EXAMPLE_INPUT)
            f.truncate(16 << 30)
        # The first byte of /dev/zero and of the sparse file cannot start a
        # number: the answer comes at once, however long the file.
        for target, stdout, status in (("/dev/zero", CANNOT_OPEN, 1), (sparse, CANNOT_OPEN, 1),
                                       (tail, EXAMPLE_CONSOLE, 0)):
            with self.subTest(target=target):
                os.remove(path)
                os.symlink(target, path)
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                run, peak = self.run_with_peak_memory()
                self.assertRun(run, DESCRIPTION + stdout, status)
                self.assertLess(self.elapsed, 5)
                self.assertLess(peak, small_peak + 1024)


class PathsTests(ProgramTest):
    def check_example_in(self, folder_name):
        self.folder = os.path.join(self.root, folder_name)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, os.path.basename(EXE))
        shutil.copy2(EXE, self.exe)
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE, 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    def test_folder_named_in_cyrillic_with_accents(self):
        self.check_example_in("Матице áäč")

    def test_deep_folder_past_255_characters(self):
        deep = os.path.join(*["podpriecinok_%02d_abcdefghij" % i for i in range(14)])
        self.assertGreater(len(os.path.join(self.root, deep)), 300)
        self.check_example_in(deep)

    def test_existing_output_folder_is_used(self):
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        self.put("outputs/other.txt", b"keep")
        run = self.run_program()
        self.assertEqual(run.status, 0)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT", "other.txt"])
        self.assertEqual(run.output("other.txt"), b"keep")

    @native_only("/proc is Linux's")
    def test_executable_path_unknown(self):
        if SANITIZED:
            self.skipTest("the sanitizers' runtime warns without /proc")
        hide_proc = ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0"']
        if subprocess.call(hide_proc + ["true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            self.skipTest("no private mount namespace here")
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        run = self.run_program(command=hide_proc + [self.exe])
        self.assertRun(run, DESCRIPTION + "Nepodarila sa zistit cesta k exe-suboru.\n", 1)
        self.assertIsNone(run.outputs())

    @native_only("a deleted folder is a POSIX case")
    def test_missing_folder_ends_without_wait(self):
        fd = os.open(self.exe, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        shutil.rmtree(self.folder)
        run = self.run_program(command=["/proc/self/fd/%d" % fd], pass_fds=(fd,))
        self.assertRun(run, DESCRIPTION, 1, "_mkdir error: No such file or directory\n")
        # The cause stays the folder's when the console cannot be written,
        # and the line comes after the description on a shared pipe.
        with open("/dev/full", "wb") as full:
            run = self.run_program(command=["/proc/self/fd/%d" % fd], pass_fds=(fd,), stdout=full,
                                   capture_output=False, stderr=subprocess.PIPE)
        self.assertEqual((run.stderr, run.status), (b"_mkdir error: No such file or directory\n", 1))
        run = self.run_program(command=["/proc/self/fd/%d" % fd], pass_fds=(fd,),
                               capture_output=False, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        self.assertEqual(run.stdout, (DESCRIPTION + "_mkdir error: No such file or directory\n").encode())


class OutputFixture(ProgramTest):
    def setUp(self):
        super().setUp()
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def existing(self, data=b"old report\n"):
        self.put("outputs/VYSLEDOK.TXT", data)
        return data

    def dialogue(self, prompts):
        return DESCRIPTION + EXAMPLE_CONSOLE + QUESTION + prompts


class OutputTests(OutputFixture):

    def test_overwrite(self):
        self.existing()
        run = self.run_program(stdin=b"1\n")
        self.assertRun(run, self.dialogue("Volba="), 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    def test_append_after_a_report_and_after_a_line_without_end(self):
        for old in (text(EXAMPLE_FILE), b"no line end"):
            with self.subTest(old=old):
                self.existing(old)
                run = self.run_program(stdin=b"2\n")
                self.assertRun(run, self.dialogue("Volba="), 0)
                self.assertEqual(run.output("VYSLEDOK.TXT"), old + text(EXAMPLE_FILE))

    def test_out_of_range_choices_repeat_the_prompt_then_long_name_is_cut(self):
        old = self.existing()
        run = self.run_program(stdin=b"0\n7\n3\nabcdefghij\n")
        self.assertRun(run, self.dialogue("Volba=Volba=Volba=" + NAME_PROMPT), 0)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT", "abcdefgh.txt"])
        self.assertEqual(run.output("abcdefgh.txt"), text(EXAMPLE_FILE))
        self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    def test_name_keeps_its_own_extension(self):
        self.existing()
        self.put("outputs/data.txt.txt", b"emptied first")
        run = self.run_program(stdin=b"3 data.txt\n")
        self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT), 0)
        self.assertEqual(run.output("data.txt.txt"), text(EXAMPLE_FILE))

    def test_name_keeps_its_letters(self):
        """A letter outside ASCII is one of the eight, is never cut in two,
        and the message shows it as typed. Under Wine the Slovak user's
        console code page, 852, is that of the input and of the message."""
        encoding = "cp852" if EMULATOR else "utf-8"
        for typed, written in (("ačťžýáí", "ačťžýáí.txt"), ("ďaleko_škola", "ďaleko_š.txt")):
            with self.subTest(typed=typed):
                old = self.existing()
                run = self.run_program(stdin=b"3\n" + typed.encode(encoding) + b"\n",
                                       env=slovak_environment())
                self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT), 0)
                self.assertEqual(run.outputs(), sorted(["VYSLEDOK.TXT", written]))
                self.assertEqual(run.output(written), text(EXAMPLE_FILE))
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)
                os.remove(os.path.join(self.folder, "outputs", written))
        run = self.run_program(stdin="3\nčo/ďalej\n".encode(encoding), env=slovak_environment())
        self.assertEqual(run.stdout, text(self.dialogue("Volba=" + NAME_PROMPT)) +
                         text(write_failed("čo/ďalej.txt"), encoding))
        self.assertEqual(run.status, 1)

    def console_dialogue(self, command, answers):
        """Runs command with a terminal for its console: each answer is typed
        once its prompt shows, then keys until the program ends. Returns what
        the console showed and the exit status."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        # Raw from the start: a key that arrives before the console has set
        # the terminal up is not turned into another one.
        tty.setraw(slave)
        process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                   cwd=self.root, env=slovak_environment(),
                                   start_new_session=True,
                                   preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        shown, seen, deadline = b"", 0, time.monotonic() + 90
        while time.monotonic() < deadline:
            if answers:
                at = without_escapes(shown).find(answers[0][0], seen)
                if at >= 0:
                    seen = at + len(answers[0][0])
                    os.write(master, answers.pop(0)[1])
            elif process.poll() is None:
                os.write(master, b"x")
            ready, _, _ = select.select([master], [], [], 0.3)
            if ready:
                try:
                    piece = os.read(master, 4096)
                except OSError:
                    piece = b""
                if not piece:
                    break
                shown += piece
            elif process.poll() is not None and not answers:
                break
        if process.poll() is None:
            process.kill()
        return without_escapes(shown), process.wait(timeout=20)

    def test_name_typed_at_a_console_keeps_its_letters(self):
        """At a console the name is read as typed: on Windows in the Slovak
        code page and in UTF-8, where the console's byte interface would lose
        the letters; on Linux in a UTF-8 terminal."""
        if EMULATOR:
            program = "Z:" + self.exe.replace("/", "\\")
            commands = [[EMULATOR, "cmd", "/c", "chcp %d >nul & %s" % (code_page, program)]
                        for code_page in (852, 65001)]
        elif LINUX:
            commands = [self.command()]
        else:
            self.skipTest("a terminal driven from Linux")
        for command in commands:
            with self.subTest(command=command[-1]):
                old = self.existing()
                shown, status = self.console_dialogue(
                    command, [(b"Volba=", b"3\r"), (b"pripony:", "škola\r".encode())])
                self.assertEqual(status, 0, shown)
                self.assertEqual(self.in_folder().outputs(), ["VYSLEDOK.TXT", "škola.txt"])
                os.remove(os.path.join(self.folder, "outputs", "škola.txt"))
                shown, status = self.console_dialogue(
                    command, [(b"Volba=", b"3\r"), (b"pripony:", "čo/ďalej\r".encode())])
                self.assertEqual(status, 1, shown)
                self.assertIn("čo/ďalej.txt".encode(), shown)
                self.assertEqual(self.in_folder().outputs(), ["VYSLEDOK.TXT"])
                self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), old)

    def test_word_at_the_prompt_discards_its_line(self):
        self.existing()
        run = self.run_program(stdin=b"dva 3 data\n-5\n2\n")
        self.assertRun(run, self.dialogue("Volba=Volba=Volba="), 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), b"old report\n" + text(EXAMPLE_FILE))

    def test_end_of_input_at_either_prompt_changes_nothing(self):
        cases = [
            (b"", "Volba=\nVolba nebola zadana.\n"),
            (b"7\nabc", "Volba=Volba=Volba=\nVolba nebola zadana.\n"),
            (b"3\n", "Volba=" + NAME_PROMPT + "\nNazov suboru nebol zadany.\n"),
            (b"3 \n \n", "Volba=" + NAME_PROMPT + "\nNazov suboru nebol zadany.\n"),
        ]
        for stdin, prompts in cases:
            with self.subTest(stdin=stdin):
                old = self.existing()
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue(prompts), 1)
                self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    def test_name_is_taken_as_typed_with_its_folder_part(self):
        # A folder that is not there: the write fails, nothing else changes.
        old = self.existing()
        run = self.run_program(stdin=b"3\nno/where\n")
        self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT) + write_failed("no/where.txt"), 1)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
        self.assertEqual(run.output("VYSLEDOK.TXT"), old)
        # A folder that is there: the report is written in it.
        run = self.run_program(stdin=b"3\n../mimo\n")
        self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT), 0)
        with open(os.path.join(self.folder, "mimo.txt"), "rb") as f:
            self.assertEqual(f.read(), text(EXAMPLE_FILE))
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    def test_folder_in_the_output_file_place(self):
        os.makedirs(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"))
        run = self.run_program(stdin=b"1\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stdout.endswith(text(write_failed("VYSLEDOK.TXT"))), run.stdout)
        self.assertTrue(os.path.isdir(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")))

    def test_file_in_the_output_folder_place(self):
        self.put("outputs", b"not a folder")
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE + write_failed("VYSLEDOK.TXT"), 1)
        with open(os.path.join(self.folder, "outputs"), "rb") as f:
            self.assertEqual(f.read(), b"not a folder")

    @native_only("/dev/full is a Linux device")
    def test_full_device_behind_the_name(self):
        os.makedirs(os.path.join(self.folder, "outputs"))
        links = [os.path.join(self.folder, "outputs", name) for name in ("VYSLEDOK.TXT", "plny.txt")]
        for link in links:
            os.symlink("/dev/full", link)
        for stdin, name, prompts in ((b"1\n", "VYSLEDOK.TXT", "Volba="),
                                     (b"2\n", "VYSLEDOK.TXT", "Volba="),
                                     (b"3\nplny\n", "plny.txt", "Volba=" + NAME_PROMPT)):
            with self.subTest(stdin=stdin):
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue(prompts) + write_failed(name), 1)
                # Written to, never replaced: the device and the links stay.
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
                self.assertEqual([os.readlink(link) for link in links], ["/dev/full"] * 2)
                self.assertEqual(run.outputs(), ["VYSLEDOK.TXT", "plny.txt"])

    def test_failed_writes_leave_old_files_as_they_were(self):
        # Room for the old file, not for the new report; the program itself
        # must turn the limit's signal into a failed write.
        def small_files():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (150, 150))
            if EMULATOR:
                # Wine leaves the signal to the system, which would end the
                # process; ignored, the limit fails the write as on a full disk.
                # (The wineserver, which writes files too, must be running
                # already, as the tests' fixture keeps it.)
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        self.assertGreater(len(text(EXAMPLE_FILE)), 150)
        old = b"x" * 60
        for stdin, before, name, prompts in FAILED_WRITES:
            with self.subTest(stdin=stdin, before=before):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                os.makedirs(os.path.join(self.folder, "outputs"))
                for existing in before:
                    self.put("outputs/" + existing, old)
                run = self.run_program(stdin=stdin, preexec=small_files)
                shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                self.assertRun(run, shown + write_failed(name), 1)
                self.assertEqual(run.outputs(), before)  # no temporary file left either
                for existing in before:
                    self.assertEqual(run.output(existing), old)

    def test_full_disk_leaves_old_files_as_they_were(self):
        """The output folder on a small file system with room for the old
        files and none for a new report, on Linux and under Wine."""
        if not LINUX or os.geteuid() != 0:
            self.skipTest("mounting a file system needs root on Linux")
        outputs = os.path.join(self.folder, "outputs")
        old = b"x" * 60
        for stdin, before, name, prompts in FAILED_WRITES:
            with self.subTest(stdin=stdin, before=before):
                os.makedirs(outputs, exist_ok=True)
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                                          outputs], capture_output=True)
                if mounted.returncode != 0:
                    self.skipTest("no tmpfs here: %s" % mounted.stderr.decode(errors="replace"))
                self.addCleanup(subprocess.run, ["umount", "-l", outputs], capture_output=True)
                for existing in before:
                    self.put("outputs/" + existing, old)
                # Every page taken: a new file can be made, but not written.
                filler = os.open(os.path.join(outputs, "plny"), os.O_WRONLY | os.O_CREAT)
                try:
                    while os.write(filler, b"f" * 4096):
                        pass
                except OSError:
                    pass
                os.close(filler)
                run = self.run_program(stdin=stdin)
                shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                self.assertRun(run, shown + write_failed(name), 1)
                self.assertEqual(run.outputs(), sorted(before + ["plny"]))  # no temporary file
                for existing in before:
                    self.assertEqual(run.output(existing), old)
                subprocess.run(["umount", outputs], check=True)

    @native_only("symbolic links and modes are POSIX here")
    def test_overwrite_replaces_the_link_target_and_keeps_its_mode(self):
        real = self.put("real.txt", b"old report\n")
        os.chmod(real, 0o640)
        os.makedirs(os.path.join(self.folder, "outputs"))
        link = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        os.symlink("../real.txt", link)
        run = self.run_program(stdin=b"1\n")
        self.assertRun(run, self.dialogue("Volba="), 0)
        self.assertEqual(os.readlink(link), "../real.txt")
        with open(real, "rb") as f:
            self.assertEqual(f.read(), text(EXAMPLE_FILE))
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.folder)), ["inputs", "matice", "outputs", "real.txt"])

    @native_only("symbolic links are POSIX here")
    def test_failed_write_keeps_a_dangling_link(self):
        os.makedirs(os.path.join(self.folder, "outputs"))
        link = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        os.symlink("missing/report.txt", link)
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE + write_failed("VYSLEDOK.TXT"), 1)
        self.assertEqual(os.readlink(link), "missing/report.txt")

    @native_only("file modes and users are POSIX")
    def test_file_the_user_may_not_write_stays(self):
        old = self.existing()
        os.chmod(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"), 0o444)
        preexec = None
        if os.geteuid() == 0:
            # Root may write anything: run as nobody in folders nobody may use.
            for folder in (self.root, self.folder, os.path.join(self.folder, "outputs")):
                os.chmod(folder, 0o777)
            preexec = lambda: (os.setgid(65534), os.setuid(65534))
        for stdin, prompts in ((b"1\n", "Volba="), (b"2\n", "Volba=")):
            with self.subTest(stdin=stdin):
                run = self.run_program(stdin=stdin, preexec=preexec)
                self.assertRun(run, self.dialogue(prompts) + write_failed("VYSLEDOK.TXT"), 1)
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)
                self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    def test_runs_appending_at_once_keep_every_report(self):
        old = self.existing()
        runs = 8
        processes = [subprocess.Popen(self.command(), stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      cwd=self.root, start_new_session=True)
                     for _ in range(runs)]
        for process in processes:
            process.stdin.write(b"2\n")
            process.stdin.close()
        self.assertEqual([process.wait(timeout=120) for process in processes], [0] * runs)
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"),
                         old + text(EXAMPLE_FILE) * runs)

    @native_only("/dev/full is a Linux device")
    def test_console_that_cannot_be_written_is_a_failure(self):
        with open("/dev/full", "wb") as full:
            status = subprocess.call(self.command(), stdin=subprocess.DEVNULL, stdout=full,
                                     stderr=subprocess.DEVNULL, cwd=self.root,
                                     start_new_session=True, timeout=60)
        self.assertEqual(status, 1)
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    def test_each_prompt_arrives_before_its_answer_is_sent(self):
        # Standard output on a pipe is fully buffered: every prompt must be
        # flushed before the program reads.
        self.existing()
        process = subprocess.Popen(self.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, cwd=self.root,
                                   start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        shown = b""
        for wanted, answer in ((b"Volba=", b"7\n"), (b"Volba=Volba=", b"3\n"),
                               (text(NAME_PROMPT), b"novy\n")):
            shown = read_until(self, process.stdout.fileno(), shown, wanted)
            process.stdin.write(answer)
            process.stdin.flush()
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)
        shown += process.stdout.read()
        process.stdout.close()
        self.assertEqual(shown, text(self.dialogue("Volba=Volba=" + NAME_PROMPT)))
        self.assertEqual(self.in_folder().output("novy.txt"), text(EXAMPLE_FILE))


def strace_available():
    """strace can inject faults into the program's own calls: not with the
    sanitizers, whose runtime and loader make reads and closes of their own."""
    return not SANITIZED and shutil.which("strace") is not None and subprocess.call(
        ["strace", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL) == 0


class SafetyTests(OutputFixture):
    """Runs that meet, runs that are killed, and unusual files: nothing the
    user had is lost, and every failure says so."""

    def start(self, stdin_data=b"", stdout=subprocess.PIPE, command=None):
        process = subprocess.Popen(command or self.command(), stdin=subprocess.PIPE, stdout=stdout,
                                   stderr=subprocess.DEVNULL, cwd=self.root,
                                   start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        if stdin_data:
            try:
                process.stdin.write(stdin_data)
                process.stdin.flush()
            except BrokenPipeError:
                pass  # a first write asks nothing and may be done already
        return process

    def hold_lock(self, path, *args):
        """The helper holding the report's lock, once it has it."""
        if EMULATOR:
            path = "Z:" + path.replace("/", "\\")  # Wine's drive for the root
        holder = subprocess.Popen(([EMULATOR] if EMULATOR else []) + [HOLD_LOCK, path] + list(args),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=self.root,
                                  start_new_session=True)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        self.assertEqual(holder.stdout.readline().strip(), b"locked")
        return holder

    def release(self, holder):
        holder.stdin.write(b"\n")
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=60), 0)

    def test_append_waits_for_the_lock_and_follows_a_replaced_file(self):
        # Another run holds the lock and replaces the file meanwhile: the
        # append must wait, then go to the new file, not to the old one.
        self.existing()
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        holder = self.hold_lock(report, "replaced by another run\n")
        process = self.start(b"2\n")
        # Everything is on the screen while the run waits for the lock.
        shown = read_until(self, process.stdout.fileno(), b"", text(self.dialogue("Volba=")))
        time.sleep(0.5)
        self.assertIsNone(process.poll(), "the append did not wait for the lock")
        self.release(holder)
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)
        shown += process.stdout.read()
        process.stdout.close()
        self.assertEqual(shown, text(self.dialogue("Volba=")))
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"),
                         b"replaced by another run\n" + text(EXAMPLE_FILE))

    def test_runs_starting_together_keep_every_report(self):
        # No report there yet: each run writes it or, finding it there by
        # then, asks and appends.
        runs = 12
        for round_number in range(3):
            shutil.rmtree(os.path.join(self.folder, "outputs"), True)
            processes = [self.start(b"2\n") for _ in range(runs)]
            for process in processes:
                try:
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                process.stdin = None
            shown = [process.communicate(timeout=120)[0] for process in processes]
            self.assertEqual([process.returncode for process in processes], [0] * runs, shown)
            run = self.in_folder()
            self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE) * runs, round_number)
            self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    def test_stale_temporary_file_is_removed_and_a_live_one_kept(self):
        self.existing()
        stale = self.put("outputs/.matice-0badf00d.tmp", b"left by a killed run")
        live = self.put("outputs/.matice-0000live.tmp", b"still being written")
        # A live run's file: locked on POSIX, open without delete sharing on Windows.
        holder = self.hold_lock(live, *(["--no-delete-sharing"] if EMULATOR else []))
        run = self.run_program(stdin=b"1\n")
        self.assertRun(run, self.dialogue("Volba="), 0)
        self.assertEqual(run.outputs(), [".matice-0000live.tmp", "VYSLEDOK.TXT"])
        self.assertEqual(run.output(".matice-0000live.tmp"), b"still being written")
        self.release(holder)
        self.assertFalse(os.path.exists(stale))

    def test_failed_replace_leaves_the_file_and_no_temporary_file(self):
        # On Windows a file held open without delete sharing cannot be replaced.
        if not EMULATOR:
            self.skipTest("a POSIX file can always be renamed over")
        old = self.existing()
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        holder = self.hold_lock(report, "--no-delete-sharing")
        for stdin in (b"1\n", b"2\n"):
            with self.subTest(stdin=stdin):
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue("Volba=") + write_failed("VYSLEDOK.TXT"), 1)
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)
                # Wine's ReplaceFileW leaves a file of its own, rf*.tmp, when
                # it fails; none of the program's is left.
                self.assertEqual([name for name in run.outputs() if not
                                  (name.startswith("rf") and name.endswith(".tmp"))],
                                 ["VYSLEDOK.TXT"])
        self.release(holder)

    def test_read_only_file_is_kept(self):
        old = self.existing()
        os.chmod(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"), 0o444)
        if not EMULATOR:
            self.skipTest("on Linux as the user: test_file_the_user_may_not_write_stays")
        for stdin in (b"1\n", b"2\n"):
            with self.subTest(stdin=stdin):
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue("Volba=") + write_failed("VYSLEDOK.TXT"), 1)
                self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    def test_absolute_new_name_stays_below_the_output_folder(self):
        old = self.existing()
        escaped = "/tmp/mq1.txt"  # where the name alone would lead; left by no test
        if os.path.exists(escaped):
            os.remove(escaped)
        run = self.run_program(stdin=b"3\n/tmp/mq1\n")
        self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT) + write_failed("/tmp/mq1.txt"), 1)
        self.assertFalse(os.path.exists("/tmp/mq1.txt"))
        self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    @native_only("file modes and users are POSIX")
    def test_file_that_cannot_be_read_is_asked_about(self):
        self.existing()
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        os.chmod(report, 0o222)
        preexec = None
        if os.geteuid() == 0:
            for folder in (self.root, self.folder, os.path.join(self.folder, "outputs")):
                os.chmod(folder, 0o777)
            os.chown(report, 65534, 65534)
            preexec = lambda: (os.setgid(65534), os.setuid(65534))
        run = self.run_program(stdin=b"1\n", preexec=preexec)
        self.assertRun(run, self.dialogue("Volba="), 0)
        self.assertEqual(stat.S_IMODE(os.stat(report).st_mode), 0o222)
        os.chmod(report, 0o644)
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    @native_only("symbolic links are POSIX here")
    def test_link_chains(self):
        os.makedirs(os.path.join(self.folder, "outputs"))
        real = self.put("real.txt", b"old report\n")
        link = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        # Two links: the chain is followed to its end, and both stay links.
        os.symlink("real.txt", os.path.join(self.folder, "link2"))
        os.symlink("../link2", link)
        old_inode = os.stat(real).st_ino
        run = self.run_program(stdin=b"1\n")
        self.assertRun(run, self.dialogue("Volba="), 0)
        with open(real, "rb") as f:
            self.assertEqual(f.read(), text(EXAMPLE_FILE))
        self.assertNotEqual(os.stat(real).st_ino, old_inode, "written in place, not replaced")
        self.assertEqual(os.readlink(link), "../link2")
        self.assertEqual(os.readlink(os.path.join(self.folder, "link2")), "real.txt")
        # 41 links, more than the system follows: nothing changes.
        os.remove(link)
        for hop in range(41):
            os.symlink("chain%d" % (hop + 1), os.path.join(self.folder, "chain%d" % hop))
        os.symlink("../chain0", link)
        with open(os.path.join(self.folder, "chain41"), "wb") as f:
            f.write(b"end of the chain\n")
        before = {name: os.readlink(os.path.join(self.folder, name))
                  for name in os.listdir(self.folder) if name.startswith("chain") and name != "chain41"}
        run = self.run_program(stdin=b"1\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stdout.endswith(text(write_failed("VYSLEDOK.TXT"))), run.stdout)
        self.assertEqual(os.readlink(link), "../chain0")
        self.assertEqual({name: os.readlink(os.path.join(self.folder, name)) for name in before},
                         before)
        with open(os.path.join(self.folder, "chain41"), "rb") as f:
            self.assertEqual(f.read(), b"end of the chain\n")
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    @native_only("umask is POSIX")
    def test_first_write_gets_the_bits_of_a_new_file(self):
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(mask)):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                run = self.run_program(preexec=lambda: os.umask(mask))
                self.assertEqual(run.status, 0)
                path = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    @native_only("owners and extended attributes are POSIX")
    def test_overwrite_and_append_keep_owner_and_extended_attributes(self):
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        for stdin in (b"1\n", b"2\n"):
            with self.subTest(stdin=stdin):
                old = self.existing()
                os.chmod(report, 0o640)
                try:
                    os.setxattr(report, "user.matice", b"kept")
                    xattrs = True
                except OSError:
                    xattrs = False
                if os.geteuid() == 0:
                    os.chown(report, 65534, 65534)
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue("Volba="), 0)
                kept = os.stat(report)
                self.assertEqual(stat.S_IMODE(kept.st_mode), 0o640)
                if os.geteuid() == 0:
                    self.assertEqual((kept.st_uid, kept.st_gid), (65534, 65534))
                if xattrs:
                    self.assertEqual(os.getxattr(report, "user.matice"), b"kept")
                expected = text(EXAMPLE_FILE) if stdin == b"1\n" else old + text(EXAMPLE_FILE)
                self.assertEqual(run.output("VYSLEDOK.TXT"), expected)

    @native_only("a pipe's reader is a POSIX process here")
    def test_console_pipe_closed_by_its_reader_is_a_failure(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            status = subprocess.call(self.command(), stdin=subprocess.DEVNULL, stdout=writer,
                                     stderr=subprocess.DEVNULL, cwd=self.root,
                                     start_new_session=True, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(status, 1)
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    def strace_run(self, stdin, faults, trace_file=None):
        if not strace_available():
            self.skipTest("strace cannot trace here")
        command = ["strace", "-f", "-qq", "-o", trace_file or "/dev/null"] + faults + self.command()
        return self.run_program(stdin=stdin, command=command)

    @native_only("system calls are traced on Linux")
    def test_killed_or_failing_at_the_last_step_leaves_the_old_report(self):
        # Killed just before the new file takes the old one's place, or its
        # flush to disk or its closing fails: the old report stays whole.
        cases = [
            (["-e", "inject=rename:signal=KILL"], -signal.SIGKILL),
            (["-e", "inject=fsync:error=EIO"], 1),
            (["-e", "inject=close:error=EIO"], 1),
        ]
        for faults, status in cases:
            for stdin in (b"1\n", b"2\n"):
                with self.subTest(faults=faults, stdin=stdin):
                    old = self.existing()
                    run = self.strace_run(stdin, faults)
                    self.assertEqual(run.status, status)
                    self.assertEqual(run.output("VYSLEDOK.TXT"), old)
                    if status == 1:
                        self.assertTrue(run.stdout.endswith(
                            text(write_failed("VYSLEDOK.TXT"))), run.stdout)
                        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
        # The killed runs' temporary files go with the next write.
        run = self.run_program(stdin=b"1\n")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    @native_only("system calls are traced on Linux")
    def test_new_content_is_private_and_on_disk_before_it_takes_the_place(self):
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        self.existing()
        os.chmod(report, 0o600)
        trace = os.path.join(self.root, "trace")
        run = self.strace_run(b"1\n", ["-e", "trace=openat,fchmod,write,fsync,rename"], trace)
        self.assertEqual(run.status, 0)
        with open(trace) as f:
            calls = [line.split(None, 1)[1] for line in f]
        created = [i for i, call in enumerate(calls) if "O_CREAT" in call and ".matice-" in call]
        self.assertEqual(len(created), 1, calls)
        self.assertIn("0600", calls[created[0]])
        fd = calls[created[0]].rsplit("=", 1)[1].strip()
        writes = [i for i, call in enumerate(calls) if call.startswith("write(%s," % fd)]
        chmods = [i for i, call in enumerate(calls) if call.startswith("fchmod(%s," % fd)]
        syncs = [i for i, call in enumerate(calls) if call.startswith("fsync(%s)" % fd)]
        renames = [i for i, call in enumerate(calls) if call.startswith("rename(")]
        self.assertTrue(writes and chmods and syncs and renames, calls)
        self.assertLess(chmods[0], writes[0])
        self.assertLess(writes[-1], syncs[0])
        self.assertLess(syncs[0], renames[0])


def fresh_terminal_settings():
    """The settings of a new pseudo-terminal, as the tests' terminals start."""
    master, slave = pty.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


def read_until(test, fd, shown, wanted, seconds=60):
    """Reads from fd until wanted is in what was shown; returns all of it."""
    deadline = time.monotonic() + seconds
    while wanted not in shown:
        left = deadline - time.monotonic()
        test.assertGreater(left, 0, "no %r in %r" % (wanted, shown))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            test.assertTrue(data, "ended before %r: %r" % (wanted, shown))
            shown += data
    return shown


class TerminalTests(ProgramTest):
    """The program in a pseudo-terminal: prompts are visible before each read,
    and the key wait reads the keyboard, not standard input."""

    def start(self, command=None, stdout=None, preexec=None):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if preexec:
                preexec()

        self.process = subprocess.Popen(command or self.command(), stdin=slave,
                                        stdout=stdout or slave, stderr=slave, cwd=self.root,
                                        start_new_session=True, preexec_fn=take_terminal)
        self.addCleanup(self.stop)
        self.master, self.slave = master, slave
        self.screen = b""

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def read_until(self, wanted, seconds=20):
        deadline = time.monotonic() + seconds
        while wanted not in self.screen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no %r on screen: %r" % (wanted, self.screen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.screen += os.read(self.master, 4096)
                except OSError:
                    break
        self.assertIn(wanted, self.screen)

    def drain(self):
        while select.select([self.master], [], [], 0.05)[0]:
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

    def setUp(self):
        super().setUp()
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def test_run_waits_for_one_key_without_echo(self):
        # Ctrl+C, Ctrl+S and Ctrl+Q too: no signal, no flow control.
        for key in (b"q", b"\x03", b"\x13", b"\x11", b"\x1b[A", b"\x1b[15~", "č".encode()):
            with self.subTest(key=key):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                self.start()
                self.read_until(b"11.00\r\n")
                self.wait_for_key_wait()
                after = self.press(key)
                self.assertEqual(after, b"")
                self.assert_terminal_restored()

    def test_dialogue_prompts_are_shown_before_each_read(self):
        self.put("outputs/VYSLEDOK.TXT", b"old\n")
        self.start()
        self.read_until(b"Volba=")
        os.write(self.master, b"5\n")
        self.read_until(b"5\r\nVolba=")
        os.write(self.master, b"3\n")
        self.read_until(b"bez pripony: ")
        # The rest of this line stays in standard input and the next line in
        # the terminal: neither may end the key wait.
        os.write(self.master, b"novy zvysok\nuz napisane\n")
        self.wait_for_key_wait()
        self.assertEqual(self.press(b" "), b"")
        self.assert_terminal_restored()
        self.assertEqual(self.in_folder().output("novy.txt"), text(EXAMPLE_FILE))

    def test_failure_waits_too(self):
        # The message is on screen before the key, also without a line end.
        for data, message in ((None, CANNOT_OPEN.replace("\n", "\r\n")),
                              (b"1 2\n1 2\n1 1\n", "Matice sa nedaju nasobit!")):
            with self.subTest(data=data):
                path = os.path.join(self.folder, "inputs", "MATICE.TXT")
                if data is None:
                    os.remove(path)
                else:
                    self.put("inputs/MATICE.TXT", data)
                self.start()
                self.read_until(message.encode())
                self.wait_for_key_wait()
                os.write(self.master, b"k")
                self.assertEqual(self.process.wait(timeout=20), 1)
                self.assert_terminal_restored()

    def test_key_in_two_pieces_is_one_key(self):
        self.start()
        self.read_until(b"11.00\r\n")
        self.wait_for_key_wait()
        os.write(self.master, b"\x1b[")
        time.sleep(0.01)
        os.write(self.master, b"A")
        self.assertEqual(self.process.wait(timeout=20), 0)
        time.sleep(0.1)
        self.assert_terminal_restored()  # nothing of the key left for the shell

    def test_signal_during_the_wait_restores_the_terminal(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                              signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
                              signal.SIGVTALRM, signal.SIGPROF, signal.SIGRTMIN):
            with self.subTest(signal=signal_number):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                self.start()
                self.read_until(b"11.00\r\n")
                self.wait_for_key_wait()
                self.process.send_signal(signal_number)
                self.assertEqual(self.process.wait(timeout=20), -signal_number)
                self.assertEqual(termios.tcgetattr(self.slave), fresh_terminal_settings())

    def test_signal_ignored_by_the_parent_stays_ignored(self):
        # As under nohup: a hang-up during the wait does not end the run.
        self.start(preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.read_until(b"11.00\r\n")
        self.wait_for_key_wait()
        self.process.send_signal(signal.SIGHUP)
        time.sleep(0.3)
        self.assertIsNone(self.process.poll(), "a hang-up ended the run")
        self.assertEqual(self.press(b"k"), b"")
        self.assert_terminal_restored()

    def test_stop_during_the_wait_restores_the_terminal_and_continue_resumes_it(self):
        # The program under a stand-in for a shell with job control, so that
        # its process group is not orphaned and a stop really stops it.
        shell = ("import os, sys, fcntl, termios, signal\n"
                 "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                 "pid = os.fork()\n"
                 "if pid == 0:\n"
                 "    os.setpgid(0, 0)\n"
                 "    os.tcsetpgrp(0, os.getpgrp())\n"
                 "    signal.signal(signal.SIGTTOU, signal.SIG_DFL)\n"
                 "    os.execv(sys.argv[1], sys.argv[1:])\n"
                 "open(sys.argv[0] + '.pid', 'w').write(str(pid))\n"
                 "while True:\n"
                 "    _, status = os.waitpid(pid, os.WUNTRACED)\n"
                 "    if not os.WIFSTOPPED(status):\n"
                 "        sys.exit(os.waitstatus_to_exitcode(status))\n")
        script = os.path.join(self.root, "shell.py")
        with open(script, "w") as f:
            f.write(shell)
        self.start(command=[sys.executable, script] + self.command())
        self.read_until(b"11.00\r\n")
        self.wait_for_key_wait()
        with open(script + ".pid") as f:
            pid = int(f.read())
        os.kill(pid, signal.SIGTSTP)
        deadline = time.monotonic() + 20
        while open("/proc/%d/stat" % pid).read().split(")")[1].split()[0] != "T":
            self.assertLess(time.monotonic(), deadline, "the stop did not stop the program")
            time.sleep(0.01)
        lflag = termios.tcgetattr(self.slave)[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO, "left raw while stopped")
        os.kill(pid, signal.SIGCONT)
        self.wait_for_key_wait()  # raw again, without echo
        self.assertEqual(self.press(b" "), b"")
        self.assert_terminal_restored()

    def test_name_prompt_arrives_on_a_pipe_before_the_name_is_typed(self):
        self.put("outputs/VYSLEDOK.TXT", b"old\n")
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        self.start(stdout=writer)
        os.close(writer)
        shown = read_until(self, reader, b"", b"Volba=")
        os.write(self.master, b"3\n")
        shown = read_until(self, reader, shown, NAME_PROMPT.encode())
        os.write(self.master, b"novy\n")
        self.wait_for_key_wait()
        self.assertEqual(self.press(b" "), b"")
        self.assertEqual(self.in_folder().output("novy.txt"), text(EXAMPLE_FILE))

    def test_missing_folder_ends_without_key_wait(self):
        fd = os.open(self.exe, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        shutil.rmtree(self.folder)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        process = subprocess.Popen(["/proc/self/fd/%d" % fd], pass_fds=(fd,), stdin=slave,
                                   stdout=slave, stderr=slave, start_new_session=True,
                                   preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.assertEqual(process.wait(timeout=20), 1)


def main():
    global EXE, EMULATOR, CRLF, SANITIZED, HOLD_LOCK
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--hold-lock")
    options, rest = parser.parse_known_args()
    EXE, EMULATOR, CRLF = os.path.abspath(options.exe), options.emulator, options.crlf
    SANITIZED = options.sanitized
    HOLD_LOCK = options.hold_lock and os.path.abspath(options.hold_lock)
    if rest and rest[0] == "--":
        rest = rest[1:]
    # A group (Run) or one test (RunTests.test_x).
    names = [name if "." in name or name.endswith("Tests") else name + "Tests" for name in rest]
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(names, module) if names
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
