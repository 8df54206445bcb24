// What the new content of a file takes of the file it replaces, on Windows,
// for file_commit_win32.cpp: its own attributes and creation time and, with
// append, its content.
#pragma once

#include <windows.h>

#include "platform/lock_file_win32.h"

// Gives the lock file what it keeps of the old file, open at its start as
// old: its own attributes and creation time, and with append the content.
bool take_old_file(HANDLE old, bool append, const HeldLockFile& lock);
