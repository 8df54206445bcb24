// A device behind the report's name on Windows, through the table: opened
// as it is, written in place, and its last write and close counted.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_ins_win32.h"

namespace {

class WriteTargetWindows : public SeamWindows {};

TEST_F(WriteTargetWindows, ADeviceWhoseLastWriteFailsIsAFailedWrite) {
  // The report's name leads to a device (its attributes say so), which
  // refuses the write that hands it the text.
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report) return FILE_ATTRIBUTE_DEVICE;
    return real_system_calls.GetFileAttributesW(name);
  };
  system_calls.WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    ++seen.device_writes;
    ::SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  };
  for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
    put(folder / "VYSLEDOK.TXT", "old\n");
    seen.device_writes = 0;
    EXPECT_EQ(commit(mode).outcome, CommitOutcome::failed);
    EXPECT_EQ(seen.device_writes, 1);  // the write was tried, in place
    EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
  }
}

TEST_F(WriteTargetWindows, ADeviceIsOpenedAsItIsAndItsLastCloseCounts) {
  // The report's name says "device": it is opened for appending or for
  // writing, never created; a device that is not there fails and makes
  // nothing; a close that reports a late error fails the write.
  static DWORD access_asked;
  static bool fail_close;
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report) return FILE_ATTRIBUTE_DEVICE;
    return real_system_calls.GetFileAttributesW(name);
  };
  refuse_opens([](const OpenAsked& open) -> DWORD {
    if (open.name == seen.report) {
      access_asked = open.access;
      EXPECT_EQ(open.disposition, DWORD{OPEN_EXISTING});
    }
    return ERROR_SUCCESS;
  });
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
    const CommitResult result = commit(c.mode);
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

TEST_F(WriteTargetWindows, EachFailedTargetLeavesItsStepAndItsErrorInTheCause) {
  // Attributes that cannot be learnt for a reason that is no denial, a
  // device that does not open (the open, not the write), and a name that
  // is a device's on Windows.
  static DWORD attributes_error;
  static bool device;
  system_calls.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
    if (name == seen.report && attributes_error != ERROR_SUCCESS) {
      ::SetLastError(attributes_error);
      return INVALID_FILE_ATTRIBUTES;
    }
    if (name == seen.report && device) return FILE_ATTRIBUTE_DEVICE;
    return real_system_calls.GetFileAttributesW(name);
  };
  refuse_opens([](const OpenAsked& open) -> DWORD {
    return device && open.name == seen.report ? DWORD{ERROR_GEN_FAILURE} : DWORD{ERROR_SUCCESS};
  });
  system_calls.WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    ++seen.device_writes;
    ::SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  };
  put(folder / "VYSLEDOK.TXT", "old\n");
  attributes_error = ERROR_IO_DEVICE;
  CommitResult result = commit(CommitMode::replace);
  attributes_error = ERROR_SUCCESS;
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::target);
  EXPECT_EQ(result.cause.error, ERROR_IO_DEVICE);

  device = true;
  result = commit(CommitMode::replace);
  device = false;
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::target);
  EXPECT_EQ(result.cause.error, ERROR_GEN_FAILURE);
  EXPECT_EQ(seen.device_writes, 0);

  result = commit_file("new\n", folder / "CON.txt", CommitMode::create);
  EXPECT_EQ(result.outcome, CommitOutcome::failed);
  EXPECT_EQ(result.cause.step, CommitStep::target);
  EXPECT_EQ(result.cause.error, ERROR_INVALID_NAME);
  EXPECT_EQ(read(folder / "VYSLEDOK.TXT"), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"VYSLEDOK.TXT"});
}

}  // namespace
