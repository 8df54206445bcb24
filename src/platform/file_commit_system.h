// The part of commit_file that each system does its own way, for
// file_commit.cpp and the systems' sources: where a write lands
// (write_target_linux.cpp, write_target_win32.cpp), the commit itself under
// the lock file (file_commit_linux.cpp, file_commit_win32.cpp, with
// lock_file_*.cpp), the records its steps return, and the wait for a lock
// that both systems share, with its limits.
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

// A step's end, as commit_file's result (file_commit.h): each step of the
// commit returns one.
inline CommitResult commit_ended(CommitOutcome outcome, CommitCause cause) {
  return CommitResult{outcome, {}, cause};
}

inline CommitResult done_step() {
  return commit_ended(CommitOutcome::done, {});
}

inline CommitResult failed_at(CommitStep step, int error) {
  return commit_ended(CommitOutcome::failed, CommitCause{step, error});
}

WriteTarget find_write_target(const std::filesystem::path& file);

// Writes data to a device or FIFO as it is, in text mode, after what it holds
// with append: failed when any of it could not be written.
CommitResult write_in_place(const std::string& data, const std::filesystem::path& file,
                            bool append);

// What one attempt at commit_file came to: its result, and whether a file
// appeared at the path that a replace or an append found missing, so that
// file_commit.cpp starts anew on that file.
struct CommitTry {
  CommitResult result;
  bool file_appeared = false;
};

// One attempt at commit_file for a file that is regular or missing, given in
// the system's form: whole or not at all, under the file's lock.
CommitTry commit_once(const std::string& data, const std::filesystem::path& file, CommitMode mode,
                      const std::function<void(WaitNotice)>& notice_wait);

// What one try for the lock came to:
// - busy: a live run holds it;
// - unreadable: a lock file that this run may not even open (another
//   user's), so that whether a live run holds it cannot be asked;
// - pending: the lock file is going (its delete is pending on Windows), which
//   takes a moment;
// - again: the lock file changed under this try (its holder renamed it into
//   place, or this run removed a killed run's), so the next try comes at
//   once;
// - stale: a lock file that no live run holds and this run cannot remove.
enum class LockTry { taken, busy, unreadable, pending, again, failed, stale };
enum class LockWait { taken, failed, stale };

// A lock that a live run holds is tried again every lock_poll_ms for as
// long as that run lives: it always ends, and the user can close it. The
// waits are measured by a steady clock, since on a share one try may take
// far longer than the pause between tries. After about a second of a
// holder's time the user is told why the run waits, after about half a
// minute what to do. A pending
// delete ends within a few seconds or stands for a lock file that something
// else holds, which fails as a stale one. A lock file that this run may not
// open is waited for as a live one for half a minute at most: a run holds
// its lock only while it writes, so one held that long was left by a killed
// run. Tries made again at once (again) are bounded by count.
constexpr int lock_poll_ms = 20;
constexpr long long notice_after_ms = 1000;
constexpr long long advice_after_ms = 30000;
constexpr long long pending_ms_at_most = 3000;
constexpr long long unreadable_ms_at_most = 30000;
constexpr int tries_again_at_most = 100;
// Another attempt at a commit follows only when some other program keeps
// making the file that a replace or an append found missing: a hundred are
// far more than that ever takes.
constexpr int attempts_at_most = 100;
// On Windows a report that another run replaced in the moment this one
// looked at it is looked at again for this long at most.
constexpr long long look_ms_at_most = 3000;

// Tries try_lock until it is taken, fails or meets a stale lock, sleeping
// through sleep_ms between tries and reading the time from now_ms, as said
// above.
template <typename TryLock, typename Sleep, typename Clock>
LockWait wait_for_lock(TryLock try_lock, Sleep sleep_ms, Clock now_ms,
                       const std::function<void(WaitNotice)>& notice_wait) {
  long long held_since = -1;  // when the first try that met a holder began
  long long pending_since = -1;
  long long unreadable_since = -1;
  bool told_waiting = false;
  bool told_advice = false;
  int again = 0;
  for (;;) {
    const long long tried_at = static_cast<long long>(now_ms());
    const LockTry got = try_lock();
    if (got == LockTry::taken) return LockWait::taken;
    if (got == LockTry::failed) return LockWait::failed;
    if (got == LockTry::stale) return LockWait::stale;
    if (got == LockTry::again) {
      if (++again > tries_again_at_most) return LockWait::failed;
      continue;
    }
    again = 0;
    const long long now = static_cast<long long>(now_ms());
    if (got == LockTry::pending) {
      if (pending_since < 0) pending_since = now;
      if (now - pending_since >= pending_ms_at_most) return LockWait::stale;
    }
    if (got == LockTry::unreadable) {
      if (unreadable_since < 0) unreadable_since = now;
      if (now - unreadable_since >= unreadable_ms_at_most) return LockWait::stale;
    }
    // Only a holder's time counts for the notices: a pending delete is no
    // other program writing.
    if (got != LockTry::pending && held_since < 0) held_since = tried_at;
    if (got != LockTry::pending && notice_wait) {
      if (!told_waiting && now - held_since >= notice_after_ms) {
        told_waiting = true;
        notice_wait(WaitNotice::waiting);
      }
      if (!told_advice && now - held_since >= advice_after_ms) {
        told_advice = true;
        notice_wait(WaitNotice::still_waiting);
      }
    }
    sleep_ms(lock_poll_ms);
  }
}

// The end of an attempt whose lock (a HeldLockFile of either system) was not
// taken, or none when it was.
template <typename Lock>
std::optional<CommitTry> unless_taken(const Lock& lock) {
  const CommitCause cause{CommitStep::lock, lock.error};
  if (lock.wait == LockWait::stale) {
    return CommitTry{CommitResult{CommitOutcome::stale_lock, lock.path, cause}};
  }
  if (lock.wait != LockWait::taken) return CommitTry{commit_ended(CommitOutcome::failed, cause)};
  return std::nullopt;
}

// The attempt that came to result: a file that appeared where a replace or
// an append found none is met again.
inline CommitTry attempt_ended(const CommitResult& result, CommitMode mode) {
  return CommitTry{result,
                   result.outcome == CommitOutcome::file_exists && mode != CommitMode::create};
}
