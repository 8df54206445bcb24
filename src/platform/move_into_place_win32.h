// How a new file written beside a report takes the report's place on
// Windows, for file_commit_win32.cpp: in one rename of the open handle, which
// either happens or does not, so that the report is never missing.
#pragma once

#include <windows.h>

#include <filesystem>

#include "platform/file_commit.h"
#include "platform/file_commit_system.h"

// Renames the lock file, open as handle with delete access, to file.
// Without replace it is put only where no file is (file_exists when one
// is). With replace it takes the place of the file there: done, or failed
// with the old file as it was (held when another program held it open for
// the whole second). The cause is the last rename's error.
CommitResult move_into_place(HANDLE handle, const std::filesystem::path& file, bool replace);
