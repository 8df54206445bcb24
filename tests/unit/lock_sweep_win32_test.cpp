// The sweep of killed runs' lock files on Windows: reparse points of the
// lock's form stay.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_ins_win32.h"

namespace {

class LockSweepWindows : public SeamWindows {};

TEST_F(LockSweepWindows, TheSweepLeavesReparsePointsOfTheLocksForm) {
  // A symbolic link or a junction of the lock's form, as FindFirstFileW
  // reports it and as its own attributes say once opened: neither is ours.
  static std::wstring link;
  static bool found_as_link;
  link = (folder / ".matice-76543210.tmp").wstring();
  put(link, "a user's own\n");
  system_calls.FindNextFileW = [](HANDLE search, LPWIN32_FIND_DATAW found) -> BOOL {
    const BOOL more = real_system_calls.FindNextFileW(search, found);
    if (more != 0 && found_as_link && std::wcscmp(found->cFileName, L".matice-76543210.tmp") == 0) {
      found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return more;
  };
  system_calls.FindFirstFileW = [](LPCWSTR pattern, LPWIN32_FIND_DATAW found) -> HANDLE {
    HANDLE search = real_system_calls.FindFirstFileW(pattern, found);
    if (search != INVALID_HANDLE_VALUE && found_as_link &&
        std::wcscmp(found->cFileName, L".matice-76543210.tmp") == 0) {
      found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return search;
  };
  system_calls.GetFileInformationByHandleEx = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
    const BOOL got = real_system_calls.GetFileInformationByHandleEx(file, kind, information, size);
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED);
    if (got != 0 && kind == FileBasicInfo && length > 0 && length < MAX_PATH &&
        std::wcsstr(path, L".matice-76543210.tmp") != nullptr) {
      static_cast<FILE_BASIC_INFO*>(information)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return got;
  };
  for (const bool listed_as_link : {true, false}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      found_as_link = listed_as_link;
      start_with(mode);
      EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
      EXPECT_EQ(names(), (std::vector<std::string>{".matice-76543210.tmp", "VYSLEDOK.TXT"}));
      EXPECT_EQ(read(link), "a user's own\n");
    }
  }
}

}  // namespace
