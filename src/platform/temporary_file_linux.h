// Temporary files beside a file that is written, on Linux, for
// file_commit_linux.cpp: made under a name of their own form and locked for
// as long as their writer lives, so that the ones left by killed runs can be
// told apart and swept; and what such a file takes of the file it replaces.
#pragma once

#include <sys/types.h>

#include <filesystem>

// What the path names now, compared with an open file.
enum class AtPath { same_file, other_file, nothing, unknown };

AtPath what_is_at(int fd, const std::filesystem::path& file);

// Removes the temporary files in folder whose lock can be had: a live
// writer holds its own, so only killed runs' files go.
void remove_stale_temporaries(const std::filesystem::path& folder);

// A temporary file: written through fd, and kept by the lock on keeper, a
// duplicate of fd, so that closing fd reports any late write error while the
// file is still ours. Both are -1 when none could be made.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
  int keeper = -1;
};

// Creates a temporary file in folder, locked. mode is 0600 for a file that
// gets the old one's bits later, or 0666 (less the umask) for the bits of a
// new file from the start. Only a name that is taken, or a file that vanished
// before it was locked (another run's sweep took it for a stale one), earns
// another name; any other failure removes the file made and fails.
TemporaryFile create_temporary(const std::filesystem::path& folder, mode_t mode);

// Gives the temporary file what it keeps of the old file, open at its start
// as old: the owner, extended attributes and permission bits, and with
// append the content. False when any of it fails that the file system
// keeps at all.
bool take_old_file(int old, bool append, const TemporaryFile& temporary);
