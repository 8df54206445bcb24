// The lock file of a file that is written, on Linux, for
// file_commit_linux.cpp: taken and held with flock while its run lives,
// written with the file's new content, and let go; the sweep of the ones
// that killed runs left beside other files; and what the new content takes
// of the file it replaces.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"

// A lock file as take_lock_file leaves it: held when wait is taken, and then
// open for writing as fd and empty. fresh tells a file that this run made
// from one that it took over from a killed run.
struct TakenLock {
  std::filesystem::path path;
  LockWait wait = LockWait::failed;
  int fd = -1;
  bool fresh = false;
  int error = 0;  // errno of the last try, when not taken
};

// Makes the lock file of file, or opens the one that is there, and holds it
// alone: flock on a descriptor open for writing, which NFS needs, and then
// a look that it is still at its name, since its last holder may have
// renamed it into place meanwhile. One that a live run holds is waited for.
TakenLock take_lock_file(const std::filesystem::path& file,
                         const std::function<void(WaitNotice)>& notice_wait);

// Lets other runs on: the lock file goes unless it has become the file.
// False when the close fails.
bool release_lock_file(const TakenLock& lock, bool renamed);

// Removes the lock files in folder that no live run holds, but own, which
// this run holds: regular files of exactly the lock's form, never a link,
// found by reading the whole folder.
void remove_stale_lock_files(const std::filesystem::path& folder, const std::string& own);

// Gives the lock file what it keeps of the old file, open at its start as
// old: the owner, extended attributes and permission bits, and with append
// the content. False when any of it fails that the file system keeps at all.
bool take_old_file(int old, bool append, const TakenLock& lock);

// Gives a lock file taken over from a killed run the bits of a new file.
bool give_new_file_mode(const TakenLock& lock);
