// The output stage against a real folder of the test's own, with the user's
// answers scripted.
#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "typed_script.h"

namespace {

class SaveReport : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    paths.pure_output_path = folder / "";
    paths.output_file = folder / "VYSLEDOK.TXT";
  }

  SavedReport save(const std::string& answers_text) {
    Typed typed{answers_text, 0};
    TypedInput answers = typed_input(typed);
    return save_report(report, paths, "VYSLEDOK.TXT", answers);
  }

  ProgramPaths paths;
  const std::string report = "C:    4.00\n";
};

TEST_F(SaveReport, EachAnswerEndsInItsFileOrItsMessage) {
  struct Case {
    const char* answers;
    bool saved;
    const char* message;
    std::vector<std::string> files;
    const char* vysledok;  // VYSLEDOK.TXT's content afterwards
  };
  const Case cases[] = {
      {"1\n", true, "", {"VYSLEDOK.TXT"}, "C:    4.00\n"},
      {"9\n2\n", true, "", {"VYSLEDOK.TXT"}, "old\nC:    4.00\n"},
      {"3\nnovy\n", true, "", {"VYSLEDOK.TXT", "novy.txt"}, "old\n"},
      {"", false, "\nVolba nebola zadana.\n", {"VYSLEDOK.TXT"}, "old\n"},
      {"3\n", false, "\nNazov suboru nebol zadany.\n", {"VYSLEDOK.TXT"}, "old\n"},
      {"3\nno/where\n",
       false,
       "Do vystupneho suboru no/where.txt sa nepodarilo zapisat.\n",
       {"VYSLEDOK.TXT"},
       "old\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder / "novy.txt");
    put(paths.output_file, "old\n");
    const SavedReport saved = save(c.answers);
    EXPECT_EQ(saved.saved, c.saved) << c.answers;
    EXPECT_EQ(saved.message, c.message) << c.answers;
    EXPECT_EQ(names(), c.files) << c.answers;
    EXPECT_EQ(read(paths.output_file), c.vysledok) << c.answers;
  }
}

TEST_F(SaveReport, FirstWriteAsksNothing) {
  const SavedReport saved = save("");
  EXPECT_TRUE(saved.saved);
  EXPECT_EQ(read(paths.output_file), report);
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SaveReport, FirstWriteLeavesAFileThatAppearedSinceTheChoice) {
  Typed typed{"", 0};
  TypedInput answers = typed_input(typed);
  OutputTarget target = choose_output_file(paths, "VYSLEDOK.TXT", answers);
  ASSERT_EQ(target.choice, OutputChoice::chosen);
  EXPECT_EQ(target.mode, WriteMode::first_write);
  put(paths.output_file, "other run\n");
  EXPECT_EQ(write_output_file(report, target), CommitOutcome::file_exists);
  EXPECT_EQ(read(paths.output_file), "other run\n");
}

TEST_F(SaveReport, ANulInATypedNameEndsIt) {
  put(paths.output_file, "old\n");
  const SavedReport saved = save(std::string("3\nab\0cd\n", 9));
  EXPECT_TRUE(saved.saved);
  EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "ab.txt"}));
  EXPECT_EQ(read(folder / "ab.txt"), report);
}

}  // namespace
