// The part of commit_file that each system does its own way, for
// file_commit.cpp: where a write lands (write_target_linux.cpp,
// write_target_win32.cpp) and the commit itself (file_commit_linux.cpp,
// file_commit_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_commit.h"

// other is only what the system reported: a folder, a device, a FIFO or a
// socket. A state that could not be learnt is no kind at all.
enum class FileKind { missing, regular, other };

// Where a write to a file lands: symbolic links followed to their end, which
// may be missing, and what is there.
struct WriteTarget {
  // False for a chain of links longer than the system follows, and for any
  // state that could not be learnt (an I/O error, a folder on the way that
  // may not be searched): such a file is never written a weaker way.
  bool found;
  FileKind kind;
  std::filesystem::path file;  // in the system's form
};

WriteTarget find_write_target(const std::filesystem::path& file);

// Writes data to a device or FIFO as it is, in text mode, after what it holds
// with append. False when any of it could not be written.
bool write_in_place(const std::string& data, const std::filesystem::path& file, bool append);

// The folder that holds file, "." for a bare name: where its temporary
// file goes.
std::filesystem::path folder_of(const std::filesystem::path& file);

// What one attempt at commit_file came to. again is set when another file
// took the path while this run waited for the lock, so that file_commit.cpp
// starts anew on that file.
struct CommitTry {
  CommitOutcome outcome;
  bool again;
};

// One attempt at commit_file for a file that is regular or missing, given in
// the system's form: whole or not at all, under the file's lock.
CommitTry commit_once(const std::string& data, const std::filesystem::path& file, CommitMode mode,
                      const std::function<void()>& notice_wait);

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
