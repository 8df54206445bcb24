// The output file's choice and write, against a real folder of the test's own.
#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

using OutputFile = TempFolder;

TEST_F(OutputFile, OutputFileNewNameAndFileThatAppeared) {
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
  target.mode = WriteMode::append;
  target.file = paths.output_file;
  EXPECT_EQ(write_output_file(report, target), CommitOutcome::done);
  EXPECT_EQ(read(paths.output_file), "other run\n" + report);
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

}  // namespace
