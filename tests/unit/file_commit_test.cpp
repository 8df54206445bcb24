// Replacing a file whole, against a real folder of the test's own.
#include "platform/file_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_commit_system.h"
#include "platform/lock_name.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

using CommitFile = TempFolder;

// Crosses the three modes with a report that is there or not. The one refusal is create over an
// existing report, which must also leave the old text alone; every other pair ends in done.
TEST_F(CommitFile, EachModeGivesTheWholeNewContentAndLeavesNoLockFile) {
  struct Case {
    CommitMode mode;
    bool there_before;
    CommitOutcome outcome;
    const char* content;
  };
  // With "old\n" in place, append must give "old\n" followed by "new\nlines\n", and replace
  // "new\nlines\n" alone. With nothing there, all three modes give the same content.
  const Case cases[] = {
      {CommitMode::create, false, CommitOutcome::done, "new\nlines\n"},
      {CommitMode::create, true, CommitOutcome::file_exists, "old\n"},
      {CommitMode::replace, true, CommitOutcome::done, "new\nlines\n"},
      {CommitMode::replace, false, CommitOutcome::done, "new\nlines\n"},
      {CommitMode::append, true, CommitOutcome::done, "old\nnew\nlines\n"},
      {CommitMode::append, false, CommitOutcome::done, "new\nlines\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / "VYSLEDOK.TXT";
    // Each case leaves a report behind, so without this the cases that need an empty folder would
    // find one. Removing a missing file is no error, which covers the first pass.
    fs::remove(file);
    if (c.there_before) put(file, "old\n");
    EXPECT_EQ(commit_file("new\nlines\n", file, c.mode).outcome, c.outcome)
        << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(read(file), c.content) << static_cast<int>(c.mode) << c.there_before;
    // The exact list, not a search for the report: a lock or temporary file left beside it would
    // be a second entry.
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

// Both failures come from the wrong kind of thing on the path, and neither obstacle may be removed
// or overwritten to make room for the report.
TEST_F(CommitFile, FailureLeavesWhatWasThere) {
  // A folder in the file's place, and a file in the folder's place.
  fs::create_directory(folder / "VYSLEDOK.TXT");
  put(folder / "outputs", "not a folder");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace).outcome,
            CommitOutcome::failed);
  // Nothing can exist below a regular file, so create fails here with failed and not with
  // file_exists.
  EXPECT_EQ(commit_file("new\n", folder / "outputs" / "VYSLEDOK.TXT", CommitMode::create).outcome,
            CommitOutcome::failed);
  EXPECT_TRUE(fs::is_directory(folder / "VYSLEDOK.TXT"));
  EXPECT_EQ(read(folder / "outputs"), "not a folder");
  // Byte order puts the capital V before the small o.
  EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "outputs"}));
}

// The users' names are near misses: one more extension, hex digits in capitals, a word where the
// digits would be. A looser match in the sweep would delete one of them and change the list of
// names.
TEST_F(CommitFile, RemovesLockFilesLeftByKilledRunsInEveryMode) {
  // A user's own files of names like the program's stay.
  const std::vector<std::string> users = {".matice-0badf00d.tmp.txt", ".matice-0BADF00D.tmp",
                                          ".matice-poznamky.tmp", ".matice-zaloha.txt",
                                          "other.tmp"};
  for (const std::string& name : users) put(folder / name, "not ours");
  // Killed runs leave such files beside a report they were writing, so the
  // next run that writes in the folder sweeps them, a first write too.
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    // Adding the mode gives each pass a stale name of its own.
    const std::string stale = lock_name_with(0x7a000000u + static_cast<unsigned>(mode));
    // Checks the premise: a name the program does not take for a lock's would make the later
    // failure look like a fault of the sweep.
    ASSERT_TRUE(is_lock_name(stale));
    put(folder / stale, "half a report");
    fs::remove(folder / "VYSLEDOK.TXT");
    // Create has to start without a report, or it would end in file_exists and not in done.
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done)
        << static_cast<int>(mode);
    std::vector<std::string> expected = users;
    expected.push_back("VYSLEDOK.TXT");
    // The report's name sorts between the dotted names and "other.tmp", so appending it is not
    // enough.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected) << static_cast<int>(mode);
  }
}

TEST_F(CommitFile, WriteTargetSaysWhatIsAtThePath) {
  put(folder / "file", "x");
  fs::create_directory(folder / "sub");
  struct Case {
    const char* name;
    FileKind kind;
  };
  for (const Case& c : {Case{"file", FileKind::regular}, Case{"sub", FileKind::other},
                        Case{"none", FileKind::missing}}) {
    const WriteTarget target = find_write_target(folder / c.name);
    // A path with nothing at it still counts as found; that it is empty is told by the kind,
    // FileKind::missing.
    ASSERT_TRUE(target.found) << c.name;
    EXPECT_EQ(target.kind, c.kind) << c.name;
    // Compares the folders themselves and not their spelling, so a target given by another path to
    // the same folder passes.
    EXPECT_TRUE(fs::equivalent(target.file.parent_path(), folder)) << c.name;
  }
}

