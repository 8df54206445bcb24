// The states that the Windows documentation describes and Wine never
// produces, reproduced through the table of system calls: ReplaceFileW's
// partial states, the POSIX-semantics rename, a report held open for a
// moment or for good, and the order of the flush and the lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_commit.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "temp_folder.h"

namespace {

// What the replaced entries saw and did, reset before each test.
struct Seen {
  int replace_calls;
  int sleeps;
  int sharing_violations_left;  // at the open of the report for reading
  DWORD replace_error;          // 0: the real ReplaceFileW
  bool replace_moves_report_aside;
  bool replace_deletes_report;
  std::vector<std::string> order;  // flushes, renames and replaces as they came
  std::wstring report;
  BY_HANDLE_FILE_INFORMATION locked;
  bool lock_taken;
};

Seen seen;

class WindowsCommit : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    seen = Seen{};
    seen.report = (folder / "VYSLEDOK.TXT").wstring();
    system_calls.Sleep = [](DWORD) { ++seen.sleeps; };
  }
  void TearDown() override {
    system_calls = real_system_calls;
    TempFolder::TearDown();
  }

  // Renames fail as on FAT32 or as Wine's do: no POSIX semantics, and no
  // classic rename over a file that is open.
  static void classic_renames_only() {
    system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
      if (kind == FileRenameInfo || kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
        seen.order.push_back("rename");
        ::SetLastError(kind == FileRenameInfo ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    };
  }

  // ReplaceFileW as seen.replace_error says, with its side effects.
  static void replace_as_documented() {
    system_calls.ReplaceFileW = [](LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                   DWORD flags, LPVOID exclude, LPVOID reserved) -> BOOL {
      ++seen.replace_calls;
      seen.order.push_back("replace");
      if (seen.replace_error == 0) {
        return real_system_calls.ReplaceFileW(replaced, replacement, backup, flags, exclude,
                                              reserved);
      }
      if (seen.replace_moves_report_aside) (void)::MoveFileExW(replaced, backup, 0);
      if (seen.replace_deletes_report) {
        // Gone from its name: moved aside and deleted, as the system does
        // with a file that this run still holds open.
        const std::wstring aside = std::wstring(replaced) + L".gone";
        (void)::MoveFileExW(replaced, aside.c_str(), 0);
        (void)::DeleteFileW(aside.c_str());
      }
      ::SetLastError(seen.replace_error);
      return FALSE;
    };
  }

  CommitOutcome overwrite() {
    return commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace);
  }
};

TEST_F(WindowsCommit, EachStateOfReplaceFileLeavesTheReportWhole) {
  struct Case {
    const char* state;
    DWORD error;
    bool moves_aside;
    bool deletes;
    CommitOutcome outcome;
    const char* report;
  };
  const Case cases[] = {
      {"replaced", 0, false, false, CommitOutcome::done, "new\n"},
      {"1175: the old one could not be removed", ERROR_UNABLE_TO_REMOVE_REPLACED, false, false,
       CommitOutcome::held, "old\n"},
      {"1176 with a backup name: both keep their names", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false,
       false, CommitOutcome::failed, "old\n"},
      {"1176 as without one: the old one gone, the new one beside it",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, true, CommitOutcome::done, "new\n"},
      {"1177: the old one under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, false,
       CommitOutcome::failed, "old\n"},
      {"another error", ERROR_INVALID_PARAMETER, false, false, CommitOutcome::failed, "old\n"},
  };
  for (const Case& c : cases) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    classic_renames_only();
    replace_as_documented();
    seen.replace_error = c.error;
    seen.replace_moves_report_aside = c.moves_aside;
    seen.replace_deletes_report = c.deletes;
    seen.replace_calls = 0;
    EXPECT_EQ(overwrite(), c.outcome) << c.state;
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), c.report) << c.state;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << c.state;
    EXPECT_GE(seen.replace_calls, 1) << c.state;
  }
}

TEST_F(WindowsCommit, ThePosixRenameReplacesWithoutReplaceFile) {
  // Windows 10 and 11 on NTFS: the rename by handle with POSIX semantics
  // replaces the report although this run holds it open for its lock. Wine
  // has no such rename, so the stand-in moves the content and removes the
  // temporary file, as the rename would leave them.
  put(folder / "VYSLEDOK.TXT", "old\n");
  replace_as_documented();
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind != static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
      return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    }
    const auto* rename = static_cast<FILE_RENAME_INFO*>(information);
    EXPECT_TRUE((rename->Flags & FILE_RENAME_FLAG_POSIX_SEMANTICS) != 0);
    EXPECT_TRUE((rename->Flags & FILE_RENAME_FLAG_REPLACE_IF_EXISTS) != 0);
    seen.order.push_back("rename");
    HANDLE target = ::CreateFileW(seen.report.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char buffer[64];
    DWORD got = 0;
    DWORD written = 0;
    (void)::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    (void)::ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    (void)::WriteFile(target, buffer, got, &written, nullptr);
    ::CloseHandle(target);
    FILE_DISPOSITION_INFO remove{TRUE};
    return real_system_calls.SetFileInformationByHandle(file, FileDispositionInfo, &remove,
                                                        sizeof remove);
  };
  EXPECT_EQ(overwrite(), CommitOutcome::done);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  EXPECT_EQ(seen.replace_calls, 0);
}

