"""Bad input: each bad file gives its message and status 1, read in
fixed memory."""
import os
import shutil
import subprocess
import time

from harness import ProgramTest, Run, native_only, options
from program_texts import (CANNOT_OPEN, DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_INPUT, TOO_LARGE,
                           bad_item)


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
        (b"\xef\xbb\xbf2 3\n", bad_item(1)),
        (b"\xef\xbb\xbf\xef\xbb\xbf2 3\n", CANNOT_OPEN),
        ("1 1\r\n1\r\n1 1\r\nx\r\n".encode("utf-16"), bad_item(4)),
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
        self.assertRun(run, DESCRIPTION + bad_item(3 if options.crlf else 4), 1)

    @native_only("system calls are traced on Linux")
    def test_read_error_in_the_middle_is_no_verdict_on_the_content(self):
        # The second chunk of a file longer than the buffer cannot be read.
        self.put("inputs/MATICE.TXT", b"1 1\n1\n" + b" " * 100000 + b"1 1\n1\n")
        run = self.run_program(
            command=self.strace_command(["-e", "inject=read:error=EIO:when=2"]))
        self.assertRun(run, DESCRIPTION + CANNOT_OPEN, 1)

    def run_with_peak_memory(self):
        """The program's run and its peak resident memory in KiB, under a
        256 MiB address-space limit."""
        import resource

        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        started = time.monotonic()
        process = self.start(stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec=limit)
        stdout, stderr = process.stdout.read(), process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.elapsed = time.monotonic() - started
        process.stdout.close()
        process.stderr.close()
        return Run(stdout, stderr, process.returncode, self.folder), usage.ru_maxrss

    @native_only("peak memory is measured with wait4")
    def test_endless_and_huge_inputs_are_read_in_fixed_memory(self):
        if options.sanitized:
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
