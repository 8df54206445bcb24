"""The file systems of students' USB sticks: the program folder on a real
FAT32 and a real exFAT image mounted through FUSE, where there are no hard
links and no modes, and exFAT takes names that differ in case for one. Every mode writes its report, and runs
at once keep every report. Needs root, /dev/fuse and the packages dosfstools,
fusefat, exfatprogs and exfat-fuse; without them the group says so in one
line and is skipped."""
import os
import shutil
import subprocess
import unittest

from harness import LINUX, OutputFixture, options, read_until, text
from program_texts import (DESCRIPTION, EXAMPLE_CONSOLE, EXAMPLE_FILE, EXAMPLE_INPUT, NAME_PROMPT,
                           lock_wait)

# Each file system: how its image is made and mounted.
FILE_SYSTEMS = {
    "FAT32": (["mkfs.vfat", "-F", "32"], "fusefat"),
    "exFAT": (["mkfs.exfat"], "mount.exfat-fuse"),
}
TOOLS = ["mkfs.vfat", "fusefat", "mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"]


def why_not_here():
    if not LINUX:
        return "FUSE mounts are made on Linux"
    if os.geteuid() != 0:
        return "mounting an image needs root"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        return "missing %s (packages dosfstools, fusefat, exfatprogs, exfat-fuse)" % missing
    return None


WHY_NOT = why_not_here()
if WHY_NOT:
    print("FileSystems skipped: " + WHY_NOT)

# Each mode: the answers, the files in outputs/ before, the report's name,
# what it holds afterwards, and the prompts after the report.
OLD = b"old report\n"
MODES = [
    ("first write", b"", {}, "VYSLEDOK.TXT", b"", None),
    ("overwrite", b"1\n", {"VYSLEDOK.TXT": OLD}, "VYSLEDOK.TXT", b"", "Volba="),
    ("append", b"2\n", {"VYSLEDOK.TXT": OLD}, "VYSLEDOK.TXT", OLD, "Volba="),
    ("new name", b"3\nnovy\n", {"VYSLEDOK.TXT": OLD}, "novy.txt", b"", "Volba=" + NAME_PROMPT),
    ("new name over a file", b"3\nnovy\n", {"VYSLEDOK.TXT": OLD, "novy.txt": OLD}, "novy.txt",
     b"", "Volba=" + NAME_PROMPT),
]


@unittest.skipIf(WHY_NOT, WHY_NOT or "")
class FileSystemsTests(OutputFixture):
    def on_stick(self, kind):
        """The program folder moved onto a fresh image of kind, mounted."""
        make, mounter = FILE_SYSTEMS[kind]
        image = os.path.join(self.root, kind + ".img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(make + [image], check=True, capture_output=True)
        point = os.path.join(self.root, kind)
        os.makedirs(point)
        if mounter == "fusefat":
            subprocess.run([mounter, "-o", "rw+", image, point], check=True, capture_output=True)
        else:
            # exfat-fuse mounts a block device only.
            device = subprocess.run(["losetup", "-f", "--show", image], check=True,
                                    capture_output=True).stdout.decode().strip()
            self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
            subprocess.run([mounter, device, point], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["fusermount", "-u", "-z", point], capture_output=True)
        self.folder = point
        self.exe = os.path.join(point, os.path.basename(options.exe))
        shutil.copyfile(options.exe, self.exe)  # every file may be run there
        self.put("inputs/MATICE.TXT", EXAMPLE_INPUT)

    def test_every_mode_writes_its_report(self):
        for kind in FILE_SYSTEMS:
            self.on_stick(kind)
            for mode, answers, before, name, kept, prompts in MODES:
                with self.subTest(kind=kind, mode=mode):
                    shutil.rmtree(os.path.join(self.folder, "outputs"), True)
                    for existing, data in before.items():
                        self.put("outputs/" + existing, data)
                    run = self.run_program(stdin=answers)
                    shown = self.dialogue(prompts) if prompts else DESCRIPTION + EXAMPLE_CONSOLE
                    self.assertRun(run, shown, 0)
                    self.assertEqual(run.output(name), kept + text(EXAMPLE_FILE))
                    self.assertEqual(run.outputs(), sorted(set(before) | {name}))

    def test_runs_at_once_keep_every_report(self):
        # exFAT only: Debian's fusefat itself loses writes and then hangs when
        # several processes write one folder, with no program of ours (eight
        # Python processes that each take one flock, read a file, write a
        # temporary one and rename it over it: a truncation before the round
        # was undone, and the mount stopped answering).
        for kind in ["exFAT"]:
            self.on_stick(kind)
            with self.subTest(kind=kind):
                old = self.existing()
                runs = 8
                processes = [self.start(b"2\n", stdout=subprocess.DEVNULL) for _ in range(runs)]
                for process in processes:
                    process.stdin.close()
                self.assertEqual([process.wait(timeout=120) for process in processes],
                                 [0] * runs)
                run = self.in_folder()
                self.assertEqual(run.output("VYSLEDOK.TXT"), old + text(EXAMPLE_FILE) * runs)
                self.assertEqual(run.outputs(), ["VYSLEDOK.TXT"])

    def test_two_spellings_of_one_report_wait_for_one_lock(self):
        # exFAT takes VYSLEDOK.TXT and vysledok.txt for one file: a run that
        # writes it by the other name waits for the lock that another run
        # holds, says so once, and then writes the report whole.
        self.on_stick("exFAT")
        self.existing()
        holder = self.hold_lock(os.path.join(self.folder, "outputs", "VYSLEDOK.TXT"))
        process = self.start(b"3\nvysledok\n")
        waiting = text(self.dialogue("Volba=" + NAME_PROMPT) + lock_wait("vysledok.txt"))
        shown = read_until(self, process.stdout.fileno(), b"", waiting)
        self.assertIsNone(process.poll(), "the run did not wait for the lock")
        self.release(holder)
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)
        shown += process.stdout.read()
        process.stdout.close()
        self.assertEqual(shown, waiting)
        run = self.in_folder()
        self.assertEqual(len(run.outputs()), 1, run.outputs())
        self.assertEqual(run.output("vysledok.txt"), text(EXAMPLE_FILE))