TEST_F(CommitFile, NamesThatAreNoFilesOnWindowsFailThereAndAreFilesElsewhere) {
#ifdef _WIN32
  const bool files = false;
#else
  const bool files = true;
#endif
  // Windows reserves device names in any letter case, also with an extension or with spaces or
  // dots before it. A colon there introduces a stream of a file, and the last three names hold
  // characters it forbids.
  for (const char* name : {"nul", "NUL.txt", "aux.txt", "Com1.txt", "lpt9.txt", "con .txt",
                           "prn..txt", "conin$.txt", "a:b.txt", "a|b.txt", "a?.txt", "a*.txt"}) {
    EXPECT_EQ(commit_file("new\n", folder / name, CommitMode::create).outcome,
              files ? CommitOutcome::done : CommitOutcome::failed)
        << name;
  }
  // Twelve names give twelve files elsewhere. On Windows the count of 0 also shows that no refused
  // name left a file behind, such as a plain "a" from "a:b.txt".
  EXPECT_EQ(names().size(), files ? 12u : 0u);
  // Names that only look like them are files everywhere.
  for (const char* name : {"nula.txt", "com10.txt", "lpt.txt", "console.txt"}) {
    // These miss the reserved names by a letter or a digit: com10 has two digits, lpt has none.
    EXPECT_EQ(commit_file("new\n", folder / name, CommitMode::create).outcome, CommitOutcome::done)
        << name;
  }
}

TEST_F(CommitFile, TheSweepReadsAFolderOfManyEntriesToItsEnd) {
  // More entries than one read of the folder returns.
  for (int k = 0; k < 300; ++k) put(folder / ("zaznam_s_dlhym_nazvom_" + std::to_string(k)), "x");
  const std::string stale = lock_name_with(0x0badf00du);
  put(folder / stale, "half a report");
  put(folder / "VYSLEDOK.TXT", "old\n");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace).outcome,
            CommitOutcome::done);
  EXPECT_FALSE(fs::exists(folder / stale));
  // The 300 fillers and the report make 301; the stale lock and this run's own must both be gone.
  EXPECT_EQ(names().size(), 301u);
}

TEST_F(CommitFile, AnAppendKeepsEveryOldByteOfALargeReport) {
  // Several of the copy's buffers, and every byte value but the line end's
  // neighbours that text mode would turn.
  std::string old;
  // Each line carries its number k, so a block lost, doubled or moved in the copy changes the
  // text. The character after the tab runs from '!' at k = 0 to 'z' at k = 89, then starts again,
  // and so is always printable.
  for (int k = 0; old.size() < 200000; ++k) {
    old += "riadok " + std::to_string(k) + " \t";
    old += static_cast<char>('!' + k % 90);
    old += "\n";
  }
  put(folder / "VYSLEDOK.TXT", old);
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::append).outcome,
            CommitOutcome::done);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), old + "new\n");
}

TEST_F(CommitFile, AKilledRunsLockFileGoesInEveryModeWhateverItHolds) {
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    // The report is written as VYSLEDOK.TXT in both passes; only the name that the leftover lock
    // is made from changes, and neither leftover may remain.
    for (const char* spelling : {"VYSLEDOK.TXT", "vysledok.txt"}) {
      fs::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      // More than the new report, so that what is left of it would show.
      put(folder / lock_name_for(spelling), std::string(5000, 'x'));
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), mode == CommitMode::append ? "old\nnew\n" : "new\n");
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    }
  }
}

TEST_F(CommitFile, BackupsAndOtherFilesOfTheProgramsOldFormsStayInEveryMode) {
  // Earlier builds left .matice-XXXXXXXX.bak files; whose copy each is no
  // one can tell, so they are the user's to keep or delete.
  const std::vector<std::string> kept = {".matice-0badf00d.bak", ".matice-0badf00e.bak",
                                         "VYSLEDOK.TXT.bak"};
  // Put once, before the loop, so the same files have to outlast all three commits.
  for (const std::string& name : kept) put(folder / name, "a report\n");
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    fs::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(names(), (std::vector<std::string>{".matice-0badf00d.bak", ".matice-0badf00e.bak",
                                                 "VYSLEDOK.TXT", "VYSLEDOK.TXT.bak"}));
    // The list of names would not show a backup that was overwritten, so the contents are read
    // too.
    for (const std::string& name : kept) EXPECT_EQ(read(folder / name), "a report\n");
  }
}

}  // namespace
