// A run of commit_file that the system kills at a chosen call, for the
// Windows tests of a kill at every step of a commit. Usage:
//   commit_killed FILE MODE K
// MODE is create, replace or append; the K-th call of the file work through
// the table of system calls ends the process at its entry with status 9, as
// a kill would. Exits 0 when the commit was done before that call, 1 when
// it failed.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_commit.h"
#include "platform/system_calls_win32.h"

namespace {

long calls_left = 0;

void count_call() {
  if (--calls_left == 0) ::TerminateProcess(::GetCurrentProcess(), 9);
}

// The entry Member of the table, counted before the real call. Every
// calling convention is one on x86-64, so WINAPI needs no mention here.
template <auto Member, typename Result, typename... Arguments>
Result counted(Arguments... arguments) {
  count_call();
  return (real_system_calls.*Member)(arguments...);
}

template <auto Member, typename Result, typename... Arguments>
void count(Result (*SystemCalls::*)(Arguments...)) {
  system_calls.*Member = counted<Member, Result, Arguments...>;
}

void count_every_file_call() {
  count<&SystemCalls::CreateFileW>(&SystemCalls::CreateFileW);
  count<&SystemCalls::CloseHandle>(&SystemCalls::CloseHandle);
  count<&SystemCalls::ReadFile>(&SystemCalls::ReadFile);
  count<&SystemCalls::WriteFile>(&SystemCalls::WriteFile);
  count<&SystemCalls::FlushFileBuffers>(&SystemCalls::FlushFileBuffers);
  count<&SystemCalls::SetFileInformationByHandle>(&SystemCalls::SetFileInformationByHandle);
  count<&SystemCalls::GetFileInformationByHandleEx>(&SystemCalls::GetFileInformationByHandleEx);
  count<&SystemCalls::GetFinalPathNameByHandleW>(&SystemCalls::GetFinalPathNameByHandleW);
  count<&SystemCalls::GetFileAttributesW>(&SystemCalls::GetFileAttributesW);
  count<&SystemCalls::FindFirstFileW>(&SystemCalls::FindFirstFileW);
  count<&SystemCalls::FindNextFileW>(&SystemCalls::FindNextFileW);
  count<&SystemCalls::FindClose>(&SystemCalls::FindClose);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[2];
  const CommitMode commit_mode = mode == "create"    ? CommitMode::create
                                 : mode == "replace" ? CommitMode::replace
                                                     : CommitMode::append;
  calls_left = std::atol(argv[3]);
  count_every_file_call();
  const CommitOutcome outcome = commit_file("new\n", argv[1], commit_mode).outcome;
  return outcome == CommitOutcome::done ? 0 : 1;
}
