// A commit on Windows, through the table: a report held for a moment or
// for good, a delete pending on it, replaced in the look before the lock,
// read-only or denied under the lock, and flushed before it is named.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_ins_win32.h"

namespace {

class FileCommitWindows : public SeamWindows {};

TEST_F(FileCommitWindows, AReportHeldForAMomentIsWaitedForAndOneHeldForGoodIsKept) {
  // Another program holds it open without sharing, or has locked a byte
  // range of it (ERROR_LOCK_VIOLATION): both are a holder's refusal.
  static DWORD refusal;
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name == seen.report && (open.access & GENERIC_READ) != 0 &&
        seen.sharing_violations_left > 0) {
      --seen.sharing_violations_left;
      return refusal;
    }
    return ERROR_SUCCESS;
  });
  for (const DWORD error : {DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_LOCK_VIOLATION}}) {
    refusal = error;
    expect_waited_for_a_moment_and_kept_when_held_for_good(seen.sharing_violations_left, 3);
  }
}

TEST_F(FileCommitWindows, AReportWhoseDeleteIsPendingIsWaitedFor) {
  // Another program holds the report with a delete pending: opens are
  // refused as access denied, and so are reads of its attributes, until the
  // holder lets go, here at the fourth open.
  static int refused;
  static bool free;
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name == seen.report && (open.access & GENERIC_READ) != 0 && !free) {
      if (refused < 3) {
        ++refused;
        return ERROR_ACCESS_DENIED;
      }
      free = true;
    }
    return ERROR_SUCCESS;
  });
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report && !free) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    return real_system_calls.GetFileAttributesW(name);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    seen.sleeps = 0;
    refused = 0;
    free = false;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(seen.sleeps, 3);

    // A holder that keeps it with its delete pending for good (FAT32,
    // exFAT, a share) is another program that holds the report.
    refused = -1000000;
    free = false;
    const CommitResult result = commit(mode);
    free = true;
    EXPECT_EQ(result.outcome, CommitOutcome::held);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitWindows, EveryNewContentIsFlushedBeforeItTakesTheName) {
  system_calls.FlushFileBuffers = [](HANDLE file) -> BOOL {
    seen.order.push_back("flush");
    return real_system_calls.FlushFileBuffers(file);
  };
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind)) seen.order.push_back("rename");
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    seen.order.clear();
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    ASSERT_FALSE(seen.order.empty());
    EXPECT_EQ(seen.order.front(), "flush") << static_cast<int>(mode);
    EXPECT_EQ(seen.order.back(), "rename") << static_cast<int>(mode);
  }
}

TEST_F(FileCommitWindows, AReportReplacedBeforeTheLockIsReadAgainUnderIt) {
  // Another run replaces the report after this one looked at it and before
  // it has the lock: what this run appends to, or replaces, is what is at
  // the path under the lock, whatever the file system says of file IDs.
  static std::filesystem::path report;
  report = folder / "VYSLEDOK.TXT";
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(report, "old\n");
    refuse_opens([](const OpenAsked& open) -> DWORD {
      if (is_lock_file(open.name)) {
        system_calls.CreateFileW = real_system_calls.CreateFileW;
        EXPECT_EQ(commit_file("other run\n", report, CommitMode::replace).outcome,
                  CommitOutcome::done);
      }
      return ERROR_SUCCESS;
    });
    EXPECT_EQ(commit_file("new\n", report, mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(report), mode == CommitMode::append ? "other run\nnew\n" : "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitWindows, AReadOnlyReportIsRefusedBeforeAnythingIsMade) {
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (is_lock_file(open.name)) ++seen.lock_opens;
    return ERROR_SUCCESS;
  });
  // A file system that would let a rename over a read-only file through.
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind)) (void)::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL);
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    seen.lock_opens = 0;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::failed);
    EXPECT_EQ(seen.lock_opens, 0);
    ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitWindows, AReportThatAnotherRunReplacedInTheLookIsLookedAtAgain) {
  // NTFS keeps a file that was deleted while open under \$Extend\$Deleted,
  // and gives that as its final path: the report the look opened was
  // replaced by another run meanwhile.
  static int deleted_left;
  system_calls.GetFinalPathNameByHandleW = [](HANDLE file, LPWSTR path, DWORD size,
                                              DWORD flags) -> DWORD {
    if (deleted_left > 0) {
      --deleted_left;
      const wchar_t deleted[] = L"\\\\?\\C:\\$Extend\\$Deleted\\0010000000A3F1B2C4";
      if (size <= sizeof deleted / sizeof *deleted) return sizeof deleted / sizeof *deleted;
      std::wcscpy(path, deleted);
      return sizeof deleted / sizeof *deleted - 1;
    }
    return real_system_calls.GetFinalPathNameByHandleW(file, path, size, flags);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    deleted_left = 1;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    // For good: the run ends after a few seconds, with the old report.
    put(folder / "VYSLEDOK.TXT", "old\n");
    deleted_left = 100000;
    seen.sleeps = 0;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::failed);
    EXPECT_GE(seen.sleeps, 100);
    EXPECT_LE(seen.sleeps, 250);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
  }
}

TEST_F(FileCommitWindows, AReportDeniedUnderTheLockIsAFailureAndStays) {
  // The look before the lock opens the report; the open under the lock is
  // refused as access denied while its attributes can be read, a denial and
  // no pending delete. (Opens for the attributes alone are not counted.)
  static int report_opens;
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name == seen.report && (open.access & GENERIC_READ) != 0 && ++report_opens == 2) {
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
  });
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    report_opens = 0;
    seen.sleeps = 0;
    const CommitResult result = commit(mode);
    EXPECT_EQ(result.outcome, CommitOutcome::failed);
    EXPECT_EQ(result.cause.step, CommitStep::old_file);
    EXPECT_EQ(result.cause.error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(report_opens, 2);
    EXPECT_EQ(seen.sleeps, 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(FileCommitWindows, TheLookBeforeTheLockDecidesWhatItCan) {
  // A first write that finds a report asks about it and makes no lock; a
  // report whose attributes cannot be read is not written; one whose final
  // path the redirector does not give is written beside its own name.
  static int lock_opens;
  static bool no_attributes;
  static bool no_final_path;
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (is_lock_file(open.name)) ++lock_opens;
    return ERROR_SUCCESS;
  });
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report && no_attributes) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    return real_system_calls.GetFileAttributesW(name);
  };
  system_calls.GetFinalPathNameByHandleW = [](HANDLE file, LPWSTR path, DWORD size,
                                              DWORD flags) -> DWORD {
    if (no_final_path) {
      ::SetLastError(ERROR_NOT_SUPPORTED);
      return 0;
    }
    return real_system_calls.GetFinalPathNameByHandleW(file, path, size, flags);
  };
  put(folder / "VYSLEDOK.TXT", "old\n");
  lock_opens = 0;
  CommitResult result = commit(CommitMode::create);
  EXPECT_EQ(result.outcome, CommitOutcome::file_exists);
  EXPECT_EQ(result.cause.step, CommitStep::look);
  EXPECT_EQ(lock_opens, 0);

  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    no_attributes = true;
    lock_opens = 0;
    result = commit(mode);
    no_attributes = false;
    EXPECT_EQ(result.outcome, CommitOutcome::failed);
    EXPECT_EQ(result.cause.step, CommitStep::look);
    EXPECT_EQ(result.cause.error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(lock_opens, 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");

    start_with(mode);
    no_final_path = true;
    result = commit(mode);
    no_final_path = false;
    EXPECT_EQ(result.outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

}  // namespace
