"""The dialogue: the question about an existing report, the choices, the
name as typed, and the end of input at either prompt."""
import os
import time

from harness import (LINUX, OutputFixture, TerminalDriver, options, read_until,
                     slovak_environment, text, windows_path, without_escapes)
from program_texts import (CANNOT_OPEN, DESCRIPTION, EXAMPLE_FILE, NAME_PROMPT, NO_CHOICE,
                           NO_NAME, lock_name, write_failed)


class DialogueTests(TerminalDriver, OutputFixture):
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
        console code page, 852, is that of the input and of the message; on
        Windows itself, with no console, the machine's OEM code page is."""
        encoding = "utf-8"
        if options.emulator:
            encoding = "cp852"
        elif options.windows_program:
            import ctypes
            encoding = "cp%d" % ctypes.windll.kernel32.GetOEMCP()
            try:
                "ačťžýáíďš".encode(encoding)
            except UnicodeEncodeError:
                self.skipTest("the OEM code page %s has no Slovak letters" % encoding)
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
        process = self.start_in_terminal(command, env=slovak_environment(), raw=True)
        seen, deadline = 0, time.monotonic() + 90
        while time.monotonic() < deadline:
            if answers:
                at = without_escapes(self.screen).find(answers[0][0], seen)
                if at >= 0:
                    seen = at + len(answers[0][0])
                    os.write(self.master, answers.pop(0)[1])
            elif process.poll() is None:
                os.write(self.master, b"x")
            self.drain(0.3)
            if process.poll() is not None:
                self.drain()
                break
        self.stop()
        return without_escapes(self.screen), process.wait(timeout=20)

    def test_name_typed_at_a_console_keeps_its_letters(self):
        """At a console the name is read as typed: on Windows in the Slovak
        code page and in UTF-8, where the console's byte interface would lose
        the letters; on Linux in a UTF-8 terminal."""
        if options.emulator:
            program = windows_path(self.exe)
            commands = [[options.emulator, "cmd", "/c", "chcp %d >nul & %s" % (code_page, program)]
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
                # The text shown through the console's own interface comes
                # after what the program's buffer held.
                self.assertLess(shown.index(b"Tento program"), shown.index("čo/ďalej".encode()))
                self.assertLess(shown.rindex(b"pripony:"), shown.rindex("čo/ďalej.txt".encode()))
                self.assertEqual(self.in_folder().outputs(), ["VYSLEDOK.TXT"])
                self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), old)
                # A long run of blanks before the name does not cut its
                # letter where the console's read ends.
                shown, status = self.console_dialogue(
                    command, [(b"Volba=", b"3\r"), (b"pripony:", (" " * 511 + "😀\r").encode())])
                self.assertEqual(status, 0, shown)
                self.assertEqual(self.in_folder().outputs(), ["VYSLEDOK.TXT", "😀.txt"])
                os.remove(os.path.join(self.folder, "outputs", "😀.txt"))

    def test_word_at_the_prompt_discards_its_line(self):
        self.existing()
        run = self.run_program(stdin=b"dva 3 data\n-5\n2\n")
        self.assertRun(run, self.dialogue("Volba=Volba=Volba="), 0)
        self.assertEqual(run.output("VYSLEDOK.TXT"), b"old report\n" + text(EXAMPLE_FILE))

    def test_end_of_input_at_either_prompt_changes_nothing(self):
        cases = [
            (b"", "Volba=" + NO_CHOICE),
            (b"7\nabc", "Volba=Volba=Volba=" + NO_CHOICE),
            (b"3\n", "Volba=" + NAME_PROMPT + NO_NAME),
            (b"3 \n \n", "Volba=" + NAME_PROMPT + NO_NAME),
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
        # A folder that is there: the report is written in it, and its lock
        # file lies beside it there. A folder at that name in outputs/ is
        # nothing to it.
        os.makedirs(os.path.join(self.folder, "outputs", lock_name("mimo.txt")))
        run = self.run_program(stdin=b"3\n../mimo\n")
        self.assertRun(run, self.dialogue("Volba=" + NAME_PROMPT), 0)
        with open(os.path.join(self.folder, "mimo.txt"), "rb") as f:
            self.assertEqual(f.read(), text(EXAMPLE_FILE))
        self.assertEqual(run.outputs(), sorted(["VYSLEDOK.TXT", lock_name("mimo.txt")]))

    def test_each_prompt_arrives_before_its_answer_is_sent(self):
        # Standard output on a pipe is fully buffered: every prompt must be
        # flushed before the program reads.
        self.existing()
        process = self.start()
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

    def test_names_that_are_no_files_on_windows(self):
        """A device name or a character Windows forbids ends on Windows as an
        unwritable file does; on Linux the name is a file like any other."""
        for typed in ("nul", "AUX", "com1", "lpt1.doc", "con.", "a:b", "a?b"):
            with self.subTest(typed=typed):
                old = self.existing()
                run = self.run_program(stdin=b"3\n" + typed.encode() + b"\n")
                shown = self.dialogue("Volba=" + NAME_PROMPT)
                name = typed + ".txt"
                if options.windows_program:
                    self.assertRun(run, shown + write_failed(name), 1)
                    self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
                else:
                    self.assertRun(run, shown, 0)
                    self.assertEqual(run.output(name), text(EXAMPLE_FILE))
                    os.remove(os.path.join(self.folder, "outputs", name))
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    def test_ctrl_z_ends_a_piped_answer_on_windows(self):
        """Ctrl+Z ends the input from a pipe on Windows, as the runtime
        library's text mode has it; elsewhere it is a byte of the name."""
        cases = [
            (b"3\nab\x1acd\n", "ab.txt" if options.windows_program else "ab\x1acd.txt", 0),
            (b"3\n\x1a\n", None if options.windows_program else "\x1a.txt", 1 if options.windows_program else 0),
        ]
        for stdin, written, status in cases:
            with self.subTest(stdin=stdin):
                old = self.existing()
                run = self.run_program(stdin=stdin)
                shown = self.dialogue("Volba=" + NAME_PROMPT)
                if written is None:
                    shown += NO_NAME
                self.assertRun(run, shown, status)
                self.assertEqual(run.outputs(), sorted(["VYSLEDOK.TXT"] + ([written] if written else [])))
                if written:
                    self.assertEqual(run.output(written), text(EXAMPLE_FILE))
                    os.remove(os.path.join(self.folder, "outputs", written))
                self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    def test_message_is_in_a_redirected_file_while_the_key_wait_waits(self):
        """At a Windows console with standard output sent to a file, the
        failure's message is in the file before a key ends the wait."""
        if not options.emulator:
            # Wine's cmd in a terminal driven from Linux stands in for a
            # console; on Linux the terminal tests show it on a pipe.
            self.skipTest("a Windows console driven through Wine from Linux")
        os.remove(os.path.join(self.folder, "inputs", "MATICE.TXT"))
        out = os.path.join(self.root, "out.txt")
        process = self.start_in_terminal(
            [options.emulator, "cmd", "/c", "%s > %s" % (windows_path(self.exe), windows_path(out))], raw=True)
        wanted = text(DESCRIPTION + CANNOT_OPEN)
        deadline = time.monotonic() + 60
        shown = b""
        while shown != wanted:
            self.assertLess(time.monotonic(), deadline, "the file holds %r" % shown)
            self.assertIsNone(process.poll(), "ended before a key: %r" % shown)
            time.sleep(0.1)
            self.drain()
            if os.path.exists(out):
                with open(out, "rb") as f:
                    shown = f.read()
        time.sleep(0.3)
        self.assertIsNone(process.poll(), "the run did not wait for a key")
        os.write(self.master, b"x")
        self.assertEqual(process.wait(timeout=60), 1)
