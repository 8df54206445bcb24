/*
 * Checks the paths that compose_paths builds from the executable's path and two file names: the
 * executable's own name is dropped, and the inputs and outputs folders are put in its place. The
 * tests compare path values only and create none of the folders they name.
 */
#include "paths.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(ComposePaths, FilesLieBesideTheExecutable) {
  const fs::path folder = fs::path("some") / "folder";
  const ProgramPaths paths =
      compose_paths(folder / "matice", FileNames{"MATICE.TXT", "VYSLEDOK.TXT"});
  EXPECT_EQ(paths.input_file, folder / "inputs" / "MATICE.TXT");
  EXPECT_EQ(paths.output_file, folder / "outputs" / "VYSLEDOK.TXT");
  EXPECT_EQ(paths.pure_output_path, folder / "outputs" / "");
  EXPECT_EQ(paths.pure_output_path.native().back(), fs::path::preferred_separator);
}

TEST(ComposePaths, ExecutableWithoutFolderGivesRelativePaths) {
  const ProgramPaths paths = compose_paths("matice", FileNames{"MATICE.TXT", "VYSLEDOK.TXT"});
  EXPECT_EQ(paths.input_file, fs::path("inputs") / "MATICE.TXT");
  EXPECT_EQ(paths.output_file, fs::path("outputs") / "VYSLEDOK.TXT");
}

TEST(ComposePaths, LongFolderIsKeptWhole) {
  fs::path folder = fs::path("root");
  // Forty parts of 16 or 17 characters, separators included, add 670 characters, so a fixed buffer
  // of a few hundred would cut the path.
  for (int i = 0; i < 40; ++i) folder /= "folder_number_" + std::to_string(i);
  const ProgramPaths paths =
      compose_paths(folder / "matice", FileNames{"MATICE.TXT", "VYSLEDOK.TXT"});
  EXPECT_GT(paths.input_file.native().size(), 600u);
  EXPECT_EQ(paths.input_file, folder / "inputs" / "MATICE.TXT");
}

}  // namespace
