#include "platform/system_calls_win32.h"

#include <direct.h>

namespace {

BOOL read_console(HANDLE console, LPVOID buffer, DWORD size, LPDWORD got) {
  return ::ReadConsoleW(console, buffer, size, got, nullptr);
}

}  // namespace

const SystemCalls real_system_calls = {
    ::CreateFileW,
    ::CloseHandle,
    ::ReadFile,
    ::WriteFile,
    ::FlushFileBuffers,
    ::SetFileInformationByHandle,
    ::GetFileInformationByHandleEx,
    ::GetFinalPathNameByHandleW,
    ::MoveFileExW,
    ::DeleteFileW,
    ::GetFileAttributesW,
    ::FindFirstFileW,
    ::FindNextFileW,
    ::FindClose,
    ::Sleep,
    ::_wmkdir,
    ::GetConsoleMode,
    ::GetConsoleCP,
    read_console,
};

SystemCalls system_calls = real_system_calls;
