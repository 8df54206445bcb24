// The states that the Windows documentation describes and Wine never
// produces, reproduced through the table of system calls: the POSIX-semantics
// rename, a report held open for a moment or for good, another run's lock
// held, a killed run's lock left or not to be taken over, a delete pending,
// a report replaced in the look, and a run killed at every call.
#include "platform/system_calls_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "hold_file_lock.h"
#include "lock_wait_cases.h"
#include "platform/file_commit.h"
#include "platform/files.h"
#include "platform/lock_name.h"
#include "temp_folder.h"

namespace {

constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// What the replaced entries saw and did, reset before each test.
struct Seen {
  int sleeps;
  long long try_ms;                // how long each busy try takes
  int sharing_violations_left;     // at the open of the report for reading
  int rename_refusals_left;        // renames refused as over a report held open
  int lock_busy_left;              // tries that find another run's lock
  int creations;                   // files created new
  std::vector<std::string> order;  // flushes and renames as they came
  std::wstring report;
};

Seen seen;

// True for a path whose last part is of the lock file's form.
bool is_lock_file(LPCWSTR name) {
  return is_lock_name(std::filesystem::path(name).filename().string());
}

bool is_rename(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileRenameInfo || kind == file_rename_info_ex;
}

// Another run holds the lock file open without sharing while
// seen.lock_busy_left tries are left.
void hold_lock_for_busy_tries() {
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (is_lock_file(name) && seen.lock_busy_left > 0) {
      --seen.lock_busy_left;
      fake_now_ms += seen.try_ms;
      ::SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
}

// Another program makes the report, with text, where none was.
void make_report_elsewhere(const char* text) {
  HANDLE other = ::CreateFileW(seen.report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  (void)::WriteFile(other, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  ::CloseHandle(other);
}

class SystemCallsWindows : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    seen = Seen{};
    seen.report = (folder / "VYSLEDOK.TXT").wstring();
    // The waits read a clock that only the faked sleeps and tries move on.
    fake_now_ms = 0;
    system_calls.GetTickCount64 = [] { return static_cast<ULONGLONG>(fake_now_ms); };
    system_calls.Sleep = [](DWORD milliseconds) {
      ++seen.sleeps;
      fake_now_ms += milliseconds;
    };
  }
  void TearDown() override {
    system_calls = real_system_calls;
    TempFolder::TearDown();
  }

  CommitOutcome overwrite() {
    return commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace).outcome;
  }
  static std::string expected(CommitMode mode) {
    return mode == CommitMode::append ? "old\nnew\n" : "new\n";
  }

  // For each mode: a holder that refuses for three tries (refusals of them)
  // is waited for and the report written; one that refuses for good leaves
  // the old report alone after about a second of waits, never endless.
  void expect_waited_for_a_moment_and_kept_when_held_for_good(int& refusals_left, int refusals) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      seen.sleeps = 0;
      refusals_left = refusals;
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
      EXPECT_EQ(seen.sleeps, 3);

      put(folder / "VYSLEDOK.TXT", "old\n");
      seen.sleeps = 0;
      refusals_left = 1000;
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::held);
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
      EXPECT_GE(seen.sleeps, 10);
      EXPECT_LE(seen.sleeps, 40);
    }
  }
};

TEST_F(SystemCallsWindows, ThePosixRenameGivesTheNameANewFileInOneStep) {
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

TEST_F(SystemCallsWindows, ARenameThatAHolderRefusesIsTriedForASecondAndThenKeepsTheOld) {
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

TEST_F(SystemCallsWindows, AReportHeldForAMomentIsWaitedForAndOneHeldForGoodIsKept) {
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
  expect_waited_for_a_moment_and_kept_when_held_for_good(seen.sharing_violations_left, 3);
}

TEST_F(SystemCallsWindows, AReportWhoseDeleteIsPendingIsWaitedFor) {
  // Another program holds the report with a delete pending: opens are
  // refused as access denied, and so are reads of its attributes, until the
  // holder lets go, here at the fourth open.
  static int refused;
  static bool free;
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == seen.report && (access & GENERIC_READ) != 0 && !free) {
      if (refused < 3) {
        ++refused;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      free = true;
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(seen.sleeps, 3);

    // A holder that keeps it with its delete pending for good (FAT32,
    // exFAT, a share) is another program that holds the report.
    refused = -1000000;
    free = false;
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
    free = true;
    EXPECT_EQ(result.outcome, CommitOutcome::held);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, WhileAnotherRunHoldsTheLockTheReportReadsWhole) {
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

TEST_F(SystemCallsWindows, ADeviceWhoseLastWriteFailsIsAFailedWrite) {
  // The report's name leads to a device (its attributes say so), which
  // refuses the write that hands it the text.
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report) return FILE_ATTRIBUTE_DEVICE;
    return real_system_calls.GetFileAttributesW(name);
  };
  system_calls.WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    ++seen.creations;
    ::SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    seen.creations = 0;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::failed);
    EXPECT_EQ(seen.creations, 1);  // the write was tried, in place
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, EveryNewContentIsFlushedBeforeItTakesTheName) {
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
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    seen.order.clear();
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    ASSERT_FALSE(seen.order.empty());
    EXPECT_EQ(seen.order.front(), "flush") << static_cast<int>(mode);
    EXPECT_EQ(seen.order.back(), "rename") << static_cast<int>(mode);
  }
}

