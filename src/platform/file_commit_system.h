// The part of commit_file that each system does its own way, for
// file_commit.cpp: file_commit_linux.cpp and file_commit_win32.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_commit.h"

// The folder that holds file, "." for a bare name: where its temporary
// file goes.
std::filesystem::path folder_of(const std::filesystem::path& file);

// One attempt at commit_file for a file that is regular or missing, given in
// the system's form: whole or not at all, under the file's lock. It sets
// again when another file took the path while this run waited for the lock,
// so that file_commit.cpp starts anew on that file.
CommitOutcome commit_once(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, const std::function<void()>& notice_wait, bool& again);

// What one try for a lock came to.
enum class LockTry { taken, busy, failed };

// A lock that another writer holds is tried again every lock_poll_ms, with
// no end: that writer always ends, and a user can close a program that
// holds it. After lock_polls_before_notice tries, about a second, the user
// is told once why the run waits.
constexpr int lock_poll_ms = 20;
constexpr int lock_polls_before_notice = 50;

// Tries try_lock until it is taken (true) or fails (false), sleeping
// through sleep_ms between tries, as said above.
template <typename TryLock, typename Sleep>
bool wait_for_lock(TryLock try_lock, Sleep sleep_ms, const std::function<void()>& notice_wait) {
  for (int tries = 1;; ++tries) {
    const LockTry got = try_lock();
    if (got != LockTry::busy) return got == LockTry::taken;
    if (tries == lock_polls_before_notice && notice_wait) notice_wait();
    sleep_ms(lock_poll_ms);
  }
}
