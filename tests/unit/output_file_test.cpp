// The output stage against a real folder of the test's own, with the user's
// answers scripted and what it shows kept.
#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pieces.h"
#include "temp_folder.h"

namespace {

// Each test works in the fixture's folder and goes through save(), which feeds the scripted
// answers to save_report and gathers in shown what the user would see.
class SaveReport : public TempFolder {
 protected:
  void SetUp() override {
    // The base's set-up goes first because both paths are built from folder.
    TempFolder::SetUp();
    // Appending an empty name leaves the path ending in a separator.
    paths.pure_output_path = folder / "";
    paths.output_file = folder / "VYSLEDOK.TXT";
  }

  // Saves with answers typed one character at a time; shown gets the texts.
  SavedReport save(const std::string& answers) {
    // Cleared on each call, so a test with several saves compares only the texts of the latest
    // one.
    shown.clear();
    Pieces pieces;
    CharSource typed = pieces_source(answers, 1, pieces);
    // The callback writes to this fixture's shown, and typed reads through pieces into answers.
    // All of them live until save_report returns.
    return save_report(report, paths, "VYSLEDOK.TXT",
                       Dialogue{typed, [this](const std::string& text) { shown += text; }});
  }

  ProgramPaths paths;
  std::string shown;
  const std::string report = "C:    4.00\n";
};

TEST_F(SaveReport, EachAnswerEndsInItsFileOrItsMessage) {
  struct Case {
    const char* answers;
    bool saved;
    const char* message;
    std::vector<std::string> files;
    const char* vysledok;  // VYSLEDOK.TXT's content afterwards
    std::string prompts;   // what follows the question
  };
  const std::string name_prompt =
      "\nNapiste novy nazov suboru s maximalne 8 znakmi a bez pripony: ";
  // A refused choice asks "Volba=" again without repeating the question. In "x y\n0 2\n" the whole
  // first line counts as one refusal, then 0 is refused and the 2 behind it on the same line is
  // taken: three prompts in all.
  const Case cases[] = {
      {"1\n", true, "", {"VYSLEDOK.TXT"}, "C:    4.00\n", "Volba="},
      {"9\n2\n", true, "", {"VYSLEDOK.TXT"}, "old\nC:    4.00\n", "Volba=Volba="},
      {"x y\n0 2\n", true, "", {"VYSLEDOK.TXT"}, "old\nC:    4.00\n", "Volba=Volba=Volba="},
      {"3\nnovy\n", true, "", {"VYSLEDOK.TXT", "novy.txt"}, "old\n", "Volba=" + name_prompt},
      {"", false, "\nVolba nebola zadana.\n", {"VYSLEDOK.TXT"}, "old\n", "Volba="},
      {"3\n",
       false,
       "\nNazov suboru nebol zadany.\n",
       {"VYSLEDOK.TXT"},
       "old\n",
       "Volba=" + name_prompt},
      {"3\nno/where\n",
       false,
       "Do vystupneho suboru no/where.txt sa nepodarilo zapisat.\n",
       {"VYSLEDOK.TXT"},
       "old\n",
       "Volba=" + name_prompt},
  };
  const std::string question =
      "\nVystupny subor VYSLEDOK.TXT uz existuje.\n\n"
      "  1. Chcete prepisat tento subor?\n"
      "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
      "  3. Chcete zadat novy nazov pre vystupny subor?\n\n";
  for (const Case& c : cases) {
    // The case that answers "novy" leaves this file behind, and the list of names in the next case
    // would then be wrong. Removing a file that is not there is no error.
    std::filesystem::remove(folder / "novy.txt");
    put(paths.output_file, "old\n");
    const SavedReport saved = save(c.answers);
    EXPECT_EQ(saved.saved, c.saved) << c.answers;
    EXPECT_EQ(saved.message, c.message) << c.answers;
    EXPECT_EQ(names(), c.files) << c.answers;
    EXPECT_EQ(read(paths.output_file), c.vysledok) << c.answers;
    // The whole dialogue is compared, so a failure message must come back in SavedReport only and
    // not be shown as well.
    EXPECT_EQ(shown, question + c.prompts) << c.answers;
  }
}

TEST_F(SaveReport, FirstWriteAsksNothing) {
  // With no answers to read, a question would end as in the empty case above, with saved false.
  // Success therefore shows that nothing was asked.
  const SavedReport saved = save("");
  EXPECT_TRUE(saved.saved);
  EXPECT_EQ(read(paths.output_file), report);
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  EXPECT_EQ(shown, "");
}

TEST_F(SaveReport, ANulInATypedNameEndsIt) {
  put(paths.output_file, "old\n");
  // The length is passed because the literal has a nul inside, where a string built from the bare
  // pointer would stop.
  const SavedReport saved = save(std::string("3\nab\0cd\n", 9));
  EXPECT_TRUE(saved.saved);
  // The name is "ab", and the "cd" behind the nul is dropped.
  EXPECT_EQ(names(), (std::vector<std::string>{"VYSLEDOK.TXT", "ab.txt"}));
  EXPECT_EQ(read(folder / "ab.txt"), report);
}

}  // namespace
