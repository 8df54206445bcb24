// The lock file on Windows, through the table: made afresh and held with no
// sharing, waited for by the clock, a killed run's deleted through its
// handle or named where it may not go, and never written into where it is
// a link or another file's name.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hold_file_lock.h"
#include "lock_cases.h"
#include "stand_ins_win32.h"

namespace {

class LockFileWindows : public SeamWindows {};

TEST_F(LockFileWindows, WhileAnotherRunHoldsTheLockTheReportReadsWhole) {
  // The lock is a file of its own beside the report: a program that reads
  // the report meanwhile, as an editor does, gets all of it.
  put(folder / "VYSLEDOK.TXT", "old report\n");
  ASSERT_TRUE(hold_file_lock_until_exit(folder / "VYSLEDOK.TXT"));
  HANDLE reader =
      ::CreateFileW(seen.report.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[64];
  DWORD got = 0;
  EXPECT_NE(::ReadFile(reader, buffer, sizeof buffer, &got, nullptr), 0);
  ::CloseHandle(reader);
  EXPECT_EQ(std::string(buffer, got), "old report\r\n");  // as put wrote it, in text mode
}

TEST_F(LockFileWindows, AnotherRunsLockIsWaitedForAndTheUserToldOnceOfEachWait) {
  // The lock file is open without sharing, as while another run lives, for
  // a number of tries of a given length, 20 ms apart: the lines come by the
  // clock.
  hold_lock_for_busy_tries();
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    for (const LockWaitCase& c : lock_wait_cases()) {
      start_with(mode);
      seen.sleeps = 0;
      seen.lock_busy_left = c.busy_tries;
      seen.try_ms = c.try_ms;
      fake_now_ms = 0;
      ToldNotices told;
      EXPECT_EQ(commit(mode, told.recorder()).outcome, CommitOutcome::done);
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
      expect_told_as_in(c, told);
      EXPECT_EQ(seen.sleeps, c.busy_tries);
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    }
  }
}

TEST_F(LockFileWindows, AKilledRunsLockIsRemovedAndALiveOnesWaitedFor) {
  const std::wstring lock = lock_path_of(folder / "VYSLEDOK.TXT");
  static HANDLE live;
  system_calls.Sleep = [](DWORD) {
    if (++seen.sleeps == 5) ::CloseHandle(live);  // the other run ends
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    // A killed run's lock: its name, closed by the system.
    put(lock, "half a report");
    seen.sleeps = 0;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    EXPECT_EQ(seen.sleeps, 0);

    // A live run's lock: open without delete sharing until it ends.
    start_with(mode);
    live = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(seen.sleeps, 5);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(LockFileWindows, ALiveLockFileCannotBeDeletedFromOutside) {
  // While the run writes its new file, another process's delete of it fails:
  // the run holds it open without delete sharing, so no other run's sweep
  // can take it for one that a killed run left, nor take its lock.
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
  EXPECT_EQ(commit(CommitMode::create).outcome, CommitOutcome::done);
  EXPECT_EQ(delete_error, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n");
}

TEST_F(LockFileWindows, ALockFileWhoseDeleteIsPendingIsWaitedForAFewSecondsAtMost) {
  // A run lets its lock go by deleting it, and a scanner may hold a killed
  // run's lock with delete sharing: until the last handle closes, an open
  // is refused as access denied and so are its attributes.
  static int pending_left;
  static std::wstring lock;
  lock = lock_path_of(folder / "VYSLEDOK.TXT");
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name == lock && pending_left > 0) {
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
  });
  // Each try looks at the attributes once: the delete ends after a number.
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == lock && pending_left > 0) {
      --pending_left;
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    return real_system_calls.GetFileAttributesW(name);
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    seen.sleeps = 0;
    pending_left = 4;
    int notices = 0;
    EXPECT_EQ(commit(mode, [&](WaitNotice) { ++notices; }).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(seen.sleeps, 4);
    EXPECT_EQ(notices, 0);  // no live run holds it
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});

    // A delete that never ends is a lock file that something else holds.
    start_with(mode);
    seen.sleeps = 0;
    pending_left = 100000;
    const CommitResult held = commit(mode);
    EXPECT_EQ(held.outcome, CommitOutcome::stale_lock);
    EXPECT_EQ(held.stale_lock.wstring(), lock);
    EXPECT_GE(seen.sleeps, 100);  // two seconds at least
    EXPECT_LE(seen.sleeps, 250);  // five at most
    if (mode != CommitMode::create) {
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    }
  }
}

