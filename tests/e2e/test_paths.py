"""Paths: the files live beside the program, whatever its folder's name
or length, and a folder that is gone ends the run at once."""
import os
import shutil
import subprocess

from harness import ProgramTest, native_only, options, text
from program_texts import DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE, EXAMPLE_INPUT, NO_PATH


class PathsTests(ProgramTest):
    def check_example_in(self, folder_name):
        self.folder = os.path.join(self.root, folder_name)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, os.path.basename(options.exe))
        shutil.copy2(options.exe, self.exe)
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
        if options.sanitized:
            self.skipTest("the sanitizers' runtime warns without /proc")
        hide_proc = ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0"']
        if subprocess.call(hide_proc + ["true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            self.skipTest("no private mount namespace here")
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        run = self.run_program(command=hide_proc + [self.exe])
        self.assertRun(run, DESCRIPTION + NO_PATH, 1)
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
            run = self.run_program(command=["/proc/self/fd/%d" % fd], pass_fds=(fd,), stdout=full)
        self.assertEqual((run.stderr, run.status), (b"_mkdir error: No such file or directory\n", 1))
        run = self.run_program(command=["/proc/self/fd/%d" % fd], pass_fds=(fd,),
                               stderr=subprocess.STDOUT)
        self.assertEqual(run.stdout, (DESCRIPTION + "_mkdir error: No such file or directory\n").encode())
