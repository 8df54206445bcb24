// The platform layer and the output file against a real folder of the test's
// own, on each system the program is built for.
#include "platform/file_commit.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "output_file.h"
#include "platform/temporary_name.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own under the system's temporary folder and deletes it
// afterwards. Tests can therefore compare the complete list of names, which also reveals stray
// temporary files.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    // The random number keeps runs at the same time, or a folder left by an earlier run, from
    // sharing files.
    folder = fs::temp_directory_path() / ("matice-unit-" + std::to_string(seed()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw when something cannot be deleted, so clean-up
    // does not fail a test that has passed.
    fs::remove_all(folder, ignored);
  }

  // The content read back as the program reads text.
  static std::string read(const fs::path& file) {
    std::FILE* in = open_for_reading(file);
    // A text that no case expects, so a missing file shows up as a readable mismatch instead of a
    // null pointer passed to fgetc.
    if (in == nullptr) return "(cannot open)";
    std::string text;
    // c stays an int until it is compared, because as a char the byte 0xFF could be taken for EOF.
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) text += static_cast<char>(c);
    std::fclose(in);
    return text;
  }

  void put(const fs::path& file, const std::string& text) {
    // Opened in text mode, so on Windows each newline is stored as CR LF. The stream closes on
    // return, before the code under test opens the file.
    std::ofstream out(file);
    out << text;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      found.push_back(entry.path().filename().string());
    }
    // A directory is listed in no set order. Sorting is by character code, so capitals come first:
    // "VYSLEDOK.TXT" before "other.tmp", as the expected lists have it.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder;
};

using CommitFile = Folder;

TEST_F(CommitFile, EachModeGivesTheWholeNewContentAndLeavesNoTemporaryFile) {
  struct Case {
    CommitMode mode;
    bool there_before;
    CommitOutcome outcome;
    const char* content;
  };
  // Only create minds a file that is already there, and it leaves the old content alone. Replace
  // and append both make the file when it is missing.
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
    fs::remove(file);
    if (c.there_before) put(file, "old\n");
    EXPECT_EQ(commit_file("new\nlines\n", file, c.mode), c.outcome)
        << static_cast<int>(c.mode) << c.there_before;
    EXPECT_EQ(read(file), c.content) << static_cast<int>(c.mode) << c.there_before;
    // Checked after the refused create too, so that path must also leave no temporary file.
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(CommitFile, FailureLeavesWhatWasThere) {
  // A folder in the file's place, and a file in the folder's place.
  fs::create_directory(folder / "VYSLEDOK.TXT");
  // A plain file named "outputs" makes any path below it impossible, so the second commit fails on
  // its folder, the first on its target.
  put(folder / "outputs", "not a folder");
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace),
            CommitOutcome::failed);
  EXPECT_EQ(commit_file("new\n", folder / "outputs" / "VYSLEDOK.TXT", CommitMode::create),
            CommitOutcome::failed);
  EXPECT_TRUE(fs::is_directory(folder / "VYSLEDOK.TXT"));
  EXPECT_EQ(read(folder / "outputs"), "not a folder");
  EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "outputs"}));
}

TEST_F(CommitFile, RemovesTemporaryFilesLeftByKilledRuns) {
  std::uint64_t state = 7;
  const std::string stale = next_temporary_name(state);
  // If the name were not recognised, the clean-up below would have nothing to find, so the test
  // stops here.
  ASSERT_TRUE(is_temporary_name(stale));
  put(folder / stale, "half a report");
  put(folder / "other.tmp", "not ours");
  // An ordinary commit does the clean-up along the way. "other.tmp" survives it, so a .tmp ending
  // alone does not mark a file for removal.
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create), CommitOutcome::done);
  EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "other.tmp"}));
}

TEST_F(Folder, FilePresentAndWriteTarget) {
  put(folder / "file", "x");
  fs::create_directory(folder / "sub");
  EXPECT_TRUE(file_present(folder / "file"));
  // A folder counts as present too: the question is whether the name is taken, not whether it can
  // be written.
  EXPECT_TRUE(file_present(folder / "sub"));
  EXPECT_FALSE(file_present(folder / "none"));
  struct Case {
    const char* name;
    FileKind kind;
  };
  for (const Case& c : {Case{"file", FileKind::regular}, Case{"sub", FileKind::other},
                        Case{"none", FileKind::missing}}) {
    fs::path target;
    FileKind kind = FileKind::regular;
    // A missing file is not a failure: the call still returns true, with the kind set to missing
    // and a target inside the folder.
    ASSERT_TRUE(find_write_target(folder / c.name, target, kind)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    // Asks the file system whether both are the same folder, so a target spelled differently, say
    // through a resolved link, still passes.
    EXPECT_TRUE(fs::equivalent(target.parent_path(), folder)) << c.name;
  }
}

TEST_F(Folder, OutputFileNewNameAndFileThatAppeared) {
  ProgramPaths paths;
  paths.pure_output_path = folder / "";
  paths.output_file = folder / "VYSLEDOK.TXT";
  const std::string report = "C:    4.00\n";
  // A first write meets a file that another run wrote since the choice.
  OutputTarget target = choose_output_file(paths, "VYSLEDOK.TXT");
  ASSERT_EQ(target.choice, OutputChoice::chosen);
  EXPECT_EQ(target.mode, WriteMode::first_write);
  put(paths.output_file, "other run\n");
  EXPECT_EQ(write_output_file(report, target), CommitOutcome::file_exists);
  EXPECT_EQ(read(paths.output_file), "other run\n");
  // A name into a folder that is not there fails and makes nothing.
  target.mode = WriteMode::new_name;
  target.file = folder / "no" / "where.txt";
  EXPECT_EQ(write_output_file(report, target), CommitOutcome::failed);
  // The same target is reused with another mode and file. Appending keeps the other run's text and
  // adds the report behind it.
  target.mode = WriteMode::append;
  target.file = paths.output_file;
  EXPECT_EQ(write_output_file(report, target), CommitOutcome::done);
  EXPECT_EQ(read(paths.output_file), "other run\n" + report);
  // One name in the list shows that neither failed write left a temporary file or created the
  // folder "no".
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

}  // namespace
