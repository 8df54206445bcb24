// The part of commit_file that each system does its own way, for
// file_commit.cpp: where a write lands (write_target_linux.cpp,
// write_target_win32.cpp) and the commit itself under the lock file
// (file_commit_linux.cpp, file_commit_win32.cpp, with lock_file_linux.cpp
// and lock_file_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_commit.h"

// other is only what the system reported: a folder, a device, a FIFO or a
// socket. A state that could not be learnt is no kind at all.
enum class FileKind { missing, regular, other };

// Where a write to a file lands, and what is there. On Linux the symbolic
// links are followed here to their end, which may be missing; on Windows
// file_commit_win32.cpp has the system follow them.
struct WriteTarget {
  // False for a chain of links longer than the system follows, and for any
  // state that could not be learnt (an I/O error, a folder on the way that
  // may not be searched): such a file is never written a weaker way.
  bool found;
  FileKind kind;
  std::filesystem::path file;  // in the system's form
  int error = 0;               // why not found
};

// What a step of the commit came to, and for a failure its cause.
struct StepOutcome {
  CommitOutcome outcome;
  CommitCause cause;
};

inline StepOutcome done_step() {
  return StepOutcome{CommitOutcome::done, {}};
}

inline StepOutcome failed_at(CommitStep step, int error) {
  return StepOutcome{CommitOutcome::failed, CommitCause{step, error}};
}

WriteTarget find_write_target(const std::filesystem::path& file);

// Writes data to a device or FIFO as it is, in text mode, after what it holds
// with append: failed when any of it could not be written.
StepOutcome write_in_place(const std::string& data, const std::filesystem::path& file, bool append);

// The folder that holds file, "." for a bare name: where its lock file goes.
std::filesystem::path folder_of(const std::filesystem::path& file);

// The lock file of file, beside it.
std::filesystem::path lock_file_of(const std::filesystem::path& file);

// What one attempt at commit_file came to. again is set when a file appeared
// at the path that a replace or an append found missing, so that
// file_commit.cpp starts anew on that file.
struct CommitTry {
  StepOutcome result;
  bool again = false;
  std::filesystem::path stale_lock = {};  // for stale_lock
};

// One attempt at commit_file for a file that is regular or missing, given in
// the system's form: whole or not at all, under the file's lock.
CommitTry commit_once(const std::string& data, const std::filesystem::path& file, CommitMode mode,
                      const std::function<void(WaitNotice)>& notice_wait);

// What one try for the lock came to:
// - busy: a live run holds it;
// - pending: the lock file is going (its delete is pending on Windows), which
//   takes a moment;
// - again: the file opened was no longer the lock file once locked (its
//   holder had renamed it into place), so the next try comes at once;
// - stale: a lock file that no live run holds and this run cannot take over.
enum class LockTry { taken, busy, pending, again, failed, stale };
enum class LockWait { taken, failed, stale };

// A lock that a live run holds is tried again every lock_poll_ms for as
// long as that run lives: it always ends, and the user can close it. After
// about a second the user is told why the run waits, after about half a
// minute what to do. A pending delete ends within a few seconds or stands
// for a lock file that something else holds, which fails as a stale one.
constexpr int lock_poll_ms = 20;
constexpr int lock_polls_before_notice = 50;
constexpr int lock_polls_before_advice = 1500;
constexpr int pending_polls_at_most = 150;
constexpr int tries_again_at_most = 100;

// Tries try_lock until it is taken, fails or meets a stale lock, sleeping
// through sleep_ms between tries, as said above.
template <typename TryLock, typename Sleep>
LockWait wait_for_lock(TryLock try_lock, Sleep sleep_ms,
                       const std::function<void(WaitNotice)>& notice_wait) {
  int busy = 0;
  int pending = 0;
  int again = 0;
  for (;;) {
    const LockTry got = try_lock();
    if (got == LockTry::taken) return LockWait::taken;
    if (got == LockTry::failed) return LockWait::failed;
    if (got == LockTry::stale) return LockWait::stale;
    if (got == LockTry::again) {
      if (++again > tries_again_at_most) return LockWait::failed;
      continue;
    }
    again = 0;
    if (got == LockTry::pending && ++pending > pending_polls_at_most) return LockWait::stale;
    if (got == LockTry::busy && notice_wait) {
      ++busy;
      if (busy == lock_polls_before_notice) notice_wait(WaitNotice::waiting);
      if (busy == lock_polls_before_advice) notice_wait(WaitNotice::still_waiting);
    }
    sleep_ms(lock_poll_ms);
  }
}

// The end of an attempt whose lock (a TakenLock of either system) was not
// taken, or none when it was.
template <typename Lock>
std::optional<CommitTry> unless_taken(const Lock& lock) {
  const CommitCause cause{CommitStep::lock, lock.error};
  if (lock.wait == LockWait::stale) {
    return CommitTry{StepOutcome{CommitOutcome::stale_lock, cause}, false, lock.path};
  }
  if (lock.wait != LockWait::taken) return CommitTry{StepOutcome{CommitOutcome::failed, cause}};
  return std::nullopt;
}

// The attempt that came to result: a file that appeared where a replace or
// an append found none is met again.
inline CommitTry attempt_ended(const StepOutcome& result, CommitMode mode) {
  return CommitTry{result,
                   result.outcome == CommitOutcome::file_exists && mode != CommitMode::create};
}
