// A commit killed at every call on Windows, by the helper commit_killed.exe
// beside the tests: the report is the whole old or new one, and the next run
// cleans up.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_ins_win32.h"

namespace {

class CommitKilledWindows : public SeamWindows {};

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

TEST_F(CommitKilledWindows, AKillAtEveryCallLeavesTheWholeOldOrNewReportAndTheNextRunCleansUp) {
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

}  // namespace
