// How a new file written beside a report takes the report's place on
// Windows, for file_commit_win32.cpp: by the open handle's rename where the
// system can, and by ReplaceFileW where another program holds the report
// open, each documented state of which leaves the report whole.
#pragma once

#include <windows.h>

#include <filesystem>

#include "platform/file_commit.h"

// The waits for another program that holds a file for a moment (an antivirus
// scan, the search indexer, a sync client): about one second in all.
constexpr int holder_retries = 20;
constexpr DWORD holder_retry_wait_ms = 50;

// Errors that another program holding the file gives; they may clear.
bool held_elsewhere(DWORD error);

// Puts the temporary file, open as handle, at file. Without replace it is put
// only where no file is (file_exists when one is). With replace, the old
// report is left whole whatever fails: the new one is in its place (done),
// or the old one is (failed, or held when another program held it for the
// whole second). handle may be closed on the way; it is then
// INVALID_HANDLE_VALUE, and the temporary file is gone unless the report
// could not be made whole without it.
CommitOutcome move_into_place(HANDLE& handle, const std::filesystem::path& temporary,
                              const std::filesystem::path& file, bool replace);
