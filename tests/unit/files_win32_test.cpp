// The Windows form of a path: absolute, normalised, and long where it must be.
#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <string>

#include "input_file.h"
#include "matrix.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "temp_folder.h"

namespace {

// C:\ and a folder of folders, length characters in all.
std::wstring folder_of_length(std::size_t length) {
  std::wstring folder = L"C:";
  while (folder.size() + 11 < length) folder += L"\\abcdefghij";
  folder += L"\\" + std::wstring(length - folder.size() - 1, L'x');
  return folder;
}

TEST(SystemPath, EachPathIsJudgedByItsOwnLength) {
  for (const std::size_t length : {long_path_limit - 1, long_path_limit, long_path_limit + 1,
                                   std::size_t{400}, std::size_t{5000}}) {
    const std::wstring path = folder_of_length(length);
    ASSERT_EQ(path.size(), length);
    const std::wstring expected = length < long_path_limit ? path : L"\\\\?\\" + path;
    EXPECT_EQ(system_path(path).native(), expected) << length;
  }
}

TEST(SystemPath, DotsAndSlashesMeanTheSameInShortAndLongFolders) {
  for (const std::size_t length : {std::size_t{40}, long_path_limit + 40}) {
    const std::wstring folder = folder_of_length(length);
    const std::wstring kopia = folder.substr(0, folder.rfind(L'\\')) + L"\\kopia.txt";
    const std::wstring expected = kopia.size() < long_path_limit ? kopia : L"\\\\?\\" + kopia;
    EXPECT_EQ(system_path(folder + L"\\outputs\\..\\..\\kopia.txt").native(), expected);
    EXPECT_EQ(system_path(folder + L"/outputs/../../kopia.txt").native(), expected);
    // The executable's path may come in the long form already.
    EXPECT_EQ(system_path(L"\\\\?\\" + folder + L"\\outputs\\..\\..\\kopia.txt").native(),
              expected);
    EXPECT_EQ(system_path(L"\\\\?\\" + folder + L"\\outputs/../../kopia.txt").native(), expected);
  }
}

TEST(SystemPath, NetworkPathsAndLongFormsAlready) {
  const std::wstring share = L"\\\\server\\share" + folder_of_length(300).substr(2);
  EXPECT_EQ(system_path(share).native(), L"\\\\?\\UNC\\" + share.substr(2));
  const std::wstring given = L"\\\\?\\" + folder_of_length(300);
  EXPECT_EQ(system_path(given).native(), given);
  EXPECT_EQ(system_path(L"\\\\server\\share\\a.txt").native(), L"\\\\server\\share\\a.txt");
  // The executable's path on a share may come in the long UNC form: it is
  // read as the share's path, with ".." and "/" resolved.
  EXPECT_EQ(system_path(L"\\\\?\\UNC\\server\\share\\a\\..\\b/c.txt").native(),
            L"\\\\server\\share\\b\\c.txt");
}

// A folder of the test's own, and the real calls after the test.
class WindowsFiles : public TempFolder {
 protected:
  void TearDown() override {
    system_calls = real_system_calls;
    TempFolder::TearDown();
  }
};

using WindowsInputFile = WindowsFiles;

TEST_F(WindowsFiles, AnOutputFolderPastWindowsLimitTakesTheLongForm) {
  // Windows creates no folder of 248 characters or more by its plain name.
  system_calls.wmkdir = [](const wchar_t* name) {
    if (std::wcslen(name) >= long_path_limit && std::wcsncmp(name, L"\\\\?\\", 4) != 0) {
      errno = ENOENT;
      return -1;
    }
    return real_system_calls.wmkdir(name);
  };
  std::wstring base = folder.wstring();
  for (const std::size_t length :
       {long_path_limit - 20, long_path_limit - 1, long_path_limit, long_path_limit + 60}) {
    std::wstring deep = base;
    while (deep.size() + 12 < length) deep += L"\\abcdefghij";
    deep += L"\\" + std::wstring(length - deep.size() - 1, L'k');
    ASSERT_EQ(deep.size(), length);
    std::error_code ignored;
    std::filesystem::create_directories(system_path(std::filesystem::path(deep).parent_path()),
                                        ignored);
    EXPECT_EQ(make_folder(deep), 0) << length;
    EXPECT_NE(::GetFileAttributesW(system_path(deep).c_str()), INVALID_FILE_ATTRIBUTES) << length;
  }
}

TEST_F(WindowsInputFile, AReadThatFailsIsTheInputsFailureWhateverCameBefore) {
  // The first read hands over the counts, the second fails, as a file on a
  // stick pulled out in the middle would.
  static int reads;
  reads = 0;
  put(folder / "MATICE.TXT", "2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n");
  system_calls.read = [](int file, void* buffer, unsigned size) {
    if (++reads == 1) return real_system_calls.read(file, buffer, size < 4 ? size : 4);
    errno = EIO;
    return -1;
  };
  const MatrixInput input = load_matrices(folder / "MATICE.TXT");
  EXPECT_EQ(input.outcome, InputOutcome::cannot_read);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(input_failure_message(input.outcome, input.bad_line, "MATICE.TXT"),
            "Subor MATICE.TXT sa nepodarilo otvorit.\n");
  // And one that cannot be opened at all.
  system_calls.wopen = [](const wchar_t*, int) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(load_matrices(folder / "MATICE.TXT").outcome, InputOutcome::cannot_open);
}

TEST_F(WindowsInputFile, AnInputPathThatNeedsTheLongFormIsOpenedInIt) {
  // Windows opens no file past its limit by its plain name: the input file
  // is opened in the \\?\ form, as every other path is.
  static std::wstring opened;
  system_calls.wopen = [](const wchar_t* name, int flags) {
    opened = name;
    if (std::wcslen(name) >= long_path_limit && std::wcsncmp(name, L"\\\\?\\", 4) != 0) {
      errno = ENOENT;
      return -1;
    }
    return real_system_calls.wopen(name, flags);
  };
  std::wstring deep = folder.wstring();
  while (deep.size() < long_path_limit + 40) deep += L"\\abcdefghij";
  std::error_code ignored;
  std::filesystem::create_directories(system_path(deep), ignored);
  const std::filesystem::path input = std::filesystem::path(deep) / "MATICE.TXT";
  HANDLE file = ::CreateFileW(system_path(input).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const char text[] = "1 1\n2\n1 1\n3\n";
  DWORD written = 0;
  ::WriteFile(file, text, sizeof text - 1, &written, nullptr);
  ::CloseHandle(file);
  const MatrixInput read = load_matrices(input);
  EXPECT_EQ(read.outcome, InputOutcome::success);
  EXPECT_EQ(opened.rfind(L"\\\\?\\", 0), 0u);
}

}  // namespace
