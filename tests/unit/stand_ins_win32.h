// The stand-ins for the Windows calls that the seam tests share: what the
// replaced entries saw, another run's lock held for a number of tries, a
// report made by another program, and the fixture that puts the table back
// after each test and fakes the waits' clock.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lock_wait_cases.h"
#include "platform/file_commit.h"
#include "platform/files.h"
#include "platform/lock_name.h"
#include "platform/system_calls_win32.h"
#include "temp_folder.h"

inline constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// What the replaced entries saw and did, reset before each test.
struct Seen {
  int sleeps;
  long long try_ms;                // how long each busy try takes
  int sharing_violations_left;     // at the open of the report for reading
  int rename_refusals_left;        // renames refused as over a report held open
  int lock_busy_left;              // tries that find another run's lock
  int device_writes;               // writes to a device in place
  int lock_opens;                  // opens of the lock file
  int renames;                     // renames tried
  std::vector<std::string> order;  // flushes and renames as they came
  std::wstring report;
};

inline Seen seen;

// True for a path whose last part is of the lock file's form.
inline bool is_lock_file(LPCWSTR name) {
  return is_lock_name(std::filesystem::path(name).filename().string());
}

inline bool is_rename(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileRenameInfo || kind == file_rename_info_ex;
}

// An open that a CreateFileW stand-in is asked for.
struct OpenAsked {
  LPCWSTR name;
  DWORD access;
  DWORD disposition;
};

// The rule of the CreateFileW stand-in: the error that it refuses an open
// with, or ERROR_SUCCESS to make the real call.
inline std::function<DWORD(const OpenAsked&)> open_rule;

inline HANDLE open_by_rule(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
  const DWORD refusal = open_rule ? open_rule(OpenAsked{name, access, disposition}) : 0;
  if (refusal != ERROR_SUCCESS) {
    ::SetLastError(refusal);
    return INVALID_HANDLE_VALUE;
  }
  return real_system_calls.CreateFileW(name, access, share, security, disposition, flags, model);
}

// Makes CreateFileW ask rule first, for the rest of the test.
inline void refuse_opens(std::function<DWORD(const OpenAsked&)> rule) {
  open_rule = std::move(rule);
  system_calls.CreateFileW = open_by_rule;
}

// Another run holds the lock file open without sharing while
// seen.lock_busy_left tries are left.
inline void hold_lock_for_busy_tries() {
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (is_lock_file(open.name) && seen.lock_busy_left > 0) {
      --seen.lock_busy_left;
      fake_now_ms += seen.try_ms;
      return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
  });
}

// Another program makes the report, with text, where none was.
inline void make_report_elsewhere(const char* text) {
  HANDLE other = ::CreateFileW(seen.report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  (void)::WriteFile(other, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  ::CloseHandle(other);
}

class SeamWindows : public TempFolder {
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
    open_rule = nullptr;
    TempFolder::TearDown();
  }

  CommitOutcome overwrite() {
    return commit_file("new\n", folder / "VYSLEDOK.TXT", CommitMode::replace).outcome;
  }
  // The report as a run finds it: none for a first write, else "old\n".
  void start_with(CommitMode mode) {
    std::filesystem::remove(folder / "VYSLEDOK.TXT");
    if (mode != CommitMode::create) put(folder / "VYSLEDOK.TXT", "old\n");
  }

  // The report's new content, "new\n", committed in mode.
  CommitResult commit(CommitMode mode, const std::function<void(WaitNotice)>& notice = {}) {
    return commit_file("new\n", folder / "VYSLEDOK.TXT", mode, notice);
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

// The lock file of report, as the run names it.
inline std::wstring lock_path_of(const std::filesystem::path& report) {
  return system_path(report.parent_path() / lock_name_for(report.filename())).wstring();
}
