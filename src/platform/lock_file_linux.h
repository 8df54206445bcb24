// The lock file of a file that is written, on Linux, for
// file_commit_linux.cpp, in the manner of git's lockfile. A commit calls:
// 1. take_lock_file: a lock file of this run's own, made afresh and held;
// 2. take_old_file (old_file_linux.h), for a replace or an append: the old
//    file's owner and extended attributes and, with append, its content;
// 3. the new content written into lock.fd, and open_to_readers with the
//    old file's bits or a new file's;
// 4. the content flushed;
// 5. commit_lock_file, which renames it into place, or rollback_lock_file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"

// A lock file as take_lock_file leaves it: held when wait is taken, and then
// open for writing as fd, made by this run, empty and readable by no one
// else.
struct HeldLockFile {
  std::filesystem::path path;
  LockWait wait = LockWait::failed;
  int fd = -1;
  int error = 0;  // errno of the last try, when not taken
};

// Makes the lock file of file (O_CREAT | O_EXCL, mode 0600) and holds it
// alone: flock on a descriptor open for writing, which NFS needs, and then a
// look that it is still at its name, since a run that found it may have
// removed it meanwhile. One that a live run holds is waited for. One that no
// live run holds, left by a killed run, loses its name under its lock and a
// fresh one is made: a plain file at the lock's name by identity, or the
// lock's second name of the file itself that a killed first write left. Any
// other (a link, a folder, a device, another file's second name, a name that
// may not go) ends the wait as stale.
HeldLockFile take_lock_file(const std::filesystem::path& file,
                            const std::function<void(WaitNotice)>& notice_wait);

// What a path names now, compared with the status of an open file.
enum class AtPath { same_file, other_file, nothing, unknown };
AtPath what_is_at(const struct stat& opened, const std::filesystem::path& path);

// True when path names the lock file's own file now.
bool names_lock_file(const HeldLockFile& lock, const std::filesystem::path& path);

// Renames the flushed lock file to file and closes it; the lock ends at the
// rename. With replace it takes the place of the file there; without, it is
// put in place only where no file is (file_exists when one is). A rename or
// a link that answers a failure is believed only when file does not name the
// lock's own file: NFS may answer a failure for a call it carried out. A
// close that fails after the rename changes nothing: the content was
// flushed. On a failure the lock is still held, for rollback_lock_file.
CommitResult commit_lock_file(const HeldLockFile& lock, const std::filesystem::path& file,
                              bool replace);

// Lets the lock go without a commit: the lock file loses its name when that
// name still holds it and file does not, and is closed.
void rollback_lock_file(const HeldLockFile& lock, const std::filesystem::path& file);