TEST_F(SystemCallsWindows, AnotherRunsLockIsWaitedForAndTheUserToldOnceOfEachWait) {
  // The lock file is open without sharing, as while another run lives, for
  // a number of tries of a given length, 20 ms apart: the lines come by the
  // clock.
  hold_lock_for_busy_tries();
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    for (const LockWaitCase& c : lock_wait_cases()) {
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      seen.sleeps = 0;
      seen.lock_busy_left = c.busy_tries;
      seen.try_ms = c.try_ms;
      fake_now_ms = 0;
      std::vector<WaitNotice> notices;
      std::vector<long long> told_at_ms;
      const auto notice = [&](WaitNotice told) {
        notices.push_back(told);
        told_at_ms.push_back(fake_now_ms);
      };
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode, notice).outcome,
                CommitOutcome::done);
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
      expect_told_in_time(notices, told_at_ms);
      EXPECT_EQ(seen.sleeps, c.busy_tries);
      EXPECT_EQ(notices, c.notices) << c.busy_tries << " tries of " << c.try_ms << " ms";
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    }
  }
}

// The lock file of report, as the run names it.
std::wstring lock_file_of(const std::filesystem::path& report) {
  return system_path(report.parent_path() / lock_name_for(report.filename())).wstring();
}

TEST_F(SystemCallsWindows, AKilledRunsLockIsRemovedAndALiveOnesWaitedFor) {
  const std::wstring lock = lock_file_of(folder / "VYSLEDOK.TXT");
  static HANDLE live;
  system_calls.Sleep = [](DWORD) {
    if (++seen.sleeps == 5) ::CloseHandle(live);  // the other run ends
  };
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    // A killed run's lock: its name, closed by the system.
    put(lock, "half a report");
    seen.sleeps = 0;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    EXPECT_EQ(seen.sleeps, 0);

    // A live run's lock: open without delete sharing until it ends.
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    live = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(seen.sleeps, 5);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, AReportReplacedBeforeTheLockIsReadAgainUnderIt) {
  // Another run replaces the report after this one looked at it and before
  // it has the lock: what this run appends to, or replaces, is what is at
  // the path under the lock, whatever the file system says of file IDs.
  static std::filesystem::path report;
  report = folder / "VYSLEDOK.TXT";
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(report, "old\n");
    system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) -> HANDLE {
      if (is_lock_file(name)) {
        system_calls.CreateFileW = real_system_calls.CreateFileW;
        EXPECT_EQ(commit_file("other run\n", report, CommitMode::replace).outcome,
                  CommitOutcome::done);
      }
      return real_system_calls.CreateFileW(name, access, share, security, disposition, flags,
                                           model);
    };
    EXPECT_EQ(commit_file("new\n", report, mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(report), mode == CommitMode::append ? "other run\nnew\n" : "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, AReadOnlyReportIsRefusedBeforeAnythingIsMade) {
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (is_lock_file(name)) ++seen.creations;
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
  // A file system that would let a rename over a read-only file through.
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind)) (void)::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL);
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    seen.creations = 0;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::failed);
    EXPECT_EQ(seen.creations, 0);
    ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, AReplacedReportKeepsItsOwnAttributesAndItsCreationTime) {
  // The old report's basic information is faked, since Wine keeps no
  // creation time of its own: what the new file is given is what counts.
  static FILE_BASIC_INFO old_info;
  static FILE_BASIC_INFO given;
  system_calls.GetFileInformationByHandleEx = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
    if (kind != FileBasicInfo || size != sizeof old_info) return FALSE;
    *static_cast<FILE_BASIC_INFO*>(information) = old_info;
    return TRUE;
  };
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind == FileBasicInfo) given = *static_cast<FILE_BASIC_INFO*>(information);
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  struct Case {
    DWORD old;
    DWORD kept;
  };
  constexpr DWORD own = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // The storage's own states: offline, OneDrive's pinned and unpinned and
  // recall states, compression, encryption, a reparse point, sparseness.
  constexpr DWORD storage = FILE_ATTRIBUTE_OFFLINE | 0x00080000 | 0x00100000 | 0x00400000 |
                            FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
                            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE;
  for (const Case c : {Case{FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN}, Case{own, own},
                       Case{storage, FILE_ATTRIBUTE_NORMAL}, Case{own | storage, own},
                       Case{FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL}}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      old_info = FILE_BASIC_INFO{};
      old_info.CreationTime.QuadPart = 0x01d0000012345600;
      old_info.LastWriteTime.QuadPart = 0x01d1000000000000;
      old_info.FileAttributes = c.old;
      given = FILE_BASIC_INFO{};
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
      EXPECT_EQ(given.FileAttributes, c.kept) << std::hex << c.old;
      EXPECT_EQ(given.CreationTime.QuadPart, old_info.CreationTime.QuadPart);
      EXPECT_EQ(given.LastWriteTime.QuadPart, 0);  // the new content's own time
    }
  }
  // And a real hidden report stays hidden.
  system_calls = real_system_calls;
  put(folder / "VYSLEDOK.TXT", "old\n");
  ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  EXPECT_EQ(overwrite(), CommitOutcome::done);
  EXPECT_NE(::GetFileAttributesW(seen.report.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
}

TEST_F(SystemCallsWindows, ALiveLockFileCannotBeDeletedFromOutside) {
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
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome,
            CommitOutcome::done);
  EXPECT_EQ(delete_error, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "new\n");
}

