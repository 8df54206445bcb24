#!/usr/bin/env python3
"""End-to-end tests: the built program copied into a fresh folder with inputs/
beside it, run the way a user runs it, and its console text, exit status and
output files compared byte for byte.

Usage: test_e2e.py --exe PATH [--crlf] [--emulator CMD] -- [unittest args]
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

EXE = None
EMULATOR = None
CRLF = False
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


def text(s):
    """What the program writes for s: the platform's line ends."""
    data = s.encode("ascii")
    return data.replace(b"\n", b"\r\n") if CRLF else data


def bad_item(line):
    return "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku %d.\n" % line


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
        done = subprocess.run(command or self.command(args), input=stdin, capture_output=True,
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
    # Each row: the file (None: no file), the message, and the status.
    TABLE = [
        (None, CANNOT_OPEN),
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
        (b"1 1\n" + b"9" * 5000 + b"\n1 1\n1\n", bad_item(2)),
        (b"9" * 5000 + b" 1\n", CANNOT_OPEN),
        (b" \n\t" * 2000000, CANNOT_OPEN),
        (b"1 1\n" + b" \n" * 1000000 + b"7\n1 1\n", bad_item(1000003)),
    ]

    def test_each_bad_file_gives_its_message_and_status_1(self):
        for data, message in self.TABLE:
            with self.subTest(data=data[:40] if data else data):
                path = os.path.join(self.folder, "inputs", "MATICE.TXT")
                if data is None:
                    shutil.rmtree(os.path.join(self.folder, "inputs"), True)
                else:
                    self.put("inputs/MATICE.TXT", data)
                run = self.run_program()
                self.assertRun(run, DESCRIPTION + message, 1)
                self.assertLess(self.elapsed, 20)
                # The output folder is made, but nothing is written into it.
                self.assertEqual(run.outputs(), [])
                if data is not None:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)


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

    @unittest.skipUnless(LINUX and not EMULATOR, "a deleted folder is a POSIX case")
    def test_missing_folder_ends_without_wait(self):
        fd = os.open(self.exe, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        shutil.rmtree(self.folder)
        run = self.run_program(command=["/proc/self/fd/%d" % fd], pass_fds=(fd,))
        self.assertRun(run, DESCRIPTION, 1, "_mkdir error: No such file or directory\n")


class OutputTests(ProgramTest):
    def setUp(self):
        super().setUp()
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def existing(self, data=b"old report\n"):
        self.put("outputs/VYSLEDOK.TXT", data)
        return data

    def dialogue(self, prompts):
        return DESCRIPTION + EXAMPLE_CONSOLE + QUESTION + prompts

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

    @unittest.skipUnless(LINUX and not EMULATOR, "/dev/full is a Linux device")
    def test_full_device_behind_the_name(self):
        os.makedirs(os.path.join(self.folder, "outputs"))
        os.symlink("/dev/full", os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"))
        os.symlink("/dev/full", os.path.join(self.folder, "outputs", "plny.txt"))
        for stdin, name, prompts in ((b"1\n", "VYSLEDOK.TXT", "Volba="),
                                     (b"2\n", "VYSLEDOK.TXT", "Volba="),
                                     (b"3\nplny\n", "plny.txt", "Volba=" + NAME_PROMPT)):
            with self.subTest(stdin=stdin):
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue(prompts) + write_failed(name), 1)

    @unittest.skipUnless(LINUX and not EMULATOR, "file size limits are POSIX")
    def test_failed_writes_leave_old_files_as_they_were(self):
        def small_files():
            import resource
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        old = self.existing(b"x" * 60)
        run = self.run_program(stdin=b"2\n", preexec=small_files)
        self.assertRun(run, self.dialogue("Volba=") + write_failed("VYSLEDOK.TXT"), 1)
        self.assertEqual(run.output("VYSLEDOK.TXT"), old)

        run = self.run_program(stdin=b"3\nnovy\n", preexec=small_files)
        self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT) + write_failed("novy.txt"), 1)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

        os.remove(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"))
        run = self.run_program(preexec=small_files)
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE + write_failed("VYSLEDOK.TXT"), 1)
        self.assertEqual(run.outputs(), [])


class TerminalTests(ProgramTest):
    """The program in a pseudo-terminal: prompts are visible before each read,
    and the key wait reads the keyboard, not standard input."""

    def start(self, command=None):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command or self.command(), stdin=slave, stdout=slave,
                                        stderr=slave, cwd=self.root, start_new_session=True,
                                        preexec_fn=take_terminal)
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
        pending = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        self.assertEqual(int.from_bytes(pending, sys.byteorder), 0)

    def setUp(self):
        super().setUp()
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def test_run_waits_for_one_key_without_echo(self):
        for key in (b"q", b"\x03", b"\x1b[A", b"\x1b[15~", "č".encode()):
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
        self.assertEqual(Run(b"", b"", 0, self.folder).output("novy.txt"), text(EXAMPLE_FILE))

    def test_failure_waits_too(self):
        os.remove(os.path.join(self.folder, "inputs", "MATICE.TXT"))
        self.start()
        self.read_until(CANNOT_OPEN.replace("\n", "\r\n").encode())
        self.wait_for_key_wait()
        before = len(self.screen)
        os.write(self.master, b"k")
        self.assertEqual(self.process.wait(timeout=20), 1)
        self.assert_terminal_restored()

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
    global EXE, EMULATOR, CRLF
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--crlf", action="store_true")
    options, rest = parser.parse_known_args()
    EXE, EMULATOR, CRLF = os.path.abspath(options.exe), options.emulator, options.crlf
    if rest and rest[0] == "--":
        rest = rest[1:]
    names = [name + "Tests" if not name.endswith("Tests") else name for name in rest]
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(names, module) if names
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
