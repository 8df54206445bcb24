/*
 * Fills the table of Windows and runtime library calls with the real functions as the program
 * starts, and keeps a constant copy beside the changeable one.
 */
#include "platform/system_calls_win32.h"

#include <io.h>

namespace {

// size and got count UTF-16 units, not bytes.
BOOL read_console(HANDLE console, LPVOID buffer, DWORD size, LPDWORD got) {
  return ::ReadConsoleW(console, buffer, size, got, nullptr);
}

// flags must not hold _O_CREAT, for which _wopen reads a mode that is not passed here.
int open_file(const wchar_t* path, int flags) {
  return ::_wopen(path, flags);
}

SystemCalls real_calls() {
  // An entry not set below stays null.
  SystemCalls calls{};
  calls.CreateFileW = ::CreateFileW;
  calls.CloseHandle = ::CloseHandle;
  calls.ReadFile = ::ReadFile;
  calls.WriteFile = ::WriteFile;
  calls.FlushFileBuffers = ::FlushFileBuffers;
  calls.SetFileInformationByHandle = ::SetFileInformationByHandle;
  calls.GetFileInformationByHandleEx = ::GetFileInformationByHandleEx;
  calls.GetFinalPathNameByHandleW = ::GetFinalPathNameByHandleW;
  calls.GetFileAttributesW = ::GetFileAttributesW;
  calls.FindFirstFileW = ::FindFirstFileW;
  calls.FindNextFileW = ::FindNextFileW;
  calls.FindClose = ::FindClose;
  calls.Sleep = ::Sleep;
  calls.GetTickCount64 = ::GetTickCount64;
  calls.wmkdir = ::_wmkdir;
  calls.wopen = open_file;
  calls.read = ::_read;
  calls.close = ::_close;
  calls.GetConsoleMode = ::GetConsoleMode;
  calls.WriteConsoleW = ::WriteConsoleW;
  calls.GetConsoleCP = ::GetConsoleCP;
  calls.ReadConsoleW = read_console;
  return calls;
}

}  // namespace

const SystemCalls real_system_calls = real_calls();

// Must stay below real_system_calls: initialized in order of definition, it would otherwise copy
// nulls.
SystemCalls system_calls = real_system_calls;
