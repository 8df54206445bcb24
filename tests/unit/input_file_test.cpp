#include "input_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace {

using LoadMatrices = TempFolder;

TEST_F(LoadMatrices, AFolderOrAMissingFileCannotBeOpened) {
  // A folder opens on some systems and then fails to be read.
  const InputOutcome from_folder = load_matrices(folder).outcome;
  EXPECT_TRUE(from_folder == InputOutcome::cannot_open || from_folder == InputOutcome::cannot_read)
      << static_cast<int>(from_folder);
  EXPECT_EQ(load_matrices(folder / "missing").outcome, InputOutcome::cannot_open);
}

TEST_F(LoadMatrices, ReadsTheFileThroughItsBufferToTheEnd) {
  const std::filesystem::path file = folder / "MATICE.TXT";
  {
    // Past the first buffer's end, in text mode: A is 20 x 20.
    std::ofstream out(file);
    out << "20 20\n";
    for (int k = 0; k < 400; ++k) out << std::string(100, ' ') << k << "\n";
    out << "20 1\n";
    for (int k = 0; k < 20; ++k) out << "0.5\n";
  }
  const MatrixInput input = load_matrices(file);
  EXPECT_EQ(input.outcome, InputOutcome::success);
  EXPECT_EQ(input.A.entries[19][19], 399.0f);
  EXPECT_EQ(input.B.columns, 1);
}

}  // namespace
