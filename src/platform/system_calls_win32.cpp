#include "platform/system_calls_win32.h"

#include <direct.h>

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
    ::_wmkdir,
};

SystemCalls system_calls = real_system_calls;
