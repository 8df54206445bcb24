// The lock file of a file that is written, on Windows, for
// file_commit_win32.cpp: taken and held with no sharing while its run lives,
// written with the file's new content, and let go; the sweep of the ones
// that killed runs left beside other files; and what the new content takes
// of the file it replaces.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"

// A lock file as take_lock_file leaves it: held when wait is taken, and then
// open as handle, for reading, writing and the rename, and empty.
struct TakenLock {
  std::filesystem::path path;
  LockWait wait = LockWait::failed;
  HANDLE handle = INVALID_HANDLE_VALUE;
  int error = 0;  // GetLastError of the last try, when not taken
};

// Makes the lock file of file, or opens the one that is there, and holds it
// alone: opened with no sharing, it can be neither opened, renamed nor
// deleted by anyone else, so it stays at its name until this run renames
// it. One that a live run holds is waited for.
TakenLock take_lock_file(const std::filesystem::path& file,
                         const std::function<void(WaitNotice)>& notice_wait);

// Lets other runs on: the lock file is closed, and deleted as it closes
// unless it has become the file. False when the close fails.
bool release_lock_file(const TakenLock& lock, bool renamed);

// Removes the lock files in folder that no live run holds, but own, which
// this run holds: regular files of exactly the lock's form, never a link or
// another reparse point.
void remove_stale_lock_files(const std::filesystem::path& folder, const std::string& own);

// Gives the lock file what it keeps of the old file, open at its start as
// old: its own attributes and creation time, and with append the content.
bool take_old_file(HANDLE old, bool append, const TakenLock& lock);