TEST_F(WindowsCommit, APosixRenameThatAHolderRefusesFallsBackToReplaceFile) {
  for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION}}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    replace_as_documented();
    seen.replace_calls = 0;
    static DWORD refusal;
    refusal = error;
    system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
      if (kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
        ::SetLastError(refusal);
        return FALSE;
      }
      return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    };
    EXPECT_EQ(overwrite(), CommitOutcome::done) << error;
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n") << error;
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
    EXPECT_EQ(seen.replace_calls, 1) << error;
  }
}

TEST_F(WindowsCommit, AReportHeldForAMomentIsWaitedForAndOneHeldForGoodIsKept) {
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == seen.report && (access & GENERIC_READ) != 0 && seen.sharing_violations_left > 0) {
      --seen.sharing_violations_left;
      ::SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    seen.sleeps = 0;
    seen.sharing_violations_left = 3;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode), CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), mode == CommitMode::append ? "old\nnew\n" : "new\n");
    EXPECT_EQ(seen.sleeps, 3);

    put(folder / "VYSLEDOK.TXT", "old\n");
    seen.sleeps = 0;
    seen.sharing_violations_left = 1000;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode), CommitOutcome::held);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    // About a second of waits in all, never endless.
    EXPECT_GE(seen.sleeps, 10);
    EXPECT_LE(seen.sleeps, 40);
  }
}

TEST_F(WindowsCommit, TheNewContentIsFlushedBeforeItTakesThePlace) {
  put(folder / "VYSLEDOK.TXT", "old\n");
  classic_renames_only();
  replace_as_documented();
  system_calls.FlushFileBuffers = [](HANDLE file) -> BOOL {
    seen.order.push_back("flush");
    return real_system_calls.FlushFileBuffers(file);
  };
  EXPECT_EQ(overwrite(), CommitOutcome::done);
  ASSERT_FALSE(seen.order.empty());
  EXPECT_EQ(seen.order.front(), "flush");
  EXPECT_EQ(seen.order.back(), "replace");
}

TEST_F(WindowsCommit, TheLockIsOnTheReportItselfSoEverySessionSeesIt) {
  put(folder / "VYSLEDOK.TXT", "old\n");
  system_calls.LockFileEx = [](HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                               LPOVERLAPPED at) -> BOOL {
    seen.lock_taken = ::GetFileInformationByHandle(file, &seen.locked) != 0 &&
                      (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0;
    return real_system_calls.LockFileEx(file, flags, reserved, low, high, at);
  };
  HANDLE report =
      ::CreateFileW(seen.report.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION before{};
  ASSERT_NE(::GetFileInformationByHandle(report, &before), 0);
  ::CloseHandle(report);
  EXPECT_EQ(overwrite(), CommitOutcome::done);
  ASSERT_TRUE(seen.lock_taken);
  EXPECT_EQ(seen.locked.nFileIndexLow, before.nFileIndexLow);
  EXPECT_EQ(seen.locked.nFileIndexHigh, before.nFileIndexHigh);
}

TEST_F(WindowsCommit, AHiddenReportStaysHidden) {
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    ASSERT_NE(
        ::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
        0);
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode), CommitOutcome::done);
    const DWORD attributes = ::GetFileAttributesW(seen.report.c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << static_cast<int>(mode);
    ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
  }
}

TEST_F(WindowsCommit, ALiveTemporaryFileCannotBeDeletedFromOutside) {
  // While the run writes its new file, another process's delete of it fails:
  // the run holds it open without delete sharing, so no other run's sweep
  // can take it for one that a killed run left.
  static std::wstring folder_pattern;
  static DWORD delete_error;
  folder_pattern = (folder / ".matice-*.tmp").wstring();
  delete_error = 0;
  system_calls.WriteFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                              LPOVERLAPPED at) -> BOOL {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(folder_pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE && delete_error == 0) {
      const std::wstring name =
          folder_pattern.substr(0, folder_pattern.rfind(L'\\') + 1) + found.cFileName;
      delete_error = ::DeleteFileW(name.c_str()) != 0 ? ERROR_SUCCESS + 1 : ::GetLastError();
      ::FindClose(search);
    }
    return real_system_calls.WriteFile(file, data, size, written, at);
  };
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create), CommitOutcome::done);
  EXPECT_EQ(delete_error, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n");
}

TEST_F(WindowsCommit, AnOutputFolderPastWindowsLimitTakesTheLongForm) {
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

}  // namespace
