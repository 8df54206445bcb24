// Every Windows call of the file work, of the input file and of the
// console's input and wide output, through one table of entries whose
// defaults are the real functions. A unit test may replace an entry for the
// duration of the test, to reproduce a state that the documentation
// describes and Wine never produces (an error code with its side effects on
// the files), as SQLite's os layer does. An entry that fails sets the
// thread's last error, as the real function does. Three calls go to the
// system directly, since no test needs another answer from them:
// GetFullPathNameW (the form of a path), GetStdHandle and
// GetConsoleOutputCP.
#pragma once

#include <direct.h>
#include <io.h>
#include <windows.h>

// Each entry has the type of the function it stands for.
struct SystemCalls {
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
  decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
  decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW;
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::FindFirstFileW) FindFirstFileW;
  decltype(&::FindNextFileW) FindNextFileW;
  decltype(&::FindClose) FindClose;
  decltype(&::Sleep) Sleep;
  decltype(&::GetTickCount64) GetTickCount64;  // the steady clock of the waits
  decltype(&::_wmkdir) wmkdir;                 // the runtime library's, with errno
  // The input file, through the runtime library's descriptors, with errno;
  // _wopen without its optional mode, which a stand-in could not take.
  int (*wopen)(const wchar_t* path, int flags);
  decltype(&::_read) read;
  decltype(&::_close) close;
  // The console: its input for the typed answers, and the text shown with
  // its letters.
  decltype(&::GetConsoleMode) GetConsoleMode;
  decltype(&::WriteConsoleW) WriteConsoleW;
  decltype(&::GetConsoleCP) GetConsoleCP;
  // ReadConsoleW without its control argument, whose type the headers differ on.
  BOOL (*ReadConsoleW)(HANDLE console, LPVOID buffer, DWORD size, LPDWORD got);
};

// The table in use; tests may change entries and must put them back.
extern SystemCalls system_calls;

// The table of the real functions, for putting an entry back.
extern const SystemCalls real_system_calls;
