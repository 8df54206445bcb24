// The lock file of a file that is written, on Windows, for
// file_commit_win32.cpp, in the manner of git's lockfile. A commit calls:
// 1. take_lock_file: a lock file of this run's own, made afresh and held;
// 2. take_old_file (old_file_win32.h), for a replace or an append: the old
//    file's own attributes and, with append, its content;
// 3. the new content written into lock.handle;
// 4. the content flushed;
// 5. commit_lock_file, which renames it into place, or rollback_lock_file.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"

// A lock file as take_lock_file leaves it: held when wait is taken, and then
// open as handle, for reading, writing and the rename, made by this run and
// empty.
struct HeldLockFile {
  std::filesystem::path path;
  LockWait wait = LockWait::failed;
  HANDLE handle = INVALID_HANDLE_VALUE;
  int error = 0;  // GetLastError of the last try, when not taken
};

// Makes the lock file of file (CREATE_NEW) and holds it alone: opened with
// no sharing, it can be neither opened, renamed nor deleted by anyone else,
// so it stays at its name until this run renames it. One that a live run
// holds is waited for. One that no live run holds, left by a killed run, is
// opened with no sharing as well and deleted through that handle, and a
// fresh one is made: only a plain file with one name, at the lock's name.
// Any other (a link or another reparse point, a folder, a read-only file,
// another file's second name, one that may not be deleted) ends the wait as
// stale.
HeldLockFile take_lock_file(const std::filesystem::path& file,
                            const std::function<void(WaitNotice)>& notice_wait);

// Renames the flushed lock file to file and closes it; the lock ends at the
// rename. With replace it takes the place of the file there; without, it is
// put in place only where no file is (file_exists when one is). A rename
// that answers a failure is believed only when file does not hold the lock's
// own file: over SMB the connection may drop after the server renamed it. A
// close that fails after the rename changes nothing. On a failure the lock
// is still held, for rollback_lock_file.
CommitResult commit_lock_file(const HeldLockFile& lock, const std::filesystem::path& file,
                              bool replace);

// Lets the lock go without a commit: the lock file is deleted as it closes,
// unless file holds it now, and closed.
void rollback_lock_file(const HeldLockFile& lock, const std::filesystem::path& file);
