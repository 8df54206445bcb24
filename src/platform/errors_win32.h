// What the Windows layer's files agree on about the system's error codes,
// and the one wait for another program that holds a file for a moment.
#pragma once

#include <windows.h>

#include "platform/system_calls_win32.h"

// The codes for a file, or a folder on its path, that is not there.
inline bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Errors that another program holding the file gives; they may clear.
inline bool held_elsewhere(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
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
