"""The terminal: the program in a pseudo-terminal, prompts visible before
each read, and the key wait on the keyboard with the terminal given back."""
import os
import shutil
import signal
import sys
import time

from harness import (ProgramTest, TerminalDriver, fresh_terminal_settings, native_only,
                     read_until, termios, text)
from program_texts import CANNOT_OPEN, EXAMPLE_FILE, EXAMPLE_INPUT, NAME_PROMPT, NO_CHOICE


class TerminalTests(TerminalDriver, ProgramTest):
    """The program in a pseudo-terminal: prompts are visible before each read,
    and the key wait reads the keyboard, not standard input."""

    def setUp(self):
        super().setUp()
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def test_run_waits_for_one_key_without_echo(self):
        # Ctrl+C, Ctrl+S and Ctrl+Q too: no signal, no flow control.
        for key in (b"q", b"\x03", b"\x13", b"\x11", b"\x1b[A", b"\x1b[15~", "č".encode()):
            with self.subTest(key=key):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                self.start_at_the_key_wait()
                self.wait_for_key_wait()
                after = self.press(key)
                self.assertEqual(after, b"")
                self.assert_terminal_restored()

    def test_dialogue_prompts_are_shown_before_each_read(self):
        self.put("outputs/VYSLEDOK.TXT", b"old\n")
        self.start_in_terminal()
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

    def test_one_ctrl_d_at_the_prompt_ends_the_input(self):
        # A terminal hands out more after Ctrl+D: the program must take the
        # first one as the end, say so at once and wait for the key, never
        # read the terminal again for the answer.
        self.put("outputs/VYSLEDOK.TXT", b"old\n")
        self.start_in_terminal()
        self.read_until(b"Volba=")
        os.write(self.master, b"\x04")
        self.read_until(NO_CHOICE.replace("\n", "\r\n").encode(), seconds=10)
        self.wait_for_key_wait()
        os.write(self.master, b" ")
        self.assertEqual(self.process.wait(timeout=20), 1)
        self.assert_terminal_restored()
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), b"old\n")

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
                self.start_in_terminal()
                self.read_until(message.encode())
                self.wait_for_key_wait()
                os.write(self.master, b"k")
                self.assertEqual(self.process.wait(timeout=20), 1)
                self.assert_terminal_restored()

    def test_key_in_two_pieces_is_one_key(self):
        self.start_at_the_key_wait()
        self.wait_for_key_wait()
        os.write(self.master, b"\x1b[")
        time.sleep(0.01)
        os.write(self.master, b"A")
        self.assertEqual(self.process.wait(timeout=20), 0)
        time.sleep(0.1)
        self.assert_terminal_restored()  # nothing of the key left for the shell

    @native_only("system calls are traced on Linux")
    def test_key_typed_after_the_key_is_not_left_for_the_shell(self):
        # The moment between the key that ends the wait and the terminal's
        # restore is held open: the last poll for the rest of the key returns
        # 1.5 s late. A key typed in that moment was meant for the wait, and
        # the restore drops it.
        delayed_poll = ["-e", "inject=poll:delay_exit=1500000"]
        self.start_at_the_key_wait(command=self.strace_command(delayed_poll))
        self.wait_for_key_wait()
        os.write(self.master, b"q")
        time.sleep(0.5)
        self.assertIsNone(self.process.poll(), "the restore came before the late key")
        os.write(self.master, b"x")
        self.assertEqual(self.process.wait(timeout=20), 0)
        self.assert_terminal_restored()

    def test_signal_during_the_wait_restores_the_terminal(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                              signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
                              signal.SIGVTALRM, signal.SIGPROF, signal.SIGRTMIN,
                              signal.SIGRTMAX):
            with self.subTest(signal=signal_number):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                self.start_at_the_key_wait()
                self.wait_for_key_wait()
                self.process.send_signal(signal_number)
                self.assertEqual(self.process.wait(timeout=20), -signal_number)
                self.assertEqual(termios.tcgetattr(self.slave), fresh_terminal_settings())

    def test_signal_ignored_by_the_parent_stays_ignored(self):
        # As under nohup: a hang-up during the wait does not end the run.
        self.start_at_the_key_wait(preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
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
        # Each stop signal, twice: the terminal is given back at each stop and
        # taken again at each continue.
        for stop in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            with self.subTest(signal=stop):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                self.start_at_the_key_wait(command=[sys.executable, script] + self.command())
                self.wait_for_key_wait()
                with open(script + ".pid") as f:
                    pid = int(f.read())
                for _ in range(2):
                    os.kill(pid, stop)
                    deadline = time.monotonic() + 20
                    while open("/proc/%d/stat" % pid).read().split(")")[1].split()[0] != "T":
                        self.assertLess(time.monotonic(), deadline, "the stop did not stop the program")
                        time.sleep(0.01)
                    lflag = termios.tcgetattr(self.slave)[3]
                    self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO,
                                    "left raw while stopped")
                    os.kill(pid, signal.SIGCONT)
                    self.wait_for_key_wait()  # raw again, without echo
                self.assertEqual(self.press(b" "), b"")
                self.assert_terminal_restored()
                os.remove(script + ".pid")

    def test_name_prompt_arrives_on_a_pipe_before_the_name_is_typed(self):
        self.put("outputs/VYSLEDOK.TXT", b"old\n")
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        self.start_in_terminal(stdout=writer)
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
        process = self.start_in_terminal(["/proc/self/fd/%d" % fd], pass_fds=(fd,))
        self.assertEqual(process.wait(timeout=20), 1)