TEST_F(LockFileWindows, AKilledRunsLockThatCannotBeTakenOverFailsAtOnceNamingIt) {
  // A read-only lock file (copied from a CD, say), one this user has no
  // right to open, one on a write-protected medium: it is there, no run
  // holds it, and the open is refused.
  static std::wstring lock;
  static DWORD refusal;
  lock = lock_path_of(folder / "VYSLEDOK.TXT");
  // A run that waited for such a file would wait for ever: after a while
  // the file lets itself be taken, so that the test ends and fails.
  system_calls.Sleep = [](DWORD) {
    if (++seen.sleeps > 1000) {
      refusal = ERROR_SUCCESS;
      (void)::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  };
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name == lock && refusal != ERROR_SUCCESS) {
      return refusal;
    }
    return ERROR_SUCCESS;
  });
  for (const DWORD error :
       {DWORD{ERROR_SUCCESS}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_WRITE_PROTECT}}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      start_with(mode);
      put(lock, "half a report");
      // Without a faked refusal, a real read-only file.
      refusal = error;
      if (error == ERROR_SUCCESS) {
        ASSERT_NE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY), 0);
      }
      seen.sleeps = 0;
      const CommitResult result = commit(mode);
      ASSERT_NE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
      EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << error;
      EXPECT_EQ(result.stale_lock.wstring(), lock);
      EXPECT_EQ(seen.sleeps, 0) << error;
      EXPECT_EQ(read(lock), "half a report");
      if (mode != CommitMode::create) {
        EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
      }
    }
  }
}

// The shared lock cases' stand-ins on Windows: another run's lock open
// without sharing for a number of tries, the first rename hooked, a
// holder's handle closed at a sleep, and a read-only lock file, which
// Windows does not delete.
std::function<void()> before_first_rename;
HANDLE live_holder = INVALID_HANDLE_VALUE;
int holder_ends_at = -1;

LockStandIns windows_stand_ins() {
  hold_lock_for_busy_tries();
  system_calls.Sleep = [](DWORD milliseconds) {
    fake_now_ms += milliseconds;
    if (++seen.sleeps == holder_ends_at) ::CloseHandle(live_holder);  // the other run ends
  };
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind) && before_first_rename) {
      const std::function<void()> what = std::move(before_first_rename);
      before_first_rename = nullptr;
      what();
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  return LockStandIns{
      [](int tries) { seen.lock_busy_left = tries; },
      [](std::function<void()> what) { before_first_rename = std::move(what); },
      [](const std::filesystem::path& report, int sleep) {
        live_holder =
            ::CreateFileW(lock_path_of(report).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        ASSERT_NE(live_holder, INVALID_HANDLE_VALUE);
        holder_ends_at = seen.sleeps + sleep;
      },
      [](const std::filesystem::path& lock, bool removable) {
        ASSERT_NE(::SetFileAttributesW(system_path(lock).c_str(),
                                       removable ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY),
                  0);
      },
      [] { return seen.sleeps; }};
}

TEST_F(LockFileWindows, ARunThatWaitsTwiceIsToldOnce) {
  expect_a_run_that_waits_twice_told_once(folder, windows_stand_ins());
}

TEST_F(LockFileWindows, OneReportReachedByTwoPathsHasOneLock) {
  if (!expect_one_lock_for_two_paths(folder, windows_stand_ins())) {
    GTEST_SKIP() << "no folder links here";
  }
}

TEST_F(LockFileWindows, AKilledRunsLockThatMayNotGoIsNamedAtOnce) {
  expect_a_lock_that_may_not_go_named_at_once(folder, windows_stand_ins());
}

TEST_F(LockFileWindows, AKilledRunsLockGivesTheNewReportNothingOfItsOwn) {
  // A killed run's lock file with a hidden and system report's attributes:
  // it is deleted and a fresh one made, so the new report shows in
  // Explorer, with the old report's own attributes where there was one.
  const std::wstring lock = lock_path_of(folder / "VYSLEDOK.TXT");
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    put(lock, "half a report");
    ASSERT_NE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0);
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    const DWORD attributes = ::GetFileAttributesW(seen.report.c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u)
        << static_cast<int>(mode);
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(LockFileWindows, AHardLinkAtTheLocksNameIsNeverWrittenInto) {
  // A user's file with a second name of the lock's form: neither reparse
  // point nor read-only, yet not a lock file. It stays as it is, and the
  // run names the lock's name for the user to remove.
  const std::wstring lock = lock_path_of(folder / "VYSLEDOK.TXT");
  const std::filesystem::path own = folder / "own.txt";
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    std::filesystem::remove(lock);
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    put(own, "a user's own\n");
    ASSERT_NE(::CreateHardLinkW(lock.c_str(), own.wstring().c_str(), nullptr), 0);
    const CommitResult result = commit(mode);
    EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << static_cast<int>(mode);
    EXPECT_EQ(result.stale_lock.wstring(), lock);
    EXPECT_EQ(read(own), "a user's own\n");
    EXPECT_EQ(read(lock), "a user's own\n");
    if (mode != CommitMode::create) {
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    }
  }
}

