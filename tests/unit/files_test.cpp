// Presence and where a write lands, against a real folder of the test's own.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

using Files = TempFolder;

TEST_F(Files, FilePresentAndWriteTarget) {
  put(folder / "file", "x");
  fs::create_directory(folder / "sub");
  EXPECT_TRUE(file_present(folder / "file"));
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
    ASSERT_TRUE(find_write_target(folder / c.name, target, kind)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_TRUE(fs::equivalent(target.parent_path(), folder)) << c.name;
  }
}

}  // namespace
