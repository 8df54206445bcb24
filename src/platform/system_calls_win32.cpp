#include "platform/system_calls_win32.h"

const SystemCalls real_system_calls = {
    ::CreateFileW,
    ::CloseHandle,
    ::ReadFile,
    ::WriteFile,
    ::FlushFileBuffers,
    ::SetFileInformationByHandle,
    ::GetFileInformationByHandleEx,
    ::GetFileInformationByHandle,
    ::ReplaceFileW,
    ::MoveFileExW,
    ::DeleteFileW,
    ::GetFileAttributesW,
    ::FindFirstFileW,
    ::FindNextFileW,
    ::FindClose,
    ::LockFileEx,
    ::Sleep,
};

SystemCalls system_calls = real_system_calls;