TEST_F(SystemCallsWindows, ALockFileWhoseDeleteIsPendingIsWaitedForAFewSecondsAtMost) {
  // A run lets its lock go by deleting it, and a scanner may hold a killed
  // run's lock with delete sharing: until the last handle closes, an open
  // is refused as access denied and so are its attributes.
  static int pending_left;
  static std::wstring lock;
  lock = lock_file_of(folder / "VYSLEDOK.TXT");
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == lock && pending_left > 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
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
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    seen.sleeps = 0;
    pending_left = 4;
    int notices = 0;
    EXPECT_EQ(
        commit_file("new\n", folder / "VYSLEDOK.TXT", mode, [&](WaitNotice) { ++notices; }).outcome,
        CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(seen.sleeps, 4);
    EXPECT_EQ(notices, 0);  // no live run holds it
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});

    // A delete that never ends is a lock file that something else holds.
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    seen.sleeps = 0;
    pending_left = 100000;
    const CommitResult held = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
    EXPECT_EQ(held.outcome, CommitOutcome::stale_lock);
    EXPECT_EQ(held.stale_lock.wstring(), lock);
    EXPECT_GE(seen.sleeps, 100);  // two seconds at least
    EXPECT_LE(seen.sleeps, 250);  // five at most
    if (mode != CommitMode::create) {
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    }
  }
}

TEST_F(SystemCallsWindows, AKilledRunsLockThatCannotBeTakenOverFailsAtOnceNamingIt) {
  // A read-only lock file (copied from a CD, say), one this user has no
  // right to open, one on a write-protected medium: it is there, no run
  // holds it, and the open is refused.
  static std::wstring lock;
  static DWORD refusal;
  lock = lock_file_of(folder / "VYSLEDOK.TXT");
  // A run that waited for such a file would wait for ever: after a while
  // the file lets itself be taken, so that the test ends and fails.
  system_calls.Sleep = [](DWORD) {
    if (++seen.sleeps > 1000) {
      refusal = ERROR_SUCCESS;
      (void)::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  };
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == lock && refusal != ERROR_SUCCESS) {
      ::SetLastError(refusal);
      return INVALID_HANDLE_VALUE;
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
  for (const DWORD error :
       {DWORD{ERROR_SUCCESS}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_WRITE_PROTECT}}) {
    for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      put(lock, "half a report");
      // Without a faked refusal, a real read-only file.
      refusal = error;
      if (error == ERROR_SUCCESS) {
        ASSERT_NE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY), 0);
      }
      seen.sleeps = 0;
      const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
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

