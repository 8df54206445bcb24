"""Runs at once: runs that meet at one report wait for its lock and keep
every report."""
import os
import shutil
import time

from harness import OutputFixture, native_only, read_until, text
from program_texts import DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE, LOCK_WAIT


class RunsAtOnceTests(OutputFixture):
    def test_append_waits_for_the_lock_and_follows_a_replaced_file(self):
        # Another run holds the lock and replaces the file meanwhile: the
        # append must wait, then go to the new file, not to the old one.
        self.existing()
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        holder = self.hold_lock(report, "replaced by another run\n")
        process = self.start(b"2\n")
        # Everything is on the screen while the run waits for the lock, and
        # after about a second it says why it waits.
        started = time.monotonic()
        shown = read_until(self, process.stdout.fileno(), b"", text(self.dialogue("Volba=")))
        shown = read_until(self, process.stdout.fileno(), shown,
                           text(self.dialogue("Volba=") + LOCK_WAIT))
        self.assertGreater(time.monotonic() - started, 0.8, "told of the wait too early")
        time.sleep(0.3)
        self.assertIsNone(process.poll(), "the append did not wait for the lock")
        self.release(holder)
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)
        shown += process.stdout.read()
        process.stdout.close()
        self.assertEqual(shown, text(self.dialogue("Volba=") + LOCK_WAIT))
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"),
                         b"replaced by another run\n" + text(EXAMPLE_FILE))

    def test_runs_appending_at_once_keep_every_report(self):
        # Twenty rounds, since a gap in the replace shows only now and then.
        runs = 8
        for round_number in range(20):
            old = self.existing()
            processes = [self.start(b"2\n") for _ in range(runs)]
            for process in processes:
                process.stdin.close()
                process.stdin = None
            # A failing run's own text is kept for the message.
            shown = [process.communicate(timeout=120)[0] for process in processes]
            self.assertEqual([process.returncode for process in processes], [0] * runs,
                             (round_number, [s[-200:] for s in shown]))
            run = self.in_folder()
            self.assertEqual(run.output("VYSLEDOK.TXT"), old + text(EXAMPLE_FILE) * runs,
                             round_number)
            self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"], round_number)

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

    def test_stale_lock_file_is_removed_and_a_live_one_kept(self):
        self.existing()
        stale = self.put("outputs/.matice-0badf00d.tmp", b"left by a killed run")
        live = self.put("outputs/.matice-0000beef.tmp", b"still being written")
        # A live run's lock file: locked on POSIX, open without sharing on Windows.
        holder = self.hold_lock(live, "--as-lock-file")
        run = self.run_program(stdin=b"1\n")
        self.assertRun(run, self.dialogue("Volba="), 0)
        self.assertEqual(run.outputs(), [".matice-0000beef.tmp", "VYSLEDOK.TXT"])
        self.assertEqual(run.output(".matice-0000beef.tmp"), b"still being written")
        self.release(holder)
        self.assertFalse(os.path.exists(stale))

    @native_only("system calls are traced on Linux")
    def test_report_is_on_the_screen_before_a_first_write_that_waits(self):
        # A first write whose last step, the rename that names the new file,
        # takes three seconds (a slow network folder, say): the whole report
        # is shown before it.
        command = self.strace_command(["-e", "inject=renameat2:delay_enter=3000000"])
        started = time.monotonic()
        process = self.start(command=command)
        shown = read_until(self, process.stdout.fileno(), b"", text(DESCRIPTION + EXAMPLE_CONSOLE))
        on_screen = time.monotonic()
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertGreater(time.monotonic() - started, 3)
        # Shown at the start of the wait, not at the end of the run.
        self.assertGreater(time.monotonic() - on_screen, 2, "the report came after the wait")
        shown += process.stdout.read()
        process.stdout.close()
        self.assertEqual(shown, text(DESCRIPTION + EXAMPLE_CONSOLE))
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))
