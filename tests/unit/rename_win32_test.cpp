// The rename into place on Windows, through the table: with POSIX
// semantics or the classic way, over a holder that lets go or does not, and
// a rename answered as failed looked at before the lock file is deleted.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_ins_win32.h"

namespace {

class RenameWindows : public SeamWindows {};

TEST_F(RenameWindows, ThePosixRenameGivesTheNameANewFileInOneStep) {
  // Windows 10 and 11 on NTFS take the rename by handle with POSIX
  // semantics; Wine does not. The stand-in makes the real classic rename,
  // which gives the name the new file as the POSIX one does.
  put(folder / "VYSLEDOK.TXT", "old\n");
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind != file_rename_info_ex) {
      if (is_rename(kind)) seen.order.push_back("classic rename");
      return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    }
    auto* rename = static_cast<FILE_RENAME_INFO*>(information);
    EXPECT_TRUE((rename->Flags & FILE_RENAME_FLAG_POSIX_SEMANTICS) != 0);
    EXPECT_TRUE((rename->Flags & FILE_RENAME_FLAG_REPLACE_IF_EXISTS) != 0);
    seen.order.push_back("posix rename");
    rename->Flags = 0;
    rename->ReplaceIfExists = TRUE;
    return real_system_calls.SetFileInformationByHandle(file, FileRenameInfo, information, size);
  };
  EXPECT_EQ(overwrite(), CommitOutcome::done);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  EXPECT_EQ(seen.order, std::vector<std::string>{"posix rename"});
}

TEST_F(RenameWindows, ARenameThatAHolderRefusesIsTriedForASecondAndThenKeepsTheOld) {
  // Another program holds the report open: each rename over it is refused,
  // with POSIX semantics and the classic way alike.
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind) && seen.rename_refusals_left > 0) {
      --seen.rename_refusals_left;
      ::SetLastError(kind == FileRenameInfo ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  // Three tries, two renames each.
  expect_waited_for_a_moment_and_kept_when_held_for_good(seen.rename_refusals_left, 6);
}

TEST_F(RenameWindows, APosixRenameThatTheFileSystemRefusesIsMadeTheClassicWay) {
  // FAT32 answers not supported, older Windows and ReFS invalid function or
  // parameter, and a share may deny it: the classic rename then writes the
  // report at once, without a wait.
  static DWORD refusal;
  static int posix_renames;
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind == file_rename_info_ex) {
      ++posix_renames;
      ::SetLastError(refusal);
      return FALSE;
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  for (const DWORD error : {DWORD{ERROR_NOT_SUPPORTED}, DWORD{ERROR_INVALID_FUNCTION},
                            DWORD{ERROR_INVALID_PARAMETER}, DWORD{ERROR_ACCESS_DENIED}}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      start_with(mode);
      refusal = error;
      posix_renames = 0;
      seen.sleeps = 0;
      EXPECT_EQ(commit(mode).outcome, CommitOutcome::done) << error;
      EXPECT_EQ(posix_renames, 1) << error;
      EXPECT_EQ(seen.sleeps, 0) << error;
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode)) << error;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
    }
  }
}

TEST_F(RenameWindows, AFirstWriteWhoseRenameMeetsANewFileLeavesThatFile) {
  // Another program makes the report just before the rename: the rename
  // without replacing fails with ERROR_ALREADY_EXISTS, and that file stays.
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind) && seen.renames++ == 0) {
      make_report_elsewhere("another\r\n");
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::file_exists);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "another\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(RenameWindows, ALateErrorAtTheCloseOfTheRenamedFileChangesNothing) {
  // The content was flushed before the rename: the report is whole in its
  // place, and the run says so.
  static bool renamed;
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    const BOOL done = real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    if (is_rename(kind) && done != 0) renamed = true;
    return done;
  };
  system_calls.CloseHandle = [](HANDLE handle) -> BOOL {
    const BOOL closed = real_system_calls.CloseHandle(handle);
    if (!renamed) return closed;
    renamed = false;
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    renamed = false;
    const CommitResult result = commit(mode);
    EXPECT_EQ(result.outcome, CommitOutcome::done);
    EXPECT_FALSE(renamed);  // the close that failed was the renamed file's
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(RenameWindows, AReportOpenForWritingWithAllSharingIsReplacedAtOnce) {
  // An editor or a log viewer may hold the report open with every sharing
  // mode: the rename with POSIX semantics replaces it all the same, and the
  // holder keeps the old file. Wine refuses any rename over an open file, so
  // the stand-in lets the holder go first and then makes the classic one.
  static HANDLE holder;
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind != file_rename_info_ex) {
      if (is_rename(kind)) ++seen.renames;  // the classic rename: not wanted here
      return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    }
    ::CloseHandle(holder);
    holder = INVALID_HANDLE_VALUE;
    auto* rename = static_cast<FILE_RENAME_INFO*>(information);
    rename->Flags = 0;
    rename->ReplaceIfExists = TRUE;
    return real_system_calls.SetFileInformationByHandle(file, FileRenameInfo, information, size);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    holder = ::CreateFileW(seen.report.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    seen.sleeps = 0;
    seen.renames = 0;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(holder, INVALID_HANDLE_VALUE);  // held up to the rename
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    EXPECT_EQ(seen.sleeps, 0);
    EXPECT_EQ(seen.renames, 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
  }
}

TEST_F(RenameWindows, ARenameCarriedOutButAnsweredFailedIsDoneAndNeverDeleted) {
  // Over SMB the connection may drop after the server renamed the file and
  // before its answer came: the handle then names the report, which must
  // not be deleted as it closes.
  static bool answer_failure;
  static bool no_file_ids;
  system_calls.GetFileInformationByHandleEx = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
    if (kind == FileIdInfo && no_file_ids) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return real_system_calls.GetFileInformationByHandleEx(file, kind, information, size);
  };
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    const BOOL done = real_system_calls.SetFileInformationByHandle(file, kind, information, size);
    if (!is_rename(kind) || done == 0 || !answer_failure) return done;
    answer_failure = false;
    ::SetLastError(ERROR_UNEXP_NET_ERR);
    return FALSE;
  };
  // Where the file system gives no file IDs, the handle's final name tells.
  for (const bool ids : {true, false}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      start_with(mode);
      answer_failure = true;
      no_file_ids = !ids;
      const CommitResult result = commit(mode);
      no_file_ids = false;
      EXPECT_FALSE(answer_failure) << static_cast<int>(mode);
      EXPECT_EQ(result.outcome, CommitOutcome::done) << static_cast<int>(mode) << ids;
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode)) << ids;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << ids;
    }
  }
}

TEST_F(RenameWindows, AFailedRenameLeavesTheLockDeletedAndTheReportAsItWas) {
  // A rename that really failed, and whose handle is still the lock file:
  // the look finds another file at the report's name, and the lock goes.
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind)) {
      ::SetLastError(ERROR_UNEXP_NET_ERR);
      return FALSE;
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    const CommitResult result = commit(mode);
    EXPECT_EQ(result.outcome, CommitOutcome::failed);
    EXPECT_EQ(result.cause.step, CommitStep::rename);
    EXPECT_EQ(result.cause.error, ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(names(), mode == CommitMode::create ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

}  // namespace
