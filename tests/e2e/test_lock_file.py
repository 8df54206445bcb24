"""The lock file: a killed run's lock file removed, or named where it may
not go, and nothing of it reaching the report; a link or a user's file of
the lock's form never written into; a backup of an earlier build kept."""
import os
import shutil
import stat

from harness import LINUX, NOBODY, OutputFixture, native_only, options, text
from program_texts import (DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE, NAME_PROMPT, lock_name,
                           stale_lock, write_failed)


class LockFileTests(OutputFixture):
    """What a run does with a lock file that it did not make."""

    def test_killed_runs_lock_that_cannot_be_taken_over_is_named_at_once(self):
        """A lock file that no run holds and this one may not remove: on
        Windows read-only (copied from a CD, say), on Linux another user's
        in a sticky folder, run as nobody when the tests are root. The run
        fails at once and says which file to delete; nothing changes."""
        lock = os.path.join(self.folder, "outputs", lock_name("VYSLEDOK.TXT"))
        shown_lock = "outputs" + ("\\" if options.windows_program else "/") + lock_name("VYSLEDOK.TXT")
        if not options.windows_program and (not LINUX or os.geteuid() != 0):
            self.skipTest("another user's file needs root to make")
        for stdin, before, prompts in ((b"", False, None), (b"1\n", True, "Volba="),
                                       (b"2\n", True, "Volba=")):
            with self.subTest(stdin=stdin):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                self.put("outputs/" + lock_name("VYSLEDOK.TXT"), b"left by a killed run")
                old = self.existing() if before else None
                os.chmod(lock, 0o444 if options.windows_program else 0o644)
                preexec = self.as_nobody()
                if preexec:
                    os.chmod(os.path.join(self.folder, "outputs"), 0o1777)
                run = self.run_program(stdin=stdin, preexec=preexec)
                shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                self.assertRun(run, shown + write_failed("VYSLEDOK.TXT") + stale_lock(shown_lock), 1)
                self.assertLess(self.elapsed, 3)
                self.assertEqual(run.output(lock_name("VYSLEDOK.TXT")), b"left by a killed run")
                if before:
                    self.assertEqual(run.output("VYSLEDOK.TXT"), old)
                os.chmod(lock, 0o644)

    def test_a_hard_link_at_the_locks_name_is_never_written_into(self):
        """A second name of a user's own file at the lock's name: it is no
        lock file, so the run writes nothing into it and names it for the
        user to remove."""
        own = self.put("own.txt", b"a user's own\n")
        shown_lock = "outputs" + ("\\" if options.windows_program else "/") + lock_name("VYSLEDOK.TXT")
        for stdin, before, prompts in ((b"", False, None), (b"1\n", True, "Volba="),
                                       (b"2\n", True, "Volba=")):
            with self.subTest(stdin=stdin):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                os.makedirs(os.path.join(self.folder, "outputs"))
                old = self.existing() if before else None
                os.link(own, os.path.join(self.folder, "outputs", lock_name("VYSLEDOK.TXT")))
                run = self.run_program(stdin=stdin)
                shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                self.assertRun(run, shown + write_failed("VYSLEDOK.TXT") + stale_lock(shown_lock), 1)
                with open(own, "rb") as f:
                    self.assertEqual(f.read(), b"a user's own\n")
                self.assertEqual(os.stat(own).st_nlink, 2)
                if before:
                    self.assertEqual(run.output("VYSLEDOK.TXT"), old)

    def test_a_killed_runs_lock_gives_the_new_report_nothing_of_its_own(self):
        """A killed run's lock file with an extended attribute of its own
        (Linux) or with hidden and system set (Windows; Wine keeps them in
        user.DOSATTRIB): it goes, and the new report is made afresh, visible
        and without it."""
        lock = self.put("outputs/" + lock_name("VYSLEDOK.TXT"), b"left by a killed run")
        name, value = (("user.DOSATTRIB", b"0x6") if options.windows_program
                       else ("user.matice", b"a killed run's"))
        try:
            os.setxattr(lock, name, value)
        except OSError:
            self.skipTest("no extended attributes in this folder")
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE, 0)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
        self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        if options.windows_program:
            attributes = int(os.getxattr(report, name), 16) if name in os.listxattr(report) else 0
            self.assertEqual(attributes & 0x6, 0)
        else:
            self.assertNotIn(name, os.listxattr(report))

    @native_only("owners and modes are Linux's")
    def test_another_users_killed_lock_gives_the_report_nothing_of_that_user(self):
        """A lock file that root's killed run left, 0666 as an earlier build
        made them, and a run of nobody over nobody's 0640 report: the lock
        goes, and the report stays nobody's and no wider than it was."""
        if os.geteuid() != 0:
            self.skipTest("another user's file needs root to make")
        for stdin in (b"1\n", b"2\n"):
            with self.subTest(stdin=stdin):
                report = self.put("outputs/VYSLEDOK.TXT", b"old report\n")
                lock = self.put("outputs/" + lock_name("VYSLEDOK.TXT"), b"left by a killed run")
                os.chmod(lock, 0o666)
                os.chown(report, NOBODY, NOBODY)
                os.chmod(report, 0o640)
                run = self.run_program(stdin=stdin, preexec=self.as_nobody())
                self.assertRun(run, self.dialogue("Volba="), 0)
                kept = os.stat(report)
                self.assertEqual((kept.st_uid, stat.S_IMODE(kept.st_mode)), (NOBODY, 0o640))
                self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
                new = text(EXAMPLE_FILE)
                expected = new if stdin == b"1\n" else b"old report\n" + new
                self.assertEqual(run.output("VYSLEDOK.TXT"), expected)

    def test_links_and_backups_of_the_programs_forms_stay(self):
        # A link of the lock's form to a user's file outside outputs/, and a
        # backup that an earlier build left: neither is this program's to
        # remove, in any mode.
        outside = self.put("outside.txt", b"a user's own\n")
        for stdin, before, prompts in ((b"", False, None), (b"1\n", True, "Volba="),
                                       (b"2\n", True, "Volba="), (b"3\nnovy\n", True,
                                                                  "Volba=" + NAME_PROMPT)):
            with self.subTest(stdin=stdin):
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                if before:
                    self.existing()
                link = os.path.join(self.folder, "outputs", ".matice-76543210.tmp")
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(outside, link)
                self.put("outputs/.matice-0badf00d.bak", b"an old report\n")
                run = self.run_program(stdin=stdin)
                shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                self.assertRun(run, shown, 0)
                self.assertEqual(os.readlink(link), outside)
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"a user's own\n")
                self.assertEqual(run.output(".matice-0badf00d.bak"), b"an old report\n")
                expected = {".matice-76543210.tmp", ".matice-0badf00d.bak", "VYSLEDOK.TXT"}
                if stdin.startswith(b"3"):
                    expected.add("novy.txt")
                self.assertEqual(run.outputs(), sorted(expected))
