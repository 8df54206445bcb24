// Presence of a file, against a real folder of the test's own.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

using Files = TempFolder;

TEST_F(Files, AnythingAtThePathIsPresent) {
  put(folder / "file", "x");
  fs::create_directory(folder / "sub");
  EXPECT_TRUE(file_present(folder / "file"));
  // A folder counts as present too, so a true result does not promise a file that can be read.
  EXPECT_TRUE(file_present(folder / "sub"));
  EXPECT_FALSE(file_present(folder / "none"));
}

}  // namespace
