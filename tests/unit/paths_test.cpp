#include "paths.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(ComposePaths, FilesLieBesideTheExecutable) {
  const fs::path folder = fs::path("some") / "folder";
  fs::path input_file, output_file, pure_output_path;
  compose_paths(folder / "matice", "MATICE.TXT", "VYSLEDOK.TXT", input_file, output_file,
                pure_output_path);
  EXPECT_EQ(input_file, folder / "inputs" / "MATICE.TXT");
  EXPECT_EQ(output_file, folder / "outputs" / "VYSLEDOK.TXT");
  EXPECT_EQ(pure_output_path, folder / "outputs" / "");
  EXPECT_EQ(pure_output_path.native().back(), fs::path::preferred_separator);
}

TEST(ComposePaths, ExecutableWithoutFolderGivesRelativePaths) {
  fs::path input_file, output_file, pure_output_path;
  compose_paths("matice", "MATICE.TXT", "VYSLEDOK.TXT", input_file, output_file,
                pure_output_path);
  EXPECT_EQ(input_file, fs::path("inputs") / "MATICE.TXT");
  EXPECT_EQ(output_file, fs::path("outputs") / "VYSLEDOK.TXT");
}

TEST(ComposePaths, LongFolderIsKeptWhole) {
  fs::path folder = fs::path("root");
  for (int i = 0; i < 40; ++i) folder /= "folder_number_" + std::to_string(i);
  fs::path input_file, output_file, pure_output_path;
  compose_paths(folder / "matice", "MATICE.TXT", "VYSLEDOK.TXT", input_file, output_file,
                pure_output_path);
  EXPECT_GT(input_file.native().size(), 600u);
  EXPECT_EQ(input_file, folder / "inputs" / "MATICE.TXT");
}

}  // namespace
