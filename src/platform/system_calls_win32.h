// Every Windows call that the file work and the typed input make, through one
// table of entries whose defaults are the real functions. A unit test may replace an entry for
// the duration of the test to reproduce a state that the documentation
// describes and Wine never produces (an error code with its side effects on
// the files), as SQLite's os layer does. An entry that fails sets the
// thread's last error, as the real function does.
#pragma once

#include <windows.h>

struct SystemCalls {
  HANDLE(WINAPI* CreateFileW)
  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE model);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at);
  BOOL(WINAPI* WriteFile)
  (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* SetFileInformationByHandle)
  (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
  BOOL(WINAPI* GetFileInformationByHandleEx)
  (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
  DWORD(WINAPI* GetFinalPathNameByHandleW)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR name);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR name);
  HANDLE(WINAPI* FindFirstFileW)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
  BOOL(WINAPI* FindNextFileW)(HANDLE search, LPWIN32_FIND_DATAW found);
  BOOL(WINAPI* FindClose)(HANDLE search);
  VOID(WINAPI* Sleep)(DWORD milliseconds);
  int (*wmkdir)(const wchar_t* folder);  // the runtime library's _wmkdir, with errno
  // The console's input, for the typed answers.
  BOOL(WINAPI* GetConsoleMode)(HANDLE console, LPDWORD mode);
  UINT(WINAPI* GetConsoleCP)();
  // ReadConsoleW without its control argument, whose type the headers differ on.
  BOOL (*ReadConsoleW)(HANDLE console, LPVOID buffer, DWORD size, LPDWORD got);
};

// The table in use; tests may change entries and must put them back.
extern SystemCalls system_calls;

// The table of the real functions, for putting an entry back.
extern const SystemCalls real_system_calls;