TEST_F(SystemCallsWindows, AReportThatAnotherRunReplacedInTheLookIsLookedAtAgain) {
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
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
    // For good: the run ends after a few seconds, with the old report.
    put(folder / "VYSLEDOK.TXT", "old\n");
    deleted_left = 100000;
    seen.sleeps = 0;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::failed);
    EXPECT_GE(seen.sleeps, 100);
    EXPECT_LE(seen.sleeps, 250);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
  }
}

TEST_F(SystemCallsWindows, TheSweepLeavesReparsePointsOfTheLocksForm) {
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
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
      EXPECT_EQ(names(), (std::vector<std::string>{".matice-76543210.tmp", "VYSLEDOK.TXT"}));
      EXPECT_EQ(read(link), "a user's own\n");
    }
  }
}

TEST_F(SystemCallsWindows, APosixRenameThatTheFileSystemRefusesIsMadeTheClassicWay) {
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
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      refusal = error;
      posix_renames = 0;
      seen.sleeps = 0;
      EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done)
          << error;
      EXPECT_EQ(posix_renames, 1) << error;
      EXPECT_EQ(seen.sleeps, 0) << error;
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode)) << error;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << error;
    }
  }
}

TEST_F(SystemCallsWindows, AFirstWriteWhoseRenameMeetsANewFileLeavesThatFile) {
  // Another program makes the report just before the rename: the rename
  // without replacing fails with ERROR_ALREADY_EXISTS, and that file stays.
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind) && seen.creations++ == 0) {
      make_report_elsewhere("another\r\n");
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::create).outcome,
            CommitOutcome::file_exists);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "another\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

TEST_F(SystemCallsWindows, AReportDeniedUnderTheLockIsAFailureAndStays) {
  // The look before the lock opens the report; the open under the lock is
  // refused as access denied while its attributes can be read, a denial and
  // no pending delete. (Opens for the attributes alone are not counted.)
  static int report_opens;
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == seen.report && (access & GENERIC_READ) != 0 && ++report_opens == 2) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    report_opens = 0;
    seen.sleeps = 0;
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
    EXPECT_EQ(result.outcome, CommitOutcome::failed);
    EXPECT_EQ(result.cause.step, CommitStep::old_file);
    EXPECT_EQ(result.cause.error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(report_opens, 2);
    EXPECT_EQ(seen.sleeps, 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, ALateErrorAtTheCloseOfTheRenamedFileChangesNothing) {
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
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    renamed = false;
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
    EXPECT_EQ(result.outcome, CommitOutcome::done);
    EXPECT_FALSE(renamed);  // the close that failed was the renamed file's
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, AReportOpenForWritingWithAllSharingIsReplacedAtOnce) {
  // An editor or a log viewer may hold the report open with every sharing
  // mode: the rename with POSIX semantics replaces it all the same, and the
  // holder keeps the old file. Wine refuses any rename over an open file, so
  // the stand-in lets the holder go first and then makes the classic one.
  static HANDLE holder;
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind != file_rename_info_ex) {
      if (is_rename(kind)) ++seen.creations;  // the classic rename: not wanted here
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
    seen.creations = 0;
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(holder, INVALID_HANDLE_VALUE);  // held up to the rename
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    EXPECT_EQ(seen.sleeps, 0);
    EXPECT_EQ(seen.creations, 0);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
  }
}

