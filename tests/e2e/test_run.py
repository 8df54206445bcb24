"""The run from start to end: the example, the rounding cases, the
largest matrices, and a console that cannot take the report."""
import os
import shutil

from harness import ProgramTest, native_only, text
from program_texts import DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE, EXAMPLE_INPUT, QUESTION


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

    def test_input_as_windows_editors_save_it(self):
        # Notepad's "UTF-8 with BOM" and "Unicode", and Excel's "Unicode
        # text" (tabs between the cells), in either byte order.
        example = EXAMPLE_INPUT.decode().replace("\n", "\r\n")
        excel = example.replace(" ", "\t")
        for data in (b"\xef\xbb\xbf" + example.encode(), b"\xff\xfe" + example.encode("utf-16-le"),
                     b"\xff\xfe" + excel.encode("utf-16-le"), b"\xfe\xff" + excel.encode("utf-16-be")):
            with self.subTest(data=data[:12]):
                self.put("inputs/MATICE.TXT", data)
                shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                run = self.run_program()
                self.assertRun(run, DESCRIPTION + EXAMPLE_CONSOLE, 0)
                self.assertEqual(run.output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    @native_only("/dev/full is a Linux device")
    def test_console_that_cannot_be_written_is_a_failure(self):
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        with open("/dev/full", "wb") as full:
            run = self.run_program(stdout=full)
        self.assertEqual(run.status, 1)
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))

    @native_only("a pipe's reader is a POSIX process here")
    def test_console_pipe_closed_by_its_reader_is_a_failure(self):
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            run = self.run_program(stdout=writer)
        finally:
            os.close(writer)
        self.assertEqual(run.status, 1)
        self.assertEqual(self.in_folder().output("VYSLEDOK.TXT"), text(EXAMPLE_FILE))
