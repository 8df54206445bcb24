// The sweep of the lock files that killed runs left beside other files, for
// file_commit_linux.cpp and file_commit_win32.cpp; a twin source per system
// (lock_sweep_linux.cpp, lock_sweep_win32.cpp).
#pragma once

#include <filesystem>
#include <string>

// Removes the lock files beside own_lock, the one this run holds, that no
// live run holds: regular files of exactly the lock's form with one name,
// never a link or another reparse point, found by reading the whole folder.
// Each is locked as a live run holds its own, so that a live run's is never
// removed, and removed only while its name still holds it.
void remove_stale_lock_files(const std::filesystem::path& own_lock);
