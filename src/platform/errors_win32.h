// What the Windows layer's files agree on about the system's error codes,
// and the one wait for another program that holds a file for a moment.
#pragma once

#include <windows.h>

#include <filesystem>

#include "platform/system_calls_win32.h"

// What an error code says of a file:
// - missing: the file, or a folder on its path, is not there;
// - held: another program holds it open, which may clear;
// - denied: this run may not do it (access denied, a write-protected
//   medium). Windows gives access denied also for a file whose delete is
//   pending and for a rename over a file that another program holds. The
//   places that give denied such a meaning: delete_pending below (the lock
//   file in lock_file_win32.cpp, the old file and the look before the lock
//   in file_commit_win32.cpp) and held_at_rename below (the rename into
//   place in lock_file_win32.cpp);
// - unsupported: the file system or the Windows version has no such call,
//   as FAT32 and ReFS answer a rename with POSIX semantics.
enum class ErrorClass { missing, held, denied, unsupported, other };

inline ErrorClass classify(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ErrorClass::missing;
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return ErrorClass::held;
  if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) return ErrorClass::denied;
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_INVALID_PARAMETER) {
    return ErrorClass::unsupported;
  }
  return ErrorClass::other;
}

// The thread's last error, as a commit's cause keeps it.
inline int last_error() {
  return static_cast<int>(::GetLastError());
}

inline bool is_missing(DWORD error) {
  return classify(error) == ErrorClass::missing;
}

inline bool held_elsewhere(DWORD error) {
  return classify(error) == ErrorClass::held;
}

// True when a rename over a file was refused because another program holds
// that file open: Windows answers access denied for it as well as a sharing
// violation, and the holder may let go in a moment.
inline bool held_at_rename(DWORD error) {
  return classify(error) == ErrorClass::held || classify(error) == ErrorClass::denied;
}

// True when an open of file that answered error met a delete still pending
// on it: Windows answers access denied for such a file, and refuses its
// attributes too, until the last handle of it closes (another program may
// hold it with delete sharing for good, as on FAT32, exFAT and shares).
inline bool delete_pending(DWORD error, const std::filesystem::path& file) {
  return classify(error) == ErrorClass::denied &&
         system_calls.GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
         classify(::GetLastError()) == ErrorClass::denied;
}

// Another program may hold a file for a moment (an antivirus scan, the
// search indexer, a sync client): a call it refuses is made again, 50 ms
// apart, for about one second in all.
constexpr int holder_retries = 20;
constexpr DWORD holder_retry_wait_ms = 50;

// Calls attempt until held says its result is not a holder's refusal, or
// until the second is over; returns the last result.
template <typename Attempt, typename Held>
auto retry_while_held(Attempt attempt, Held held) {
  for (int retries = 0;; ++retries) {
    const auto result = attempt();
    if (!held(result) || retries == holder_retries) return result;
    system_calls.Sleep(holder_retry_wait_ms);
  }
}