TEST_F(SystemCallsWindows, ADeviceIsOpenedAsItIsAndItsLastCloseCounts) {
  // The report's name says "device": it is opened for appending or for
  // writing, never created; a device that is not there fails and makes
  // nothing; a close that reports a late error fails the write.
  static DWORD access_asked;
  static bool fail_close;
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report) return FILE_ATTRIBUTE_DEVICE;
    return real_system_calls.GetFileAttributesW(name);
  };
  system_calls.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) -> HANDLE {
    if (name == seen.report) {
      access_asked = access;
      EXPECT_EQ(disposition, DWORD{OPEN_EXISTING});
    }
    return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
  };
  system_calls.CloseHandle = [](HANDLE handle) -> BOOL {
    const BOOL closed = real_system_calls.CloseHandle(handle);
    if (!fail_close) return closed;
    ::SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  };
  struct Case {
    CommitMode mode;
    bool there;
    bool close_fails;
    DWORD access;
    CommitOutcome outcome;
  };
  // Where each failure is told to have come from, with the system's error.
  const auto cause_of = [](const Case& c) {
    if (c.outcome == CommitOutcome::done) return CommitCause{};
    if (!c.there) return CommitCause{CommitStep::target, ERROR_FILE_NOT_FOUND};
    return CommitCause{CommitStep::close, ERROR_IO_DEVICE};
  };
  for (const Case c :
       {Case{CommitMode::replace, true, false, GENERIC_WRITE, CommitOutcome::done},
        Case{CommitMode::append, true, false, FILE_APPEND_DATA, CommitOutcome::done},
        Case{CommitMode::replace, true, true, GENERIC_WRITE, CommitOutcome::failed},
        Case{CommitMode::append, true, true, FILE_APPEND_DATA, CommitOutcome::failed},
        Case{CommitMode::replace, false, false, GENERIC_WRITE, CommitOutcome::failed},
        Case{CommitMode::create, false, false, GENERIC_WRITE, CommitOutcome::failed}}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (c.there) put(folder / "VYSLEDOK.TXT", "old\n");
    access_asked = 0;
    fail_close = c.close_fails;
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", c.mode);
    EXPECT_EQ(result.outcome, c.outcome) << static_cast<int>(c.mode) << c.there << c.close_fails;
    EXPECT_EQ(result.cause.step, cause_of(c).step) << static_cast<int>(c.mode) << c.there;
    EXPECT_EQ(result.cause.error, cause_of(c).error) << static_cast<int>(c.mode) << c.there;
    fail_close = false;
    EXPECT_EQ(access_asked, c.access) << static_cast<int>(c.mode) << c.there;
    EXPECT_EQ(names(),
              c.there ? std::vector<std::string>{"VYSLEDOK.TXT"} : std::vector<std::string>{});
    if (c.there && c.outcome == CommitOutcome::done) {
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"),
                c.mode == CommitMode::append ? "old\nnew\n" : "new\n");
    }
  }
}

TEST_F(SystemCallsWindows, ARunThatWaitsTwiceIsToldOnce) {
  // Another run holds the lock for 60 polls; meanwhile a report appears
  // where an append found none, so the run starts again and meets the lock
  // held for 60 polls more: the line comes once.
  hold_lock_for_busy_tries();
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (is_rename(kind) && seen.creations++ == 0) {
      make_report_elsewhere("other\r\n");
      seen.lock_busy_left = 60;
    }
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  seen.lock_busy_left = 60;
  int notices = 0;
  EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::append,
                        [&](WaitNotice) { ++notices; })
                .outcome,
            CommitOutcome::done);
  EXPECT_EQ(seen.sleeps, 120);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "other\nnew\n");
}

TEST_F(SystemCallsWindows, OneReportReachedByTwoPathsHasOneLock) {
  // The output folder reached through a link and by its own path: a run
  // that writes by the one waits for a lock held by the other.
  const std::filesystem::path real = folder / "outputs";
  const std::filesystem::path linked = folder / "link";
  std::filesystem::create_directory(real);
  std::error_code cannot;
  std::filesystem::create_directory_symlink(real, linked, cannot);
  if (cannot) GTEST_SKIP() << "no folder links here: " << cannot.message();
  static HANDLE live;
  system_calls.Sleep = [](DWORD) {
    if (++seen.sleeps == 3) ::CloseHandle(live);  // the other run ends
  };
  for (const bool there : {false, true}) {
    std::filesystem::remove(real / "VYSLEDOK.TXT");
    if (there) put(real / "VYSLEDOK.TXT", "old\n");
    const std::wstring lock = lock_file_of(real / "VYSLEDOK.TXT");
    live = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    seen.sleeps = 0;
    EXPECT_EQ(commit_file("new\n", linked / "VYSLEDOK.TXT", CommitMode::replace).outcome,
              CommitOutcome::done);
    EXPECT_EQ(seen.sleeps, 3) << there;
    EXPECT_EQ(read(real / "VYSLEDOK.TXT"), "new\n");
  }
}

// Where the test program lies, for the helper beside it.
std::filesystem::path beside_this_program(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path() / name;
}

// Runs commit_killed on file: its status, or -1 when it could not start.
int run_killed_commit(const std::filesystem::path& file, const char* mode, int call) {
  std::wstring command = L"\"" + beside_this_program(L"commit_killed.exe").wstring() + L"\" \"" +
                         file.wstring() + L"\" " + std::filesystem::path(mode).wstring() + L" " +
                         std::to_wstring(call);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
    return -1;
  }
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

