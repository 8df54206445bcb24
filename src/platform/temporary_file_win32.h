// Temporary files beside a file that is written, on Windows, for
// file_commit_win32.cpp: the lock file that every change of a file writes its
// new content into, the sweep of those that killed runs left, what such a
// file takes of the file it replaces, and the backups of earlier versions.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <vector>

// Removes the temporary files in folder that can be deleted: a live writer
// keeps its own open without delete sharing, so only killed runs' files go.
void remove_stale_temporaries(const std::filesystem::path& folder);

// The temporary file that is the lock over every change of file, created new
// beside it under a name that every run derives alike from file's name, and
// kept open without delete sharing; INVALID_HANDLE_VALUE when it could not
// be made. A file of its name that can be deleted was left by a killed run
// (the system closed its handle); one that cannot belongs to a live run,
// which is waited for as long as it takes.
HANDLE take_lock_file(const std::filesystem::path& file, const std::function<void()>& notice_wait);

// Lets other runs on: the lock file is closed, and deleted as it closes
// unless it has become the file (a failed close then fails the write).
bool release_lock_file(HANDLE lock_file, bool renamed);

// Gives the lock file what it keeps of the old file, open at its start as
// old: its own attributes and creation time, and with append the content.
bool take_old_file(HANDLE old, bool append, HANDLE lock_file);

// The backups that earlier versions left in folder when a run was killed
// between the two renames of ReplaceFileW, newest first.
std::vector<std::filesystem::path> backups_in(const std::filesystem::path& folder);
