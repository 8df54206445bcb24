"""Whole or nothing: a report is replaced whole or not at all, nothing the
user had is lost, and every failure says so."""
import os
import shutil
import signal
import stat
import subprocess

from harness import LINUX, NOBODY, OutputFixture, native_only, options, text
from program_texts import (DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE, HELD_ELSEWHERE,
                           NAME_PROMPT, write_failed)

# Each way a report is written, for the test that makes the write fail: the
# answers, the files there before, the name in the message, the prompts.
FAILED_WRITES = [
    (b"1\n", ["VYSLEDOK.TXT"], "VYSLEDOK.TXT", "Volba="),
    (b"2\n", ["VYSLEDOK.TXT"], "VYSLEDOK.TXT", "Volba="),
    (b"3\nnovy\n", ["VYSLEDOK.TXT"], "novy.txt", "Volba=" + NAME_PROMPT),
    (b"3\nnovy\n", ["VYSLEDOK.TXT", "novy.txt"], "novy.txt", "Volba=" + NAME_PROMPT),
    (b"", [], "VYSLEDOK.TXT", None),
]


class WholeOrNothingTests(OutputFixture):
    """Failed, killed and unusual writes: the report is replaced whole or not
    at all, and every failure says so."""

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
        """Room for the old files and none for the new report, in each way a
        disk fills: a file size limit (the program itself must turn its
        signal into a failed write), and on Linux as root a small file system
        whose every page is taken, on Linux and under Wine."""
        self.assertGreater(len(text(EXAMPLE_FILE)), 150)
        outputs = os.path.join(self.folder, "outputs")
        old = b"x" * 60
        for way in ("file size limit", "full file system"):
            for stdin, before, name, prompts in FAILED_WRITES:
                with self.subTest(way=way, stdin=stdin, before=before):
                    shutil.rmtree(outputs, True)
                    os.makedirs(outputs)
                    if way == "file size limit":
                        preexec, filled = self.file_size_limit(), []
                    else:
                        preexec, filled = None, self.fill_a_small_file_system(outputs)
                    try:
                        for existing in before:
                            self.put("outputs/" + existing, old)
                        if filled:
                            self.take_every_page(outputs)
                        run = self.run_program(stdin=stdin, preexec=preexec)
                        shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                        self.assertRun(run, shown + write_failed(name), 1)
                        # No temporary file left either.
                        self.assertEqual(run.outputs(), sorted(before + filled))
                        for existing in before:
                            self.assertEqual(run.output(existing), old)
                    finally:
                        if filled:
                            subprocess.run(["umount", outputs], check=True)

    def file_size_limit(self):
        """A preexec that lets the program write files of 150 bytes at most."""
        if os.name == "nt":
            self.skipTest("the file size limit is POSIX's (under Wine too)")

        def small_files():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (150, 150))
            if options.emulator:
                # Wine leaves the signal to the system, which would end the
                # process; ignored, the limit fails the write as on a full disk.
                # (The wineserver, which writes files too, must be running
                # already, as the tests' fixture keeps it.)
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        return small_files

    def fill_a_small_file_system(self, outputs):
        """Mounts a file system of 64 KiB at outputs; the file that will
        fill it is named in the list returned."""
        if not LINUX or os.geteuid() != 0:
            self.skipTest("mounting a file system needs root on Linux")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", outputs],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs here: %s" % mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", outputs], capture_output=True)
        return ["plny"]

    def take_every_page(self, outputs):
        """Every page of the file system taken: a new file can be made, but
        not written."""
        filler = os.open(os.path.join(outputs, "plny"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"f" * 4096):
                pass
        except OSError:
            pass
        os.close(filler)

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

    def test_a_link_stays_and_its_target_gets_the_report(self):
        # On Windows too (under Wine the link is the host's): the rename goes
        # to the end of the link, never over the link itself.
        for answer in (b"1\n", b"2\n"):
            real = self.put("real.txt", b"old report\n")
            os.makedirs(os.path.join(self.folder, "outputs"), exist_ok=True)
            link = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink("../real.txt", link)
            run = self.run_program(stdin=answer)
            self.assertRun(run, self.dialogue("Volba="), 0)
            self.assertEqual(os.readlink(link), "../real.txt")
            with open(real, "rb") as f:
                self.assertEqual(f.read(), (b"old report\n" if answer == b"2\n" else b"")
                                 + text(EXAMPLE_FILE))
            self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    @native_only("symbolic links are POSIX here")
    def test_failed_write_keeps_a_dangling_link(self):
        os.makedirs(os.path.join(self.folder, "outputs"))
        link = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        os.symlink("missing/report.txt", link)
        run = self.run_program()
        self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE + write_failed("VYSLEDOK.TXT"), 1)
        self.assertEqual(os.readlink(link), "missing/report.txt")

    def test_report_held_open_elsewhere_is_kept_and_said_so(self):
        # On Windows a file held open without delete sharing cannot be
        # replaced; one held without read sharing cannot even be read. The
        # run waits about a second for the holder, then gives up.
        if not options.windows_program:
            self.skipTest("a POSIX file can always be renamed over")
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        for sharing in ("--no-delete-sharing", "--no-sharing"):
            old = self.existing()
            holder = self.hold_lock(report, sharing)
            for stdin in (b"1\n", b"2\n"):
                with self.subTest(sharing=sharing, stdin=stdin):
                    run = self.run_program(stdin=stdin)
                    self.assertRun(run, self.dialogue("Volba=") + write_failed("VYSLEDOK.TXT") +
                                   HELD_ELSEWHERE, 1)
                    self.assertEqual(run.output("VYSLEDOK.TXT"), old)
                    self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
                    self.assertGreater(self.elapsed, 0.5)
            self.release(holder)

    def test_report_held_for_a_moment_is_written(self):
        # An antivirus scan or the indexer holds a new report for a moment.
        if not options.windows_program:
            self.skipTest("a POSIX file can always be renamed over")
        report = os.path.join(self.folder, "outputs", "VYSLEDOK.TXT")
        for sharing in ("--no-delete-sharing", "--no-sharing"):
            for stdin in (b"1\n", b"2\n"):
                with self.subTest(sharing=sharing, stdin=stdin):
                    old = self.existing()
                    self.hold_lock(report, sharing, "--for-ms", "300")
                    run = self.run_program(stdin=stdin)
                    self.assertRun(run, self.dialogue("Volba="), 0)
                    expected = text(EXAMPLE_FILE) if stdin == b"1\n" else old + text(EXAMPLE_FILE)
                    self.assertEqual(run.output("VYSLEDOK.TXT"), expected)
                    self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    def test_read_only_report_is_kept(self):
        """A report the user may not write: read-only on Windows, and on
        Linux a mode without write bits, run as nobody when the tests are
        root, who may write anything."""
        old = self.existing()
        os.chmod(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"), 0o444)
        preexec = self.as_nobody()
        for stdin in (b"1\n", b"2\n"):
            with self.subTest(stdin=stdin):
                run = self.run_program(stdin=stdin, preexec=preexec)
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
        preexec = self.as_nobody()
        if preexec:
            os.chown(report, NOBODY, NOBODY)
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
                    os.chown(report, NOBODY, NOBODY)
                run = self.run_program(stdin=stdin)
                self.assertRun(run, self.dialogue("Volba="), 0)
                kept = os.stat(report)
                self.assertEqual(stat.S_IMODE(kept.st_mode), 0o640)
                if os.geteuid() == 0:
                    self.assertEqual((kept.st_uid, kept.st_gid), (NOBODY, NOBODY))
                if xattrs:
                    self.assertEqual(os.getxattr(report, "user.matice"), b"kept")
                expected = text(EXAMPLE_FILE) if stdin == b"1\n" else old + text(EXAMPLE_FILE)
                self.assertEqual(run.output("VYSLEDOK.TXT"), expected)

    def strace_run(self, stdin, faults, trace_file=None):
        return self.run_program(stdin=stdin, command=self.strace_command(faults, trace_file))

    @native_only("system calls are traced on Linux")
    def test_killed_or_failing_at_the_last_step_leaves_the_old_report(self):
        # Killed just before the new file takes the old one's place, or its
        # flush to disk fails: the old report stays whole. The lock file is
        # closed only after its rename, since on NFS a close lets its lock
        # go: a close that fails then changes nothing, the new report being
        # flushed and whole in its place.
        cases = [
            (["-e", "inject=rename:signal=KILL"], -signal.SIGKILL, False),
            (["-e", "inject=fsync:error=EIO"], 1, False),
            (["-e", "inject=close:error=EIO"], 0, True),
        ]
        for faults, status, renamed in cases:
            for stdin in (b"1\n", b"2\n"):
                with self.subTest(faults=faults, stdin=stdin):
                    old = self.existing()
                    run = self.strace_run(stdin, faults)
                    self.assertEqual(run.status, status)
                    new = text(EXAMPLE_FILE) if stdin == b"1\n" else old + text(EXAMPLE_FILE)
                    self.assertEqual(run.output("VYSLEDOK.TXT"), new if renamed else old)
                    if status == 1:
                        self.assertTrue(run.stdout.endswith(
                            text(write_failed("VYSLEDOK.TXT"))), run.stdout)
                        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])
        # The killed runs' temporary files go with the next write.
        run = self.run_program(stdin=b"1\n")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    @native_only("system calls are traced on Linux")
    def test_unknown_state_fails_a_failed_attempt_leaves_nothing_and_eintr_goes_on(self):
        # An overwrite's calls: the first newfstatat asks whether the report
        # is there, the second asks what the name is; the one flock takes the
        # lock; the first read is MATICE.TXT's, the second standard input's.
        cases = [
            (["-e", "inject=newfstatat:error=EIO:when=2"], 1),
            (["-e", "inject=flock:error=ENOLCK:when=1"], 1),
            (["-e", "inject=read:error=EINTR:when=1..2"], 0),
            (["-e", "inject=write:error=EINTR:when=1"], 0),
        ]
        for faults, status in cases:
            with self.subTest(faults=faults):
                old = self.existing()
                run = self.strace_run(b"1\n", faults)
                failed = write_failed("VYSLEDOK.TXT") if status else ""
                self.assertRun(run, self.dialogue("Volba=") + failed, status)
                self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE) if status == 0 else old)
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
        # Made readable by no one else, whatever the umask; it takes the old
        # file's bits once its content is whole, and is flushed with them.
        self.assertIn(", 0600)", calls[created[0]])
        fd = calls[created[0]].rsplit("=", 1)[1].strip()
        writes = [i for i, call in enumerate(calls) if call.startswith("write(%s," % fd)]
        chmods = [i for i, call in enumerate(calls) if call.startswith("fchmod(%s," % fd)]
        syncs = [i for i, call in enumerate(calls) if call.startswith("fsync(%s)" % fd)]
        renames = [i for i, call in enumerate(calls) if call.startswith("rename(")]
        self.assertTrue(writes and chmods and syncs and renames, calls)
        self.assertIn("0600", calls[chmods[0]])
        self.assertLess(writes[-1], chmods[0])
        self.assertLess(chmods[0], syncs[0])
        self.assertLess(syncs[0], renames[0])