TEST_F(SystemCallsWindows, AKillAtEveryCallLeavesTheWholeOldOrNewReportAndTheNextRunCleansUp) {
  const std::filesystem::path file = folder / "VYSLEDOK.TXT";
  struct Case {
    const char* mode;
    CommitMode commit_mode;
    const char* old;
    const char* now;
  };
  for (const Case c : {Case{"create", CommitMode::create, nullptr, "new\n"},
                       Case{"replace", CommitMode::replace, "old\n", "new\n"},
                       Case{"append", CommitMode::append, "old\n", "old\nnew\n"}}) {
    int call = 1;
    for (;; ++call) {
      ASSERT_LT(call, 200) << c.mode << ": the commit never ended";
      std::filesystem::remove(file);
      if (c.old != nullptr) put(file, c.old);
      const int status = run_killed_commit(file, c.mode, call);
      ASSERT_TRUE(status == 9 || status == 0) << c.mode << " at call " << call << ": " << status;
      const std::string after = std::filesystem::exists(file) ? read(file) : "(none)";
      EXPECT_TRUE(after == (c.old ? c.old : "(none)") || after == c.now)
          << c.mode << " killed at call " << call << ": " << after;
      // The next commit leaves the whole new report and nothing beside it.
      const CommitOutcome next = commit_file("new\n", file, c.commit_mode).outcome;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << c.mode << " " << call;
      if (after == "(none)" || c.commit_mode != CommitMode::create) {
        EXPECT_EQ(next, CommitOutcome::done) << c.mode << " " << call;
      }
      if (status == 0) break;  // done before the call: every call was killed once
    }
    EXPECT_GT(call, 5) << c.mode << ": the kills never met the commit";
  }
}

TEST_F(SystemCallsWindows, ARenameCarriedOutButAnsweredFailedIsDoneAndNeverDeleted) {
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
      std::filesystem::remove(folder / "VYSLEDOK.TXT");
      if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
      answer_failure = true;
      no_file_ids = !ids;
      const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
      no_file_ids = false;
      EXPECT_FALSE(answer_failure) << static_cast<int>(mode);
      EXPECT_EQ(result.outcome, CommitOutcome::done) << static_cast<int>(mode) << ids;
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode)) << ids;
      EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"}) << ids;
    }
  }
}

TEST_F(SystemCallsWindows, AFailedRenameLeavesTheLockDeletedAndTheReportAsItWas) {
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
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
    EXPECT_EQ(result.outcome, CommitOutcome::failed);
    EXPECT_EQ(result.cause.step, CommitStep::rename);
    EXPECT_EQ(result.cause.error, ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(names(), mode == CommitMode::create ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, AKilledRunsLockGivesTheNewReportNothingOfItsOwn) {
  // A killed run's lock file with a hidden and system report's attributes:
  // it is deleted and a fresh one made, so the new report shows in
  // Explorer, with the old report's own attributes where there was one.
  const std::wstring lock = lock_file_of(folder / "VYSLEDOK.TXT");
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    put(lock, "half a report");
    ASSERT_NE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0);
    EXPECT_EQ(commit_file("new\n", folder / "VYSLEDOK.TXT", mode).outcome, CommitOutcome::done);
    EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), expected(mode));
    const DWORD attributes = ::GetFileAttributesW(seen.report.c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u)
        << static_cast<int>(mode);
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(SystemCallsWindows, AHardLinkAtTheLocksNameIsNeverWrittenInto) {
  // A user's file with a second name of the lock's form: neither reparse
  // point nor read-only, yet not a lock file. It stays as it is, and the
  // run names the lock's name for the user to remove.
  const std::wstring lock = lock_file_of(folder / "VYSLEDOK.TXT");
  const std::filesystem::path own = folder / "own.txt";
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    std::filesystem::remove(lock);
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
    put(own, "a user's own\n");
    ASSERT_NE(::CreateHardLinkW(lock.c_str(), own.wstring().c_str(), nullptr), 0);
    const CommitResult result = commit_file("new\n", folder / "VYSLEDOK.TXT", mode);
    EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << static_cast<int>(mode);
    EXPECT_EQ(result.stale_lock.wstring(), lock);
    EXPECT_EQ(read(own), "a user's own\n");
    EXPECT_EQ(read(lock), "a user's own\n");
    if (mode != CommitMode::create) {
      EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
    }
  }
}

}  // namespace
