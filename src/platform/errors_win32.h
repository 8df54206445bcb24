// What the Windows layer's files agree on about the system's error codes.
#pragma once

#include <windows.h>

// The codes for a file, or a folder on its path, that is not there.
inline bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