TEST_F(LockFileWindows, ALinkAtTheLocksNameIsNeverFollowed) {
  // A symbolic link of the lock's form, dangling or not: every open of the
  // lock's name takes the name itself (FILE_FLAG_OPEN_REPARSE_POINT) and
  // makes nothing where it points (only CREATE_NEW or OPEN_EXISTING). The
  // link, as Windows opens it, is a reparse point: it is named for the user.
  static std::wstring lock;
  static bool followed;
  lock = lock_path_of(folder / "VYSLEDOK.TXT");
  followed = false;
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == lock) {
      followed = followed || (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0 ||
                 (disposition != CREATE_NEW && disposition != OPEN_EXISTING);
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
  system_calls.GetFileInformationByHandleEx = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
    const BOOL got = real_system_calls.GetFileInformationByHandleEx(file, kind, information, size);
    wchar_t final_path[MAX_PATH * 2];
    const DWORD length = ::GetFinalPathNameByHandleW(file, final_path, MAX_PATH * 2, 0);
    const std::wstring final_name(final_path, length);
    if (got != 0 && kind == FileBasicInfo && final_name.size() >= 20 &&
        final_name.find(L".matice-") != std::wstring::npos) {
      static_cast<FILE_BASIC_INFO*>(information)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return got;
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    start_with(mode);
    put(lock, "");  // the link itself, as the stand-in shows it
    const CommitResult result = commit(mode);
    EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << static_cast<int>(mode);
    EXPECT_EQ(result.stale_lock.wstring(), lock);
    EXPECT_FALSE(followed);
    EXPECT_EQ(names(), mode == CommitMode::create
                           ? std::vector<std::string>{".matice-85a0919e.tmp"}
                           : (std::vector<std::string>{".matice-85a0919e.tmp", "VYSLEDOK.TXT"}));
    std::filesystem::remove(lock);
  }
}

TEST_F(LockFileWindows, TheLocksRareAnswersEachEndTheWayTheyMean) {
  // An error that says neither held nor denied fails after one try; a
  // denied create whose file is gone at the look at its attributes is tried
  // again at once and the report written; a killed run's lock that may not
  // be deleted is named, and one whose delete fails otherwise fails.
  static std::wstring lock;
  static DWORD create_refusal;
  static DWORD attributes_refusal;
  static DWORD delete_refusal;
  lock = lock_path_of(folder / "VYSLEDOK.TXT");
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name != lock) return ERROR_SUCCESS;
    ++seen.lock_opens;
    const DWORD refusal = open.disposition == CREATE_NEW ? create_refusal : ERROR_SUCCESS;
    create_refusal = ERROR_SUCCESS;
    return refusal;
  });
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == lock && attributes_refusal != ERROR_SUCCESS) {
      ::SetLastError(attributes_refusal);
      return INVALID_FILE_ATTRIBUTES;
    }
    return real_system_calls.GetFileAttributesW(name);
  };
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind == FileDispositionInfo && delete_refusal != ERROR_SUCCESS) {
      ::SetLastError(delete_refusal);
      return FALSE;
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  struct Case {
    const char* what;
    DWORD create;      // the first create's refusal
    DWORD attributes;  // the look at the attributes after a denied create
    bool left;         // a killed run's lock file is there
    DWORD deletion;    // its delete's refusal
    CommitOutcome outcome;
    int opens;  // of the lock's name in all
  };
  for (const Case c : {
           Case{"other error", ERROR_INVALID_NAME, ERROR_SUCCESS, false, ERROR_SUCCESS,
                CommitOutcome::failed, 1},
           Case{"denied, then gone", ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, false,
                ERROR_SUCCESS, CommitOutcome::done, 2},
           Case{"may not be deleted", ERROR_SUCCESS, ERROR_SUCCESS, true, ERROR_ACCESS_DENIED,
                CommitOutcome::stale_lock, 2},
           Case{"its delete fails", ERROR_SUCCESS, ERROR_SUCCESS, true, ERROR_IO_DEVICE,
                CommitOutcome::failed, 2},
       }) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace}) {
      start_with(mode);
      std::error_code ignored;
      std::filesystem::remove(lock, ignored);
      if (c.left) put(lock, "half a report");
      create_refusal = c.create;
      attributes_refusal = c.attributes;
      delete_refusal = c.deletion;
      seen.lock_opens = 0;
      seen.sleeps = 0;
      const CommitResult result = commit(mode);
      delete_refusal = ERROR_SUCCESS;
      attributes_refusal = ERROR_SUCCESS;
      EXPECT_EQ(result.outcome, c.outcome) << c.what;
      EXPECT_EQ(seen.lock_opens, c.opens) << c.what;
      EXPECT_EQ(seen.sleeps, 0) << c.what;
      if (c.outcome == CommitOutcome::done) {
        EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n") << c.what;
      } else if (mode != CommitMode::create) {
        EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n") << c.what;
      }
      if (c.left) {
        EXPECT_EQ(read(lock), "half a report") << c.what;
      }
    }
  }
}

TEST_F(LockFileWindows, AMissingFolderFailsAtTheLockWithItsCause) {
  // ERROR_PATH_NOT_FOUND means missing, as ERROR_FILE_NOT_FOUND does: the
  // report's folder is gone, so the look finds no report and the lock
  // cannot be made.
  const CommitResult result =
      commit_file("new\n", folder / "gone" / "VYSLEDOK.TXT", CommitMode::create);
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::lock);
  EXPECT_EQ(result.cause.error, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(names().empty());
}

}  // namespace
